#include "shared/core/usagecopy.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "shared/core/schema.h"
#include "shared/core/texttable.h"

namespace qorvel::usagecopy {

static_assert(std::endian::native == std::endian::little, "the copy's records are stored little-endian");

struct MemoryPieces {
    std::vector<std::string> pieces[3];
};

namespace {

constexpr const char* kFileNames = "usagecopy_name";
// A copy built in memory keeps its names in a temporary table of the connection that
// built it, of the same shape as the file's.
constexpr const char* kMemoryNames = "temp.usagecopy_memory_name";
constexpr const char* kCreateMemoryNames =
    "CREATE TEMP TABLE IF NOT EXISTS usagecopy_memory_name (\n"
    "  yymm TEXT, yymmkbn TEXT, part INTEGER, id INTEGER, meisyou TEXT, tencode TEXT,\n"
    "  PRIMARY KEY (yymm, yymmkbn, part, id))";

// The heads of a month's parts, with the number of pieces stored for each and the count
// and range of the names stored.
constexpr const char* kHeads =
    "select p.part, p.pieces, p.piece_records, p.records, p.codes, p.days, p.quantities, p.visits, p.names,\n"
    "p.checksum,\n"
    "(select count(*) from usagecopy_piece q\n"
    " where q.yymm = p.yymm and q.yymmkbn = p.yymmkbn and q.part = p.part),\n"
    "(select count(*) || ' ' || ifnull(min(n.id), '') || ' ' || ifnull(max(n.id), '') from usagecopy_name n\n"
    " where n.yymm = p.yymm and n.yymmkbn = p.yymmkbn and n.part = p.part)\n"
    "from usagecopy_part p where p.yymm = :yymm and p.yymmkbn = :yymmkbn";

// A piece's row and checksum; its bytes are then read into the reader's buffer.
constexpr const char* kPiece = "select rowid, checksum from usagecopy_piece\n"
                               "where yymm = :yymm and yymmkbn = :yymmkbn and part = :part and piece = :piece";

constexpr const char* kCopyTables[] = {"usagecopy_part", "usagecopy_piece", "usagecopy_name"};

struct PartTable {
    const char* table;
    const char* alias;
    const char* conditions; // the fixed ones: what a row needs to count at all
};

const PartTable& tableOf(Part part)
{
    static const PartTable tables[] = {
        {"fg", "f",
            "and f.scode is not null and f.dscode is not null\n"
            "and f.birthday is not null and f.gairaiymd is not null"},
        {"efg", "e",
            "and e.shiyouryou <> 0\n"
            "and e.rdcode is not null and e.jisymd is not null\n"
            "and e.scode is not null and e.dscode is not null\n"
            "and e.birthday is not null and e.gairaiymd is not null"},
        {"efn", "e",
            "and e.shiyouryou <> 0\n"
            "and e.rdcode is not null and e.jisymd is not null"},
    };
    return tables[static_cast<int>(part)];
}

int partNumber(Part part)
{
    return static_cast<int>(part);
}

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

// What a checksum is of: the month, the part and the piece (or -1 for the head), so that
// bytes moved from one place to another are seen.
std::uint64_t seedOf(const MonthSlice& slice, Part part, std::int64_t piece)
{
    return textHash(
        slice.yymm + '/' + slice.division() + '/' + std::to_string(partNumber(part)) + '/' + std::to_string(piece));
}

std::int64_t stored(std::uint64_t sum)
{
    return static_cast<std::int64_t>(sum);
}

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
    std::string_view days, std::string_view quantities)
{
    const std::int64_t numbers[] = {head.pieces, head.pieceRecords, head.records, head.visits, head.names,
        static_cast<std::int64_t>(codes.size()), static_cast<std::int64_t>(days.size())};
    std::string bytes(reinterpret_cast<const char*>(numbers), sizeof numbers);
    bytes.append(codes).append(days).append(quantities);
    return checksum(seedOf(slice, part, -1), bytes);
}

// The checksum of a piece: of its bytes, started from its place and its head's checksum,
// so that it is read only under the head it was written with.
std::uint64_t pieceChecksum(
    const MonthSlice& slice, Part part, std::int64_t piece, std::uint64_t headSum, std::string_view bytes)
{
    return checksum(seedOf(slice, part, piece) ^ headSum, bytes);
}

// The key of a visit: its four fields as texts, each length first, so that no two field
// lists share a key.
class VisitKey {
public:
    // The key of the visit in columns firstColumn .. firstColumn + 3 (scode, dscode,
    // birthday, gairaiymd).
    std::string_view of(const db::Statement& s, int firstColumn)
    {
        key_.clear();
        for (int c = firstColumn; c < firstColumn + 4; ++c) {
            std::string_view field = s.columnText(c);
            auto n = static_cast<std::uint32_t>(field.size());
            key_.append(reinterpret_cast<const char*>(&n), sizeof n);
            key_.append(field);
        }
        return key_;
    }

private:
    std::string key_;
};

// Numbers for the distinct texts of a column as they come.
class TextNumbers {
public:
    // The rows of a visit, of a drug, of a day mostly follow each other: the last text is
    // answered without a lookup.
    std::uint32_t of(std::string_view text)
    {
        if (last_ && text == texts_[*last_])
            return *last_;
        auto [number, added] = index_.insert(text, static_cast<std::uint32_t>(texts_.size()));
        if (added)
            texts_.emplace_back(text);
        last_ = *number;
        return *number;
    }
    // The number of a text already numbered; nothing for a new one.
    const std::uint32_t* find(std::string_view text) const { return index_.find(text); }
    const std::vector<std::string>& texts() const { return texts_; }

private:
    TextTable<std::uint32_t> index_;
    std::vector<std::string> texts_;
    std::optional<std::uint32_t> last_;
};

// Numbers for the distinct name pairs (meisyou, tencode) of a slice, each kept as its
// storage class and bytes: a text and a blob of the same bytes test differently. The
// first row of each pair is remembered; its values are copied from there.
class NameNumbers {
public:
    std::uint32_t of(const db::Statement& s, int firstColumn, std::int64_t rowid)
    {
        key_.clear();
        for (int c = firstColumn; c < firstColumn + 2; ++c) {
            const auto type = static_cast<char>(s.columnType(c));
            const std::string_view bytes =
                s.columnType(c) == db::Statement::Type::Blob ? s.columnBlob(c) : s.columnText(c);
            const auto n = static_cast<std::uint32_t>(bytes.size());
            key_.push_back(type);
            key_.append(reinterpret_cast<const char*>(&n), sizeof n);
            key_.append(bytes);
        }
        auto [number, added] = index_.insert(key_, static_cast<std::uint32_t>(firstRows_.size()));
        if (added)
            firstRows_.push_back(rowid);
        return *number;
    }
    const std::vector<std::int64_t>& firstRows() const { return firstRows_; }

private:
    std::string key_;
    TextTable<std::uint32_t> index_;
    std::vector<std::int64_t> firstRows_;
};

// Numbers for the distinct quantities of a slice as they come, told apart by every bit of
// their value.
class QuantityNumbers {
public:
    std::uint32_t of(double quantity)
    {
        const auto bits = std::bit_cast<std::uint64_t>(quantity);
        if (!values_.empty() && bits == lastBits_)
            return last_;
        auto [at, added] = index_.try_emplace(bits, static_cast<std::uint32_t>(values_.size()));
        if (added)
            values_.push_back(quantity);
        lastBits_ = bits;
        last_ = at->second;
        return last_;
    }
    const std::vector<double>& values() const { return values_; }

private:
    std::unordered_map<std::uint64_t, std::uint32_t> index_;
    std::vector<double> values_;
    std::uint64_t lastBits_ = 0;
    std::uint32_t last_ = 0;
};

// Where the writer puts a copy: the file's tables, or memory.
// A part's head comes first, then its pieces.
class Target {
public:
    virtual ~Target() = default;
    virtual void head(Part part, const PartHead& head) = 0;
    virtual void piece(Part part, std::int64_t index, std::string_view bytes) = 0;
    virtual const char* namesTable() const = 0;
};

class FileTarget : public Target {
public:
    FileTarget(db::Connection& connection, const MonthSlice& slice)
        : connection_(connection), slice_(slice),
          insertPiece_(connection, "insert into usagecopy_piece values (:yymm, :yymmkbn, :part, :piece, "
                                   ":checksum, :records)")
    {
    }
    void piece(Part part, std::int64_t index, std::string_view bytes) override
    {
        slice_.bind(insertPiece_);
        insertPiece_.bindInt(":part", partNumber(part));
        insertPiece_.bindInt(":piece", index);
        insertPiece_.bindBlob(":records", bytes);
        insertPiece_.bindInt(
            ":checksum", stored(pieceChecksum(slice_, part, index, headSums_[partNumber(part)], bytes)));
        insertPiece_.run();
    }
    void head(Part part, const PartHead& head) override
    {
        db::Statement s(connection_, "insert into usagecopy_part values (:yymm, :yymmkbn, :part, :pieces, "
                                     ":piece_records, :records, :codes, :days, :quantities, :visits, :names, "
                                     ":checksum)");
        const std::string codes = packTexts(head.codes), days = packTexts(head.days),
                          quantities = packQuantities(head.quantities);
        headSums_[partNumber(part)] = headChecksum(slice_, part, head, codes, days, quantities);
        slice_.bind(s);
        s.bindInt(":part", partNumber(part));
        s.bindInt(":pieces", head.pieces);
        s.bindInt(":piece_records", head.pieceRecords);
        s.bindInt(":records", head.records);
        s.bindBlob(":codes", codes);
        s.bindBlob(":days", days);
        s.bindBlob(":quantities", quantities);
        s.bindInt(":visits", head.visits);
        s.bindInt(":names", head.names);
        s.bindInt(":checksum", stored(headSums_[partNumber(part)]));
        s.run();
    }
    const char* namesTable() const override { return kFileNames; }

private:
    db::Connection& connection_;
    const MonthSlice& slice_;
    db::Statement insertPiece_;
    std::uint64_t headSums_[3] = {};
};

class MemoryTarget : public Target {
public:
    explicit MemoryTarget(MonthCopy& copy) : copy_(copy), pieces_(std::make_shared<MemoryPieces>())
    {
        copy_.memory = pieces_;
    }
    void head(Part part, const PartHead& head) override { copy_[part] = head; }
    // Followed by the bytes the reader may read ahead.
    void piece(Part part, std::int64_t, std::string_view bytes) override
    {
        pieces_->pieces[partNumber(part)].emplace_back(bytes).append(kReadAhead, '\0');
    }
    const char* namesTable() const override { return kMemoryNames; }

private:
    MonthCopy& copy_;
    std::shared_ptr<MemoryPieces> pieces_;
};

// Writes a part: its head, its records cut into pieces, its names. The records are kept
// as numbers until the part is whole: only then are its lists, and so the bytes of each
// field, known.
class PartWriter {
public:
    PartWriter(
        db::Connection& connection, Target& target, const MonthSlice& slice, Part part, std::int64_t pieceRecords)
        : connection_(connection), target_(target), slice_(slice), part_(part), fields_(part == Part::Acts ? 2 : 4)
    {
        head_.pieceRecords = pieceRecords;
    }

    void add(const ActRecord& r) { numbers_.insert(numbers_.end(), {r.visit, r.name}); }
    void add(const UsageRecord& r)
    {
        numbers_.insert(numbers_.end(), {r.code, r.day, r.key, quantities_.of(r.quantity)});
    }

    void finish(std::vector<std::string> codes, std::vector<std::string> days, std::uint32_t visits,
        const std::vector<std::int64_t>& nameRows)
    {
        head_.records = static_cast<std::int64_t>(numbers_.size() / fields_);
        head_.pieces = (head_.records + head_.pieceRecords - 1) / head_.pieceRecords;
        head_.codes = std::move(codes);
        head_.days = std::move(days);
        if (quantities_.values().size() <= kMostQuantities)
            head_.quantities = quantities_.values();
        head_.visits = visits;
        head_.names = static_cast<std::uint32_t>(nameRows.size());
        target_.head(part_, head_);
        writePieces();

        // The names' values are copied from the slice's own rows, so they keep their
        // storage class and bytes exactly.
        const PartTable& t = tableOf(part_);
        db::Statement name(connection_, std::string("insert into ") + target_.namesTable()
                                            + " select :yymm, :yymmkbn, :part, :id, " + t.alias + ".meisyou, " + t.alias
                                            + ".tencode from " + t.table + " " + t.alias + " where " + t.alias
                                            + ".rowid = :rowid");
        slice_.bind(name);
        name.bindInt(":part", partNumber(part_));
        for (std::size_t id = 0; id < nameRows.size(); ++id) {
            name.bindInt(":id", static_cast<std::int64_t>(id));
            name.bindInt(":rowid", nameRows[id]);
            name.run();
        }
    }

private:
    void writePieces()
    {
        const RecordLayout layout = layoutOf(part_, head_);
        const std::vector<double>& values = quantities_.values();
        std::string piece;
        std::size_t at = 0;
        for (std::int64_t p = 0; p < head_.pieces; ++p) {
            piece.clear();
            for (std::int64_t r = 0; r < head_.recordsOf(p); ++r)
                for (std::size_t f = 0; f < fields_; ++f, ++at)
                    if (f == 3 && layout.quantitiesInRecords())
                        piece.append(reinterpret_cast<const char*>(&values[numbers_[at]]), sizeof(double));
                    else
                        piece.append(reinterpret_cast<const char*>(&numbers_[at]), layout.bytes[f]);
            target_.piece(part_, p, piece);
        }
    }

    db::Connection& connection_;
    Target& target_;
    const MonthSlice& slice_;
    Part part_;
    std::size_t fields_;
    PartHead head_;
    std::vector<std::uint32_t> numbers_; // fields_ a record; a quantity by its number in quantities_
    QuantityNumbers quantities_;
};

// The rowid span of a month slice: two lookups in its month index; nothing for an empty
// slice.
struct Span {
    std::optional<std::int64_t> first, last;
};

Span sliceSpan(db::Connection& connection, Part part, const MonthSlice& slice)
{
    const std::string rows =
        std::string(" from ") + tableOf(part).table + " where yymm = :yymm and yymmkbn = :yymmkbn order by rowid";
    db::Statement s(connection, "select (select rowid" + rows + " limit 1), (select rowid" + rows + " desc limit 1)");
    slice.bind(s);
    Span span;
    if (s.step() && !s.isNull(0)) {
        span.first = s.columnInt(0);
        span.last = s.columnInt(1);
    }
    return span;
}

// A part's rows that can ever count, straight from its table over the slice's rowid span,
// in rowid order (an import writes a slice at once, so the span holds little else).
db::Statement partRows(db::Connection& connection, Part part, std::string_view columns, const MonthSlice& slice)
{
    const Span span = sliceSpan(connection, part, slice);
    const PartTable& t = tableOf(part);
    const std::string a = t.alias;
    db::Statement s(connection, "select " + std::string(columns) + "\nfrom " + t.table + " " + a
                                    + " not indexed\nwhere " + a + ".rowid between :first and :last\nand " + a
                                    + ".yymm = :yymm\nand " + a + ".yymmkbn = :yymmkbn\n" + t.conditions + "\norder by "
                                    + a + ".rowid");
    slice.bind(s);
    s.bindInt(":first", span.first.value_or(1));
    s.bindInt(":last", span.last.value_or(0));
    return s;
}

// The one writer: the month's three parts as they are now, into the target.
void writeParts(db::Connection& connection, Target& target, const MonthSlice& slice, std::int64_t pieceRecords)
{
    // The act rows: their visits are numbered as they come; a usage row whose visit has
    // no act row can never count and is left out.
    TextNumbers visits;
    {
        PartWriter writer(connection, target, slice, Part::Acts, pieceRecords);
        NameNumbers names;
        VisitKey key;
        db::Statement s = partRows(
            connection, Part::Acts, "f.scode, f.dscode, f.birthday, f.gairaiymd, f.meisyou, f.tencode, f.rowid", slice);
        while (s.step())
            writer.add(ActRecord{visits.of(key.of(s, 0)), names.of(s, 4, s.columnInt(6))});
        writer.finish({}, {}, static_cast<std::uint32_t>(visits.texts().size()), names.firstRows());
    }
    {
        PartWriter writer(connection, target, slice, Part::Outpatient, pieceRecords);
        TextNumbers codes, days;
        VisitKey key;
        db::Statement s = partRows(connection, Part::Outpatient,
            "e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd, e.shiyouryou", slice);
        // Only visits of the act rows are looked up, never added.
        std::string lastVisit;
        const std::uint32_t* visit = nullptr;
        while (s.step()) {
            if (const std::string_view v = key.of(s, 2); !visit || v != lastVisit) {
                visit = visits.find(v);
                lastVisit.assign(v);
            }
            if (visit)
                writer.add(UsageRecord{codes.of(s.columnText(0)), days.of(s.columnText(1)), *visit, s.columnDouble(6)});
        }
        writer.finish(codes.texts(), days.texts(), static_cast<std::uint32_t>(visits.texts().size()), {});
    }
    {
        PartWriter writer(connection, target, slice, Part::Inpatient, pieceRecords);
        TextNumbers codes, days;
        NameNumbers names;
        db::Statement s = partRows(
            connection, Part::Inpatient, "e.rdcode, e.jisymd, e.meisyou, e.tencode, e.shiyouryou, e.rowid", slice);
        while (s.step())
            writer.add(UsageRecord{codes.of(s.columnText(0)), days.of(s.columnText(1)), names.of(s, 2, s.columnInt(5)),
                s.columnDouble(4)});
        writer.finish(codes.texts(), days.texts(), 0, names.firstRows());
    }
}

// Whether every piece of a copy reads whole.
bool piecesWhole(db::Connection& connection, const MonthCopy& copy)
{
    std::string buffer;
    for (Part part : kParts)
        for (std::int64_t piece = 0; piece < copy[part].pieces; ++piece)
            if (!readPiece(connection, copy, part, piece, buffer))
                return false;
    return true;
}

} // namespace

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
        layout.bytes[3] = sizeof(double);
    return layout;
}

void dropCopy(db::Connection& connection, const MonthSlice& slice)
{
    db::Statement exists(connection, "select count(*) from sqlite_master where name = 'usagecopy_part'");
    if (!exists.step() || exists.columnInt(0) == 0)
        return;
    // As the file's triggers drop it for any other writer.
    for (const char* table : kCopyTables) {
        db::Statement s(connection, std::string("delete from ") + table + " where yymm = :yymm and yymmkbn = :yymmkbn");
        slice.bind(s);
        s.run();
    }
}

void writeCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords)
{
    db::ensureCopySchema(connection);
    dropCopy(connection, slice);
    FileTarget target(connection, slice);
    writeParts(connection, target, slice, pieceRecords);
}

MonthCopy buildCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords)
{
    connection.exec(kCreateMemoryNames);
    {
        db::Statement s(
            connection, std::string("delete from ") + kMemoryNames + " where yymm = :yymm and yymmkbn = :yymmkbn");
        slice.bind(s);
        s.run();
    }
    MonthCopy copy;
    copy.slice = slice;
    MemoryTarget target(copy);
    writeParts(connection, target, slice, pieceRecords);
    return copy;
}

std::optional<MonthCopy> findCopy(db::Connection& connection, const MonthSlice& slice)
{
    if (!db::copySchemaCurrent(connection))
        return std::nullopt;
    db::Statement s(connection, kHeads);
    slice.bind(s);
    MonthCopy copy;
    copy.slice = slice;
    bool found[3] = {};
    while (s.step()) {
        const std::int64_t number = s.columnInt(0);
        if (number < 0 || number > 2 || found[number])
            return std::nullopt;
        found[number] = true;
        const Part part = static_cast<Part>(number);
        PartHead& head = copy[part];
        head.pieces = s.columnInt(1);
        head.pieceRecords = s.columnInt(2);
        head.records = s.columnInt(3);
        const std::string_view codes = s.columnBlob(4), days = s.columnBlob(5), quantities = s.columnBlob(6);
        auto codeList = unpackTexts(codes);
        auto dayList = unpackTexts(days);
        auto quantityList = unpackQuantities(quantities);
        if (!codeList || !dayList || !quantityList || s.columnInt(7) < 0 || s.columnInt(8) < 0
            || s.columnInt(7) > UINT32_MAX || s.columnInt(8) > UINT32_MAX)
            return std::nullopt;
        head.visits = static_cast<std::uint32_t>(s.columnInt(7));
        head.names = static_cast<std::uint32_t>(s.columnInt(8));
        head.checksum = headChecksum(slice, part, head, codes, days, quantities);
        // The names' count, first and last number: "0  " for none.
        const std::string names =
            head.names == 0 ? "0  " : std::to_string(head.names) + " 0 " + std::to_string(head.names - 1);
        // Whole: the checksum of what the head holds, its pieces all stored and no more,
        // records that fill them as the head says, its names all stored.
        if (s.columnInt(9) != stored(head.checksum) || s.columnInt(10) != head.pieces || head.pieceRecords <= 0
            || head.records < 0 || head.pieces != (head.records + head.pieceRecords - 1) / head.pieceRecords
            || s.columnText(11) != names)
            return std::nullopt;
        head.codes = std::move(*codeList);
        head.days = std::move(*dayList);
        head.quantities = std::move(*quantityList);
    }
    // The outpatient records name the act rows' visits.
    if (!found[0] || !found[1] || !found[2] || copy[Part::Outpatient].visits != copy[Part::Acts].visits)
        return std::nullopt;
    return copy;
}

std::vector<MonthSlice> monthsWithoutCopy(db::Connection& connection)
{
    // The month slices of the usage tables, one index lookup each: the next (yymm, yymmkbn)
    // after the last one found, on either side.
    db::Statement next(connection,
        "select yymm, yymmkbn from (\n"
        "select * from (select yymm, yymmkbn from efg where (yymm, yymmkbn) > (:yymm, :yymmkbn)\n"
        "               order by yymm, yymmkbn limit 1)\n"
        "union all\n"
        "select * from (select yymm, yymmkbn from efn where (yymm, yymmkbn) > (:yymm, :yymmkbn)\n"
        "               order by yymm, yymmkbn limit 1))\n"
        "order by yymm, yymmkbn limit 1");
    std::vector<MonthSlice> months;
    std::string yymm, yymmkbn;
    for (;;) {
        next.bindText(":yymm", yymm);
        next.bindText(":yymmkbn", yymmkbn);
        if (!next.step())
            break;
        yymm = next.columnText(0);
        yymmkbn = next.columnText(1);
        next.reset();
        const std::optional<MonthSlice> slice = MonthSlice::fromStored(yymm, yymmkbn);
        if (!slice)
            continue;
        const std::optional<MonthCopy> copy = findCopy(connection, *slice);
        if (!copy || !piecesWhole(connection, *copy))
            months.push_back(*slice);
    }
    return months;
}

std::string namesStatement(const MonthCopy& copy, Part part, std::string_view condition)
{
    const std::string a = tableOf(part).alias;
    return "select " + a + ".id from " + (copy.inFile() ? kFileNames : kMemoryNames) + " " + a + "\nwhere " + a
           + ".yymm = :yymm and " + a + ".yymmkbn = :yymmkbn and " + a + ".part = " + std::to_string(partNumber(part))
           + "\n" + std::string(condition);
}

void bindNamesMonth(db::Statement& s, const MonthCopy& copy)
{
    copy.slice.bind(s);
}

std::optional<PieceRecords> readPiece(
    db::Connection& reader, const MonthCopy& copy, Part part, std::int64_t piece, std::string& buffer)
{
    const PartHead& head = copy[part];
    if (piece < 0 || piece >= head.pieces)
        return std::nullopt;
    const RecordLayout layout = layoutOf(part, head);
    const auto expectedBytes = static_cast<std::size_t>(head.recordsOf(piece)) * layout.recordBytes();
    std::string_view bytes;
    if (copy.memory) {
        const std::vector<std::string>& pieces = copy.memory->pieces[partNumber(part)];
        if (static_cast<std::size_t>(piece) >= pieces.size() || pieces[piece].size() != expectedBytes + kReadAhead)
            return std::nullopt;
        bytes = pieces[piece];
    } else {
        db::Statement s(reader, kPiece);
        copy.slice.bind(s);
        s.bindInt(":part", partNumber(part));
        s.bindInt(":piece", piece);
        if (!s.step())
            return std::nullopt;
        const std::int64_t storedSum = s.columnInt(1);
        if (!db::readBlob(reader, "usagecopy_piece", "records", s.columnInt(0), buffer)
            || buffer.size() != expectedBytes
            || storedSum != stored(pieceChecksum(copy.slice, part, piece, head.checksum, buffer)))
            return std::nullopt;
        buffer.append(kReadAhead, '\0');
        bytes = buffer;
    }
    PieceRecords records(bytes.substr(0, expectedBytes), layout, head.quantities.data());
    if (!records.numbersWithin(layout))
        return std::nullopt;
    return records;
}

std::vector<std::string> readingStatements()
{
    return {kHeads, kPiece};
}

} // namespace qorvel::usagecopy
