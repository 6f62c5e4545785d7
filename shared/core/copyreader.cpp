#include "shared/core/copyreader.h"

#include "shared/core/schema.h"
#include "shared/core/texttable.h"

namespace qorvel::usagecopy {

namespace {

// The heads of a month's parts, with the number of pieces stored for each.
constexpr const char* kHeads =
    "select p.part, p.pieces, p.piece_records, p.records, p.codes, p.days, p.quantities, p.visits, p.names,\n"
    "p.checksum,\n"
    "(select count(*) from usagecopy_piece q\n"
    " where q.yymm = p.yymm and q.yymmkbn = p.yymmkbn and q.part = p.part),\n"
    "p.names_checksum, p.groups\n"
    "from usagecopy_part p where p.yymm = :yymm and p.yymmkbn = :yymmkbn";

// A piece's row and checksum; its bytes are then read into the reader's buffer.
constexpr const char* kPiece = "select rowid, checksum from usagecopy_piece\n"
                               "where yymm = :yymm and yymmkbn = :yymmkbn and part = :part and piece = :piece";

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
        const std::string_view codes = s.columnBlob(4), days = s.columnBlob(5), quantities = s.columnBlob(6),
                               groups = s.columnBlob(12);
        auto codeList = unpackTexts(codes);
        auto dayList = unpackTexts(days);
        auto quantityList = unpackQuantities(quantities);
        auto groupList = unpackTexts(groups);
        if (!codeList || !dayList || !quantityList || !groupList
            || !std::all_of(
                groupList->begin(), groupList->end(), [](const std::string& g) { return unpackGroup(g).has_value(); })
            || s.columnInt(7) < 0 || s.columnInt(8) < 0 || s.columnInt(7) > UINT32_MAX || s.columnInt(8) > UINT32_MAX)
            return std::nullopt;
        head.visits = static_cast<std::uint32_t>(s.columnInt(7));
        head.names = static_cast<std::uint32_t>(s.columnInt(8));
        head.checksum = headChecksum(slice, part, head, codes, days, quantities, groups);
        // Whole: the checksum of what the head holds, its pieces all stored and no more,
        // records that fill them as the head says, its names all stored as they were
        // written (the calculator tests their texts in the engine).
        if (s.columnInt(9) != stored(head.checksum) || s.columnInt(10) != head.pieces || head.pieceRecords <= 0
            || head.records < 0 || head.pieces != (head.records + head.pieceRecords - 1) / head.pieceRecords)
            return std::nullopt;
        const std::optional<std::uint64_t> namesSum = namesChecksum(connection, kFileNames, slice, part, head);
        if (!namesSum || s.columnType(11) != db::Statement::Type::Integer || s.columnInt(11) != stored(*namesSum))
            return std::nullopt;
        head.namesChecksum = *namesSum;
        head.codes = std::move(*codeList);
        head.days = std::move(*dayList);
        head.quantities = std::move(*quantityList);
        head.groups = std::move(*groupList);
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

PartDigests copyDigests(db::Connection& connection, const MonthCopy& copy)
{
    PartDigests digests{};
    db::Statement pieces(connection, "select checksum from usagecopy_piece\n"
                                     "where yymm = :yymm and yymmkbn = :yymmkbn and part = :part order by piece");
    for (Part part : kParts) {
        const PartHead& head = copy[part];
        // What the digest is of, one after the other: the head's checksum, each piece's, and
        // the names' (so the names are not read again for a copy in the file).
        std::string of;
        auto addNumber = [&](std::uint64_t n) { of.append(reinterpret_cast<const char*>(&n), sizeof n); };
        const std::uint64_t headSum =
            copy.inFile() ? head.checksum
                          : headChecksum(copy.slice, part, head, packTexts(head.codes), packTexts(head.days),
                              packQuantities(head.quantities), packTexts(head.groups));
        addNumber(headSum);
        if (copy.inFile()) {
            copy.slice.bind(pieces);
            pieces.bindInt(":part", partNumber(part));
            while (pieces.step())
                addNumber(static_cast<std::uint64_t>(pieces.columnInt(0)));
            pieces.reset();
        } else {
            const std::vector<std::string>& memory = copy.memory->pieces[partNumber(part)];
            for (std::size_t piece = 0; piece < memory.size(); ++piece)
                addNumber(pieceChecksum(copy.slice, part, static_cast<std::int64_t>(piece), headSum,
                    std::string_view(memory[piece]).substr(0, memory[piece].size() - kReadAhead)));
        }
        // The names by their checksum: checked when a copy in the file was found; for a copy
        // built in memory, worked out from its temporary table under the same head.
        if (copy.inFile()) {
            addNumber(head.namesChecksum);
        } else {
            PartHead built = head;
            built.checksum = headSum;
            addNumber(namesChecksum(connection, kMemoryNames, copy.slice, part, built).value_or(0));
        }
        digests[partNumber(part)] = textHash(of);
    }
    return digests;
}

std::vector<std::string> readingStatements()
{
    return {kHeads, kPiece, namesStatement(kFileNames)};
}

} // namespace qorvel::usagecopy
