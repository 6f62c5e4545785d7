#include "shared/core/copyformat.h"

#include <bit>
#include <cstring>

#include "shared/core/texttable.h"

namespace qorvel::usagecopy {

static_assert(std::endian::native == std::endian::little, "the copy's records are stored little-endian");

namespace {

// A checksum of bytes, in four independent lanes (so that it keeps pace with reading),
// started from a seed that names what the bytes are.
std::uint64_t checksum(std::uint64_t seed, std::string_view bytes)
{
    constexpr std::uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xBF58476D1CE4E5B9ull;
    std::uint64_t lane[4] = {seed ^ k1, seed ^ k2, seed + k1, seed - k2};
    std::size_t i = 0;
    for (; i + 32 <= bytes.size(); i += 32)
        for (int l = 0; l < 4; ++l) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i + 8 * l, 8);
            lane[l] = std::rotl((lane[l] ^ word) * k2, 29);
        }
    std::uint64_t h = textHash(bytes.substr(i)) ^ bytes.size();
    for (std::uint64_t l : lane)
        h = std::rotl((h ^ l) * k1, 31);
    return h;
}

// What a checksum is of: the month, the part and the piece (or -1 for the head, -2 for
// the names), so that bytes moved from one place to another are seen.
std::uint64_t seedOf(const MonthSlice& slice, Part part, std::int64_t piece)
{
    return textHash(
        slice.yymm + '/' + slice.division() + '/' + std::to_string(partNumber(part)) + '/' + std::to_string(piece));
}

} // namespace

// Lists of distinct texts, stored as one blob: each text's length (four bytes) and bytes.
std::string packTexts(const std::vector<std::string>& texts)
{
    std::string packed;
    for (const std::string& t : texts) {
        const auto n = static_cast<std::uint32_t>(t.size());
        packed.append(reinterpret_cast<const char*>(&n), sizeof n);
        packed.append(t);
    }
    return packed;
}

std::optional<std::vector<std::string>> unpackTexts(std::string_view packed)
{
    // Counted first, so that the list is made in one allocation.
    std::size_t count = 0;
    for (std::string_view rest = packed; !rest.empty(); ++count) {
        std::uint32_t n;
        if (rest.size() < sizeof n)
            return std::nullopt;
        std::memcpy(&n, rest.data(), sizeof n);
        rest.remove_prefix(sizeof n);
        if (rest.size() < n)
            return std::nullopt;
        rest.remove_prefix(n);
    }
    std::vector<std::string> texts;
    texts.reserve(count);
    while (!packed.empty()) {
        std::uint32_t n;
        std::memcpy(&n, packed.data(), sizeof n);
        texts.emplace_back(packed.substr(sizeof n, n));
        packed.remove_prefix(sizeof n + n);
    }
    return texts;
}

// Lists of quantities, stored as one blob: each value's eight bytes, every bit as it is.
std::string packQuantities(const std::vector<double>& quantities)
{
    if (quantities.empty()) // an empty vector's data may be null
        return {};
    return std::string(reinterpret_cast<const char*>(quantities.data()), quantities.size() * sizeof(double));
}

std::optional<std::vector<double>> unpackQuantities(std::string_view packed)
{
    if (packed.size() % sizeof(double) != 0)
        return std::nullopt;
    std::vector<double> quantities(packed.size() / sizeof(double));
    if (!quantities.empty()) // an empty vector's data may be null
        std::memcpy(quantities.data(), packed.data(), packed.size());
    return quantities;
}

// The checksum of a head: its numbers and its three lists as stored.
std::uint64_t headChecksum(const MonthSlice& slice, Part part, const PartHead& head, std::string_view codes,
    std::string_view days, std::string_view quantities, std::string_view groups)
{
    const std::int64_t numbers[] = {head.pieces, head.pieceRecords, head.records, head.visits, head.names,
        static_cast<std::int64_t>(codes.size()), static_cast<std::int64_t>(days.size()),
        static_cast<std::int64_t>(quantities.size())};
    std::string bytes(reinterpret_cast<const char*>(numbers), sizeof numbers);
    bytes.append(codes).append(days).append(quantities).append(groups);
    return checksum(seedOf(slice, part, -1), bytes);
}

// The checksum of a piece: of its bytes, started from its place and its head's checksum,
// so that it is read only under the head it was written with.
std::uint64_t pieceChecksum(
    const MonthSlice& slice, Part part, std::int64_t piece, std::uint64_t headSum, std::string_view bytes)
{
    return checksum(seedOf(slice, part, piece) ^ headSum, bytes);
}

std::string namesStatement(const char* table)
{
    return std::string("select id, meisyou, tencode from ") + table
           + " where yymm = :yymm and yymmkbn = :yymmkbn and part = :part order by id";
}

std::optional<std::uint64_t> namesChecksum(
    db::Connection& connection, const char* table, const MonthSlice& slice, Part part, const PartHead& head)
{
    db::Statement s(connection, namesStatement(table));
    slice.bind(s);
    s.bindInt(":part", partNumber(part));
    std::string bytes;
    std::int64_t id = 0;
    for (; s.step(); ++id) {
        if (s.columnType(0) != db::Statement::Type::Integer || s.columnInt(0) != id)
            return std::nullopt;
        for (int c = 1; c <= 2; ++c) {
            const db::Statement::Type type = s.columnType(c);
            const std::string_view value = type == db::Statement::Type::Blob ? s.columnBlob(c) : s.columnText(c);
            const auto n = static_cast<std::uint32_t>(value.size());
            bytes.push_back(static_cast<char>(type));
            bytes.append(reinterpret_cast<const char*>(&n), sizeof n).append(value);
        }
    }
    if (id != head.names)
        return std::nullopt;
    return checksum(seedOf(slice, part, -2) ^ head.checksum, bytes);
}

RecordLayout layoutOf(Part part, const PartHead& head)
{
    RecordLayout layout;
    auto add = [&](std::uint64_t count) {
        layout.counts[layout.fields] = count;
        layout.bytes[layout.fields++] = numberBytes(count);
    };
    if (part == Part::Acts) {
        add(head.visits);
        add(head.names);
        return layout;
    }
    add(head.codes.size());
    add(head.days.size());
    add(part == Part::Outpatient ? head.visits : head.names);
    add(head.quantities.size());
    if (head.quantities.empty())
        layout.bytes[RecordLayout::kQuantityField] = sizeof(double);
    add(head.groups.size());
    return layout;
}

std::string packGroup(const ActGroup& group)
{
    std::string packed;
    for (const std::optional<std::string>* field : {&group.department, &group.ward, &group.doctor}) {
        packed.push_back(*field ? '\1' : '\0');
        const auto n = static_cast<std::uint32_t>(*field ? (*field)->size() : 0);
        packed.append(reinterpret_cast<const char*>(&n), sizeof n);
        if (*field)
            packed.append(**field);
    }
    return packed;
}

std::optional<ActGroup> unpackGroup(std::string_view packed)
{
    ActGroup group;
    for (std::optional<std::string>* field : {&group.department, &group.ward, &group.doctor}) {
        std::uint32_t n;
        if (packed.size() < 1 + sizeof n)
            return std::nullopt;
        const char there = packed[0];
        std::memcpy(&n, packed.data() + 1, sizeof n);
        packed.remove_prefix(1 + sizeof n);
        if ((there != '\0' && there != '\1') || packed.size() < n || (there == '\0' && n != 0))
            return std::nullopt;
        if (there == '\1')
            *field = std::string(packed.substr(0, n));
        packed.remove_prefix(n);
    }
    if (!packed.empty())
        return std::nullopt;
    return group;
}

} // namespace qorvel::usagecopy
