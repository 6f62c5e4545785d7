#include "usagecopy.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "months.h"
#include "schema.h"
#include "texttable.h"

namespace qorvel::usagecopy {

static_assert(std::endian::native == std::endian::little, "the copy's records are stored little-endian");

namespace {

// The copy's tables. A part's head holds its slice's rowid span, its piece count and the
// lists of its distinct texts; the names are rows, so that the conditions are tested on
// them by the engine exactly as on the slices' own columns (same declared types).
constexpr const char* kCreate = "CREATE TABLE IF NOT EXISTS usagecopy_part (\n"
                                "  yymm TEXT, yymmkbn TEXT, part INTEGER, first INTEGER, last INTEGER,\n"
                                "  pieces INTEGER, codes BLOB, days BLOB, visits INTEGER, names INTEGER,\n"
                                "  PRIMARY KEY (yymm, yymmkbn, part));\n"
                                "CREATE TABLE IF NOT EXISTS usagecopy_piece (\n"
                                "  yymm TEXT, yymmkbn TEXT, part INTEGER, piece INTEGER, records BLOB,\n"
                                "  PRIMARY KEY (yymm, yymmkbn, part, piece));\n"
                                "CREATE TABLE IF NOT EXISTS usagecopy_name (\n"
                                "  yymm TEXT, yymmkbn TEXT, part INTEGER, id INTEGER, meisyou TEXT, tencode TEXT,\n"
                                "  PRIMARY KEY (yymm, yymmkbn, part, id));";

// The heads of a month's parts, and the number of pieces actually stored for each.
constexpr const char* kHeads =
    "select p.part, p.first, p.last, p.pieces, p.codes, p.days, p.visits, p.names,\n"
    "(select count(*) from usagecopy_piece q where q.yymm = p.yymm and q.yymmkbn = p.yymmkbn and q.part = p.part)\n"
    "from usagecopy_part p where p.yymm = :yymm and p.yymmkbn = :yymmkbn";

constexpr const char* kPiece =
    "select records from usagecopy_piece where yymm = :yymm and yymmkbn = :yymmkbn and part = :part and piece = :piece";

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

void bindMonth(db::Statement& s, std::string_view yymm, std::string_view yymmkbn)
{
    s.bindText(":yymm", yymm);
    s.bindText(":yymmkbn", yymmkbn);
}

bool hasCopyTables(db::Connection& connection)
{
    db::Statement s(connection, "select count(*) from sqlite_master where type = 'table' and name = 'usagecopy_part'");
    return s.step() && s.columnInt(0) > 0;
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
    std::vector<std::string> texts;
    while (!packed.empty()) {
        std::uint32_t n;
        if (packed.size() < sizeof n)
            return std::nullopt;
        std::memcpy(&n, packed.data(), sizeof n);
        packed.remove_prefix(sizeof n);
        if (packed.size() < n)
            return std::nullopt;
        texts.emplace_back(packed.substr(0, n));
        packed.remove_prefix(n);
    }
    return texts;
}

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

template <class Record>
void putRecord(std::string& bytes, const Record& r);

template <>
void putRecord(std::string& bytes, const ActRecord& r)
{
    bytes.append(reinterpret_cast<const char*>(&r.visit), 4);
    bytes.append(reinterpret_cast<const char*>(&r.name), 4);
}

template <>
void putRecord(std::string& bytes, const UsageRecord& r)
{
    bytes.append(reinterpret_cast<const char*>(&r.code), 4);
    bytes.append(reinterpret_cast<const char*>(&r.day), 4);
    bytes.append(reinterpret_cast<const char*>(&r.key), 4);
    bytes.append(reinterpret_cast<const char*>(&r.quantity), 8);
}

// Writes a part: its records cut into pieces, its head, its names.
class PartWriter {
public:
    PartWriter(db::Connection& connection, const std::string& yymm, std::string_view yymmkbn, Part part,
        std::int64_t pieceRecords)
        : connection_(connection), yymm_(yymm), yymmkbn_(yymmkbn), part_(part), pieceRecords_(pieceRecords),
          insertPiece_(connection, "insert into usagecopy_piece values (:yymm, :yymmkbn, :part, :piece, :records)")
    {
    }

    template <class Record>
    void add(const Record& r)
    {
        putRecord(piece_, r);
        if (++inPiece_ == pieceRecords_)
            flush();
    }

    void finish(const Span& span, const std::vector<std::string>& codes, const std::vector<std::string>& days,
        std::uint32_t visits, const std::vector<std::int64_t>& nameRows)
    {
        flush();
        db::Statement head(connection_, "insert into usagecopy_part values (:yymm, :yymmkbn, :part, :first, :last, "
                                        ":pieces, :codes, :days, :visits, :names)");
        bindMonth(head, yymm_, yymmkbn_);
        head.bindInt(":part", partNumber(part_));
        span.first ? head.bindInt(":first", *span.first) : head.bindNull(head.index(":first"));
        span.last ? head.bindInt(":last", *span.last) : head.bindNull(head.index(":last"));
        head.bindInt(":pieces", pieces_);
        head.bindBlob(":codes", packTexts(codes));
        head.bindBlob(":days", packTexts(days));
        head.bindInt(":visits", visits);
        head.bindInt(":names", static_cast<std::int64_t>(nameRows.size()));
        head.run();

        // The names' values are copied from the slice's own rows, so they keep their
        // storage class and bytes exactly.
        const PartTable& t = tableOf(part_);
        db::Statement name(connection_, std::string("insert into usagecopy_name select :yymm, :yymmkbn, :part, :id, ")
                                            + t.alias + ".meisyou, " + t.alias + ".tencode from " + t.table + " "
                                            + t.alias + " where " + t.alias + ".rowid = :rowid");
        bindMonth(name, yymm_, yymmkbn_);
        name.bindInt(":part", partNumber(part_));
        for (std::size_t id = 0; id < nameRows.size(); ++id) {
            name.bindInt(":id", static_cast<std::int64_t>(id));
            name.bindInt(":rowid", nameRows[id]);
            name.run();
        }
    }

private:
    void flush()
    {
        if (inPiece_ == 0)
            return;
        bindMonth(insertPiece_, yymm_, yymmkbn_);
        insertPiece_.bindInt(":part", partNumber(part_));
        insertPiece_.bindInt(":piece", pieces_);
        insertPiece_.bindBlob(":records", piece_);
        insertPiece_.run();
        ++pieces_;
        inPiece_ = 0;
        piece_.clear();
    }

    db::Connection& connection_;
    const std::string& yymm_;
    std::string_view yymmkbn_;
    Part part_;
    std::int64_t pieceRecords_;
    db::Statement insertPiece_;
    std::string piece_;
    std::int64_t inPiece_ = 0, pieces_ = 0;
};

// A part's rows over its whole span.
db::Statement spanRows(db::Connection& connection, Part part, std::string_view columns, const Span& span,
    std::string_view yymm, std::string_view yymmkbn)
{
    db::Statement s(connection, partRows(part, columns));
    bindMonth(s, yymm, yymmkbn);
    s.bindInt(":first", span.first.value_or(1));
    s.bindInt(":last", span.last.value_or(0));
    return s;
}

} // namespace

std::string partRows(Part part, std::string_view columns, std::string_view condition)
{
    const PartTable& t = tableOf(part);
    const std::string a = t.alias;
    std::string sql = "select " + std::string(columns) + "\nfrom " + t.table + " " + a + " not indexed\nwhere " + a
                      + ".rowid between :first and :last\nand " + a + ".yymm = :yymm\nand " + a
                      + ".yymmkbn = :yymmkbn\n" + t.conditions;
    if (!condition.empty())
        sql += "\n" + std::string(condition);
    return sql + "\norder by " + a + ".rowid";
}

std::string spanStatement(Part part)
{
    const std::string slice =
        std::string(" from ") + tableOf(part).table + " where yymm = :yymm and yymmkbn = :yymmkbn order by rowid";
    return "select (select rowid" + slice + " limit 1), (select rowid" + slice + " desc limit 1)";
}

Span sliceSpan(db::Connection& connection, Part part, std::string_view yymm, std::string_view yymmkbn)
{
    db::Statement s(connection, spanStatement(part));
    bindMonth(s, yymm, yymmkbn);
    Span span;
    if (s.step() && !s.isNull(0)) {
        span.first = s.columnInt(0);
        span.last = s.columnInt(1);
    }
    return span;
}

std::string_view VisitKey::of(const db::Statement& s, int firstColumn)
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

void dropCopy(db::Connection& connection, const std::string& yymm, int yymmkbn)
{
    if (!hasCopyTables(connection))
        return;
    for (const char* table : kCopyTables) {
        db::Statement s(connection, std::string("delete from ") + table + " where yymm = :yymm and yymmkbn = :yymmkbn");
        bindMonth(s, yymm, divisionText(yymmkbn));
        s.run();
    }
}

void writeCopy(db::Connection& connection, const std::string& yymm, int yymmkbn, std::int64_t pieceRecords)
{
    connection.exec(kCreate);
    // Files made before Fg had its month index get it here: without it, the span of an
    // Fg slice is a walk over the whole slice, on every use of the copy.
    connection.exec(db::indexStatement("Fg_month"));
    dropCopy(connection, yymm, yymmkbn);
    const std::string_view kbn = divisionText(yymmkbn);

    // The act rows: their visits are numbered as they come; a usage row whose visit has
    // no act row can never count and is left out.
    TextNumbers visits;
    {
        const Span span = sliceSpan(connection, Part::Acts, yymm, kbn);
        PartWriter writer(connection, yymm, kbn, Part::Acts, pieceRecords);
        NameNumbers names;
        VisitKey key;
        db::Statement s = spanRows(connection, Part::Acts,
            "f.scode, f.dscode, f.birthday, f.gairaiymd, f.meisyou, f.tencode, f.rowid", span, yymm, kbn);
        while (s.step())
            writer.add(ActRecord{visits.of(key.of(s, 0)), names.of(s, 4, s.columnInt(6))});
        writer.finish(span, {}, {}, static_cast<std::uint32_t>(visits.texts().size()), names.firstRows());
    }
    {
        const Span span = sliceSpan(connection, Part::Outpatient, yymm, kbn);
        PartWriter writer(connection, yymm, kbn, Part::Outpatient, pieceRecords);
        TextNumbers codes, days;
        VisitKey key;
        db::Statement s = spanRows(connection, Part::Outpatient,
            "e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd, e.shiyouryou", span, yymm, kbn);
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
        writer.finish(span, codes.texts(), days.texts(), 0, {});
    }
    {
        const Span span = sliceSpan(connection, Part::Inpatient, yymm, kbn);
        PartWriter writer(connection, yymm, kbn, Part::Inpatient, pieceRecords);
        TextNumbers codes, days;
        NameNumbers names;
        db::Statement s = spanRows(connection, Part::Inpatient,
            "e.rdcode, e.jisymd, e.meisyou, e.tencode, e.shiyouryou, e.rowid", span, yymm, kbn);
        while (s.step())
            writer.add(UsageRecord{codes.of(s.columnText(0)), days.of(s.columnText(1)), names.of(s, 2, s.columnInt(5)),
                s.columnDouble(4)});
        writer.finish(span, codes.texts(), days.texts(), 0, names.firstRows());
    }
}

std::optional<MonthCopy> findCurrentCopy(db::Connection& connection, const std::string& yymm, int yymmkbn)
{
    if (!hasCopyTables(connection))
        return std::nullopt;
    const std::string_view kbn = divisionText(yymmkbn);
    db::Statement s(connection, kHeads);
    bindMonth(s, yymm, kbn);
    MonthCopy copy;
    bool found[3] = {};
    while (s.step()) {
        const std::int64_t part = s.columnInt(0);
        if (part < 0 || part > 2 || found[part])
            return std::nullopt;
        found[part] = true;
        Span stored;
        if (!s.isNull(1))
            stored.first = s.columnInt(1);
        if (!s.isNull(2))
            stored.last = s.columnInt(2);
        if (stored != sliceSpan(connection, static_cast<Part>(part), yymm, kbn))
            return std::nullopt;
        PartHead& head = copy.parts[part];
        head.pieces = s.columnInt(3);
        auto codes = unpackTexts(s.columnBlob(4));
        auto days = unpackTexts(s.columnBlob(5));
        if (!codes || !days || head.pieces < 0 || s.columnInt(6) < 0 || s.columnInt(7) < 0
            || s.columnInt(6) > UINT32_MAX || s.columnInt(7) > UINT32_MAX || s.columnInt(8) != head.pieces)
            return std::nullopt;
        head.codes = std::move(*codes);
        head.days = std::move(*days);
        head.visits = static_cast<std::uint32_t>(s.columnInt(6));
        head.names = static_cast<std::uint32_t>(s.columnInt(7));
    }
    if (!found[0] || !found[1] || !found[2])
        return std::nullopt;
    return copy;
}

std::vector<Month> monthsWithoutCurrentCopy(db::Connection& connection)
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
    std::vector<Month> months;
    std::string yymm, yymmkbn;
    for (;;) {
        next.bindText(":yymm", yymm);
        next.bindText(":yymmkbn", yymmkbn);
        if (!next.step())
            break;
        yymm = next.columnText(0);
        yymmkbn = next.columnText(1);
        next.reset();
        if ((yymmkbn == "0" || yymmkbn == "1") && !findCurrentCopy(connection, yymm, yymmkbn == "1"))
            months.push_back({yymm, yymmkbn == "1"});
    }
    return months;
}

std::string namesStatement(Part part, std::string_view condition)
{
    const std::string a = tableOf(part).alias;
    return "select " + a + ".id from usagecopy_name " + a + "\nwhere " + a + ".yymm = :yymm and " + a
           + ".yymmkbn = :yymmkbn and " + a + ".part = " + std::to_string(partNumber(part)) + "\n"
           + std::string(condition);
}

std::optional<PieceRecords> readPiece(db::Connection& connection, const std::string& yymm, int yymmkbn, Part part,
    std::int64_t piece, const MonthCopy& copy)
{
    db::Statement s(connection, kPiece);
    bindMonth(s, yymm, divisionText(yymmkbn));
    s.bindInt(":part", partNumber(part));
    s.bindInt(":piece", piece);
    if (!s.step() || s.columnType(0) != db::Statement::Type::Blob)
        return std::nullopt;
    const std::string_view bytes = s.columnBlob(0);
    const std::size_t recordBytes = part == Part::Acts ? kActRecordBytes : kUsageRecordBytes;
    if (bytes.size() % recordBytes != 0)
        return std::nullopt;
    PieceRecords records(std::move(s), bytes, recordBytes);
    const PartHead& head = copy[part];
    if (part == Part::Acts) {
        for (std::size_t i = 0; i < records.size(); ++i)
            if (const ActRecord r = records.act(i); r.visit >= head.visits || r.name >= head.names)
                return std::nullopt;
        return records;
    }
    // The key is a visit of the act rows (outpatient) or a name of the part (inpatient).
    const std::uint32_t keys = part == Part::Outpatient ? copy[Part::Acts].visits : head.names;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (const UsageRecord r = records.usage(i);
            r.code >= head.codes.size() || r.day >= head.days.size() || r.key >= keys)
            return std::nullopt;
    return records;
}

std::vector<std::string> readingStatements()
{
    return {kHeads, kPiece};
}

} // namespace qorvel::usagecopy
