#include "shared/core/copywriter.h"

#include <bit>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "shared/core/schema.h"
#include "shared/core/sqlwords.h"
#include "shared/core/texttable.h"

namespace qorvel::usagecopy {

namespace {

// A copy built in memory keeps its names in a temporary table of the connection that built it.
constexpr const char* kCreateMemoryNames =
    "CREATE TEMP TABLE IF NOT EXISTS usagecopy_memory_name (\n"
    "  yymm TEXT NOT NULL, yymmkbn TEXT NOT NULL, part INTEGER NOT NULL, id INTEGER NOT NULL, meisyou TEXT,\n"
    "  tencode TEXT, PRIMARY KEY (yymm, yymmkbn, part, id)) WITHOUT ROWID";

struct PartTable {
    const char* table;
    const char* alias;
    const char* conditions; // the fixed ones: what a row needs to count at all
    // The usage rows' act rows (the E rows they were derived through), by the act key, and
    // the act index that orders them.
    const char* actTable;
    const sql::ActKey* actKey;
    const char* actIndex;
};

const PartTable& tableOf(Part part)
{
    static const PartTable tables[] = {
        {"fg", "f",
            "and f.scode is not null and f.dscode is not null\n"
            "and f.birthday is not null and f.gairaiymd is not null",
            nullptr, nullptr, nullptr},
        {"efg", "e",
            "and e.shiyouryou <> 0\n"
            "and e.rdcode is not null and e.jisymd is not null\n"
            "and e.scode is not null and e.dscode is not null\n"
            "and e.birthday is not null and e.gairaiymd is not null",
            "eg", &sql::kOutpatientActKey, "Eg_act"},
        {"efn", "e",
            "and e.shiyouryou <> 0\n"
            "and e.rdcode is not null and e.jisymd is not null",
            "en", &sql::kInpatientActKey, "En_act"},
    };
    return tables[static_cast<int>(part)];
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
// A part's head comes first, then its pieces, then its names; then the part is done.
class Target {
public:
    virtual ~Target() = default;
    virtual void head(Part part, const PartHead& head) = 0;
    virtual void piece(Part part, std::int64_t index, std::string_view bytes) = 0;
    virtual const char* namesTable() const = 0;
    virtual void done(Part) { }
};

class FileTarget : public Target {
public:
    FileTarget(db::Connection& connection, const MonthSlice& slice)
        : connection_(connection), slice_(slice),
          insertPiece_(connection, "insert into usagecopy_piece values (:yymm, :yymmkbn, :part, :piece, "
                                   ":checksum, :records)")
    {
    }
    // The head's checksum is known at once (the pieces' start from it); its row is written
    // when the part is done, with the checksum of the names as they were stored.
    void head(Part part, const PartHead& head) override
    {
        Head& h = heads_[partNumber(part)];
        h.head = head;
        h.codes = packTexts(head.codes);
        h.days = packTexts(head.days);
        h.quantities = packQuantities(head.quantities);
        h.groups = packTexts(head.groups);
        h.head.checksum = headChecksum(slice_, part, head, h.codes, h.days, h.quantities, h.groups);
    }
    void piece(Part part, std::int64_t index, std::string_view bytes) override
    {
        slice_.bind(insertPiece_);
        insertPiece_.bindInt(":part", partNumber(part));
        insertPiece_.bindInt(":piece", index);
        insertPiece_.bindBlob(":records", bytes);
        insertPiece_.bindInt(
            ":checksum", stored(pieceChecksum(slice_, part, index, heads_[partNumber(part)].head.checksum, bytes)));
        insertPiece_.run();
    }
    void done(Part part) override
    {
        const Head& h = heads_[partNumber(part)];
        db::Statement s(connection_, "insert into usagecopy_part values (:yymm, :yymmkbn, :part, :pieces, "
                                     ":piece_records, :records, :codes, :days, :quantities, :groups, :visits, :names, "
                                     ":checksum, :names_checksum)");
        slice_.bind(s);
        s.bindInt(":part", partNumber(part));
        s.bindInt(":pieces", h.head.pieces);
        s.bindInt(":piece_records", h.head.pieceRecords);
        s.bindInt(":records", h.head.records);
        s.bindBlob(":codes", h.codes);
        s.bindBlob(":days", h.days);
        s.bindBlob(":quantities", h.quantities);
        s.bindBlob(":groups", h.groups);
        s.bindInt(":visits", h.head.visits);
        s.bindInt(":names", h.head.names);
        s.bindInt(":checksum", stored(h.head.checksum));
        s.bindInt(":names_checksum", stored(namesChecksum(connection_, kFileNames, slice_, part, h.head).value()));
        s.run();
    }
    const char* namesTable() const override { return kFileNames; }

private:
    // A part's head and its lists as stored.
    struct Head {
        PartHead head;
        std::string codes, days, quantities, groups;
    };

    db::Connection& connection_;
    const MonthSlice& slice_;
    db::Statement insertPiece_;
    Head heads_[3];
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
        : connection_(connection), target_(target), slice_(slice), part_(part), fields_(part == Part::Acts ? 2 : 5)
    {
        head_.pieceRecords = pieceRecords;
    }

    void add(const ActRecord& r) { numbers_.insert(numbers_.end(), {r.visit, r.name}); }
    void add(const UsageRecord& r)
    {
        numbers_.insert(numbers_.end(), {r.code, r.day, r.key, quantities_.of(r.quantity), r.group});
    }

    void finish(std::vector<std::string> codes, std::vector<std::string> days, std::vector<std::string> groups,
        std::uint32_t visits, const std::vector<std::int64_t>& nameRows)
    {
        head_.records = static_cast<std::int64_t>(numbers_.size() / fields_);
        head_.pieces = (head_.records + head_.pieceRecords - 1) / head_.pieceRecords;
        head_.codes = std::move(codes);
        head_.days = std::move(days);
        head_.groups = std::move(groups);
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
        target_.done(part_);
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
                    if (f == RecordLayout::kQuantityField && layout.quantitiesInRecords())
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
// in rowid order (an import writes a slice at once, so the span holds little else), with
// what `join` adds to the table aliased by the part's alias.
db::Statement partRows(db::Connection& connection, Part part, std::string_view columns, const MonthSlice& slice,
    const std::string& join = {})
{
    const Span span = sliceSpan(connection, part, slice);
    const PartTable& t = tableOf(part);
    const std::string a = t.alias;
    db::Statement s(connection, "select " + std::string(columns) + "\nfrom " + t.table + " " + a + " not indexed" + join
                                    + "\nwhere " + a + ".rowid between :first and :last\nand " + a
                                    + ".yymm = :yymm\nand " + a + ".yymmkbn = :yymmkbn\n" + t.conditions + "\norder by "
                                    + a + ".rowid");
    slice.bind(s);
    s.bindInt(":first", span.first.value_or(1));
    s.bindInt(":last", span.last.value_or(0));
    return s;
}

// The act groups of a usage part's rows, numbered as they come. A usage row's act row is
// the first row of its act in the act index: the one the derivation used. Where every act
// key of the slice's act rows is text, those rows are read once, in the act index's order,
// into a table from the act key's bytes to the group (for text, the engine's equality is
// the bytes'), and a usage row finds its group by its key; a usage row whose key is not all
// text then has no act row (the engine never finds text equal to another type, nor NULL
// equal to anything). An act key of another type (written by another client) makes every
// usage row of the part look its act row up in the engine instead, in the same join the
// derivation makes.
class ActGroups {
public:
    ActGroups(db::Connection& connection, Part part, const MonthSlice& slice) : table_(tableOf(part))
    {
        std::string key;
        for (const char* column : *table_.actKey)
            key += std::string(key.empty() ? "" : ", ") + column;
        db::Statement s(connection,
            "select " + key + ", snk, byotocode, drcode from " + table_.actTable + " indexed by " + table_.actIndex
                + " where yymm = :yymm and yymmkbn = :yymmkbn order by " + key + ", jisymd, kaisu");
        slice.bind(s);
        while (s.step()) {
            bool anyNull = false;
            for (int c = 0; c < kKeyColumns; ++c) {
                const db::Statement::Type type = s.columnType(c);
                if (type == db::Statement::Type::Null)
                    anyNull = true;
                else if (type != db::Statement::Type::Text)
                    byTable_ = false;
            }
            if (!byTable_) {
                byKey_ = {};
                return;
            }
            // The first of an act in the index is the act's row; a key with NULL is no act's.
            if (anyNull)
                continue;
            if (auto [group, added] = byKey_.insert(keyOf(s, 0), 0); added)
                *group = groupNumber(s, kKeyColumns);
        }
    }

    // What the part's statement reads for the group: the act key, or the act row's three
    // columns through the derivation's join.
    std::string columns() const
    {
        std::string columns;
        if (byTable_)
            for (const char* column : *table_.actKey)
                columns += std::string(", ") + table_.alias + "." + column;
        else
            columns = ", g.snk, g.byotocode, g.drcode";
        return columns;
    }
    std::string join() const
    {
        if (byTable_)
            return {};
        return std::string("\nleft join ") + table_.actTable + " g on g.rowid =\n  (select act.rowid from "
               + table_.actTable + " as act where " + sql::sameActKey(*table_.actKey, "act", table_.alias) + ")";
    }

    // The group of the row the statement is on, whose columns() begin at firstColumn.
    std::uint32_t of(const db::Statement& s, int firstColumn)
    {
        if (!byTable_)
            return groups_.of(packGroup(groupOf(s, firstColumn)));
        for (int c = firstColumn; c < firstColumn + kKeyColumns; ++c)
            if (s.columnType(c) != db::Statement::Type::Text)
                return groups_.of(packGroup({}));
        const std::uint32_t* group = byKey_.find(keyOf(s, firstColumn));
        return group ? *group : groups_.of(packGroup({}));
    }

    const std::vector<std::string>& groups() const { return groups_.texts(); }

private:
    static constexpr int kKeyColumns = static_cast<int>(std::tuple_size_v<sql::ActKey>);

    // The act key in columns firstColumn on: each value's length first, then its bytes.
    std::string_view keyOf(const db::Statement& s, int firstColumn)
    {
        key_.clear();
        for (int c = firstColumn; c < firstColumn + kKeyColumns; ++c) {
            const std::string_view field = s.columnText(c);
            const auto n = static_cast<std::uint32_t>(field.size());
            key_.append(reinterpret_cast<const char*>(&n), sizeof n);
            key_.append(field);
        }
        return key_;
    }

    // The act group of an act row's three columns from firstColumn on (snk, byotocode,
    // drcode).
    static ActGroup groupOf(const db::Statement& s, int firstColumn)
    {
        auto field = [&](int c) { return s.isNull(c) ? std::nullopt : std::optional<std::string>(s.columnText(c)); };
        return {field(firstColumn), field(firstColumn + 1), field(firstColumn + 2)};
    }

    // The group number of an act row, its three columns from firstColumn on: the rows of a
    // patient mostly follow each other with the same ones, which are then not packed again.
    std::uint32_t groupNumber(const db::Statement& s, int firstColumn)
    {
        fields_.clear();
        for (int c = firstColumn; c < firstColumn + 3; ++c) {
            fields_.push_back(s.isNull(c) ? '\0' : '\1');
            const std::string_view text = s.columnText(c);
            const auto n = static_cast<std::uint32_t>(text.size());
            fields_.append(reinterpret_cast<const char*>(&n), sizeof n).append(text);
        }
        if (!lastGroup_ || fields_ != lastFields_) {
            lastGroup_ = groups_.of(packGroup(groupOf(s, firstColumn)));
            lastFields_ = fields_;
        }
        return *lastGroup_;
    }

    const PartTable& table_;
    bool byTable_ = true;
    std::string fields_, lastFields_;
    std::optional<std::uint32_t> lastGroup_;
    TextTable<std::uint32_t> byKey_;
    TextNumbers groups_;
    std::string key_;
};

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
        writer.finish({}, {}, {}, static_cast<std::uint32_t>(visits.texts().size()), names.firstRows());
    }
    {
        PartWriter writer(connection, target, slice, Part::Outpatient, pieceRecords);
        TextNumbers codes, days;
        ActGroups groups(connection, Part::Outpatient, slice);
        VisitKey key;
        db::Statement s = partRows(connection, Part::Outpatient,
            "e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd, e.shiyouryou" + groups.columns(), slice,
            groups.join());
        // Only visits of the act rows are looked up, never added.
        std::string lastVisit;
        const std::uint32_t* visit = nullptr;
        while (s.step()) {
            if (const std::string_view v = key.of(s, 2); !visit || v != lastVisit) {
                visit = visits.find(v);
                lastVisit.assign(v);
            }
            if (visit)
                writer.add(UsageRecord{
                    codes.of(s.columnText(0)), days.of(s.columnText(1)), *visit, s.columnDouble(6), groups.of(s, 7)});
        }
        writer.finish(
            codes.texts(), days.texts(), groups.groups(), static_cast<std::uint32_t>(visits.texts().size()), {});
    }
    {
        PartWriter writer(connection, target, slice, Part::Inpatient, pieceRecords);
        TextNumbers codes, days;
        ActGroups groups(connection, Part::Inpatient, slice);
        NameNumbers names;
        db::Statement s = partRows(connection, Part::Inpatient,
            "e.rdcode, e.jisymd, e.meisyou, e.tencode, e.shiyouryou, e.rowid" + groups.columns(), slice, groups.join());
        while (s.step())
            writer.add(UsageRecord{codes.of(s.columnText(0)), days.of(s.columnText(1)), names.of(s, 2, s.columnInt(5)),
                s.columnDouble(4), groups.of(s, 6)});
        writer.finish(codes.texts(), days.texts(), groups.groups(), 0, names.firstRows());
    }
}

} // namespace

void dropCopy(db::Connection& connection, const MonthSlice& slice)
{
    if (!db::hasTable(connection, "usagecopy_part"))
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

} // namespace qorvel::usagecopy
