// The usage copy: what the calculator reads of a month, kept beside the tables in a
// compact form.
//
// A month's figures read its outpatient and inpatient usage rows (EFg, EFn) and the act
// rows of its visits (Fg): at hospital scale millions of rows a month, and a trend reads
// twelve months. The derivation, which writes the month's EFn and EFg, writes in the same
// transaction a copy of those three slices as the calculator reads them: the rows that
// can ever count, in row order, each as a fixed-width record of the few values used, its
// texts replaced by numbers into a list of the month's distinct texts. The copy holds
// nothing of the drug lists, the master or the conditions: the calculator applies them to
// the copy's few distinct texts when it runs, so the copy stays right while they change.
//
// It is never used stale:
// - it is written from the slices in the transaction that writes EFn and EFg;
// - an import of an Fg file drops the month's copy in the transaction that replaces its
//   Fg slice;
// - every use first compares the rowid spans of the three slices (two lookups in each
//   slice's month index) with those the copy was made from; a copy that differs, lacks a
//   part or is malformed is not used, and the calculator reads the tables instead. A row
//   added to a slice lies past its span (a new row takes a rowid above every other), and
//   a slice imported again lies elsewhere: the check sees both. It does not see a row of
//   the middle deleted or changed in place by a writer outside the suite.
// The copy lives in tables of its own; the nine tables do not change.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"

namespace qorvel::usagecopy {

// The three parts of a month: the act rows of the outpatient visits (Fg), the outpatient
// usage rows (EFg) and the inpatient usage rows (EFn).
enum class Part { Acts = 0, Outpatient = 1, Inpatient = 2 };
inline constexpr Part kParts[] = {Part::Acts, Part::Outpatient, Part::Inpatient};

// The rows of a part that can ever count, read straight from its table in a span of
// rowids (:first, :last), of the month (:yymm, :yymmkbn), in rowid order: the select of
// `columns`, the part's fixed conditions and then `condition` (a line of the run's own).
// The table's alias is f for the act rows, e for the usage rows.
std::string partRows(Part part, std::string_view columns, std::string_view condition = {});

// The first and the last rowid of a part's month slice (:yymm, :yymmkbn): two lookups in
// its month index; NULL for an empty slice.
std::string spanStatement(Part part);

// The rowid span of a month slice; empty for an empty slice.
struct Span {
    std::optional<std::int64_t> first, last;
    bool operator==(const Span&) const = default;
};
Span sliceSpan(db::Connection& connection, Part part, std::string_view yymm, std::string_view yymmkbn);

// The key of a visit: its four fields as texts, each length first, so that no two field
// lists share a key.
class VisitKey {
public:
    // The key of the visit in columns firstColumn .. firstColumn + 3 (scode, dscode,
    // birthday, gairaiymd).
    std::string_view of(const db::Statement& s, int firstColumn);

private:
    std::string key_;
};

// One act row of the copy: its visit and its names (meisyou, tencode), by number.
struct ActRecord {
    std::uint32_t visit;
    std::uint32_t name;
};
// One usage row of the copy: its drug code and day of use by number; its visit
// (outpatient; only visits with act rows are kept) or its names (inpatient) by number;
// its quantity as read from the table.
struct UsageRecord {
    std::uint32_t code;
    std::uint32_t day;
    std::uint32_t key;
    double quantity;
};
inline constexpr std::size_t kActRecordBytes = 8;
inline constexpr std::size_t kUsageRecordBytes = 20;

// How many records a piece of a part holds at most.
inline constexpr std::int64_t kPieceRecords = 1 << 16;

// Writes the month's copy from its three slices as they are now, replacing any copy of
// the month. Runs inside the caller's transaction.
void writeCopy(
    db::Connection& connection, const std::string& yymm, int yymmkbn, std::int64_t pieceRecords = kPieceRecords);

// The months (yymm, division 0 or 1) with usage rows whose copy is missing or not current,
// oldest first: those imported before the copies existed, or changed by another writer.
struct Month {
    std::string yymm;
    int yymmkbn;
    bool operator==(const Month&) const = default;
};
std::vector<Month> monthsWithoutCurrentCopy(db::Connection& connection);

// Drops the month's copy, if there is one. Runs inside the caller's transaction.
void dropCopy(db::Connection& connection, const std::string& yymm, int yymmkbn);

// What the calculator needs of a part before it reads the part's pieces.
struct PartHead {
    std::int64_t pieces = 0;
    std::vector<std::string> codes; // the usage rows' drug codes (rdcode), by number
    std::vector<std::string> days;  // the usage rows' days of use (jisymd), by number
    std::uint32_t visits = 0;       // the act rows' visits are numbered below this
    std::uint32_t names = 0;        // the names of the act rows or of the inpatient rows
};
// A month's copy, found current: its three parts, in the order of Part.
struct MonthCopy {
    PartHead parts[3];
    const PartHead& operator[](Part p) const { return parts[static_cast<int>(p)]; }
};

// The month's copy when there is one and the spans of its slices are those it was made
// from; otherwise (none, stale, malformed) nothing.
std::optional<MonthCopy> findCurrentCopy(db::Connection& connection, const std::string& yymm, int yymmkbn);

// The numbers of the names of a part (Acts or Inpatient) that satisfy `condition`, a
// line on the alias f (Acts) or e (Inpatient) with parameters of its own; :yymm and
// :yymmkbn are the month's.
std::string namesStatement(Part part, std::string_view condition);

// The records of one piece of a part, read in place from the engine's copy of the blob
// (the statement that read it lives as long as they do).
class PieceRecords {
public:
    PieceRecords(db::Statement statement, std::string_view bytes, std::size_t recordBytes)
        : statement_(std::move(statement)), bytes_(bytes), recordBytes_(recordBytes)
    {
    }
    std::size_t size() const { return bytes_.size() / recordBytes_; }
    ActRecord act(std::size_t i) const
    {
        ActRecord r;
        const char* p = bytes_.data() + i * kActRecordBytes;
        std::memcpy(&r.visit, p, 4);
        std::memcpy(&r.name, p + 4, 4);
        return r;
    }
    UsageRecord usage(std::size_t i) const
    {
        UsageRecord r;
        const char* p = bytes_.data() + i * kUsageRecordBytes;
        std::memcpy(&r.code, p, 4);
        std::memcpy(&r.day, p + 4, 4);
        std::memcpy(&r.key, p + 8, 4);
        std::memcpy(&r.quantity, p + 12, 8);
        return r;
    }

private:
    db::Statement statement_;
    std::string_view bytes_;
    std::size_t recordBytes_;
};

// One piece of a part; nothing when the piece is missing or malformed (a size that is
// not a whole number of records, a number out of its list's range), checked whole before
// any record is used.
std::optional<PieceRecords> readPiece(db::Connection& connection, const std::string& yymm, int yymmkbn, Part part,
    std::int64_t piece, const MonthCopy& copy);

// The statements a use of the copy runs, for the calculator's memo.
std::vector<std::string> readingStatements();

} // namespace qorvel::usagecopy
