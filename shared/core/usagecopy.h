// The usage copy: what the calculator reads of a month, in a compact form.
//
// A month's figures read its outpatient and inpatient usage rows (EFg, EFn) and the act
// rows of its visits (Fg): at hospital scale millions of rows a month, and a trend reads
// twelve months. The copy holds those three slices as the calculator reads them: the rows
// that can ever count, in row order, each as a record of the few values used, its texts
// replaced by numbers into a list of the month's distinct texts and its quantity by a
// number into the part's list of distinct quantities. Each number takes the fewest bytes
// that hold the largest number of its list, so a part's records are of one width, known
// from its head. It holds
// nothing of the drug lists, the master or the conditions: the calculator applies them to
// the copy's few distinct texts when it runs, so the copy stays right while they change.
//
// Every figure is read from a copy, by one reader. A copy is kept in the file, or built
// in memory for one run by the same writer:
// - the import's derivation writes the month's copy in the transaction that writes EFn and
//   EFg; an import of an Fg file and the removal of a month drop it in theirs;
// - any other change to a row of Fg, EFg or EFn, through any client, drops the copy of the
//   row's month by the file's own triggers (the schema's);
// - a copy is read only from a file whose copy tables and triggers are the schema's; its
//   heads, names and pieces are checked as they are read (counts against the head, a
//   checksum per head and per piece, every number within its list). A piece's checksum
//   starts from its head's, so a piece is read only under the head it was written with,
//   in the widths that head implies. A month without a copy in the file, or with a damaged
//   one, is read from a copy built in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"

namespace qorvel::usagecopy {

// The three parts of a month: the act rows of the outpatient visits (Fg), the outpatient
// usage rows (EFg) and the inpatient usage rows (EFn).
enum class Part { Acts = 0, Outpatient = 1, Inpatient = 2 };
inline constexpr Part kParts[] = {Part::Acts, Part::Outpatient, Part::Inpatient};

// One act row of the copy: its visit and its names (meisyou, tencode), by number.
struct ActRecord {
    std::uint32_t visit;
    std::uint32_t name;
};
// One usage row of the copy: its drug code and day of use by number; its visit
// (outpatient; only visits with act rows are kept) or its names (inpatient) by number;
// its quantity as read from the table (every bit of it).
struct UsageRecord {
    std::uint32_t code;
    std::uint32_t day;
    std::uint32_t key;
    double quantity;
};

// How many records a piece of a part holds at most.
inline constexpr std::int64_t kPieceRecords = 1 << 16;

// A part with more distinct quantities than this keeps each record's quantity itself
// (eight bytes) and no list of them.
inline constexpr std::size_t kMostQuantities = 1 << 16;

// What the reader needs of a part before it reads the part's pieces.
struct PartHead {
    std::int64_t pieces = 0;
    std::int64_t pieceRecords = 0;  // records in every piece but the last
    std::int64_t records = 0;       // records in all
    std::vector<std::string> codes; // the usage rows' drug codes (rdcode), by number
    std::vector<std::string> days;  // the usage rows' days of use (jisymd), by number
    // The usage rows' distinct quantities, by number; empty where the records hold their
    // quantities themselves (more than kMostQuantities of them).
    std::vector<double> quantities;
    std::uint32_t visits = 0;   // the visits of the act rows (Acts, Outpatient) are numbered below this
    std::uint32_t names = 0;    // the names of the act rows or of the inpatient rows
    std::uint64_t checksum = 0; // of the head as stored; each piece's checksum starts from it

    std::int64_t recordsOf(std::int64_t piece) const
    {
        return piece + 1 < pieces ? pieceRecords : records - pieceRecords * (pieces - 1);
    }
};

// The bytes a number below `count` is stored in: the fewest of 1 to 4 that hold count - 1.
constexpr std::size_t numberBytes(std::uint64_t count)
{
    return count <= 1u << 8 ? 1 : count <= 1u << 16 ? 2 : count <= 1u << 24 ? 3 : 4;
}

// The fields of a part's records, one after the other, each little-endian in its bytes:
// an act record's visit and name; a usage record's code, day, key and quantity (its
// number, or with eight bytes the value itself).
struct RecordLayout {
    std::size_t fields = 0;
    std::size_t bytes[4] = {};
    // Numbers below these are in their lists.
    std::uint64_t counts[4] = {};

    std::size_t recordBytes() const
    {
        std::size_t sum = 0;
        for (std::size_t f = 0; f < fields; ++f)
            sum += bytes[f];
        return sum;
    }
    bool quantitiesInRecords() const { return fields == 4 && bytes[3] == 8; }
};

// The layout of a part's records, as its head implies it.
RecordLayout layoutOf(Part part, const PartHead& head);

struct MemoryPieces;

// A month's copy: its three parts' heads, in the order of Part, and where its pieces and
// names are: in the file, or in memory for this run (the names then in a temporary table
// of the connection that built it).
struct MonthCopy {
    MonthSlice slice;
    PartHead parts[3];
    std::shared_ptr<const MemoryPieces> memory; // null for a copy in the file

    const PartHead& operator[](Part p) const { return parts[static_cast<int>(p)]; }
    PartHead& operator[](Part p) { return parts[static_cast<int>(p)]; }
    bool inFile() const { return memory == nullptr; }
};

// Writes the month's copy into the file from its three slices as they are now, replacing
// any copy of the month; adds the copy's tables and triggers to a file made before them.
// Runs inside the caller's transaction.
void writeCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords = kPieceRecords);

// The same copy, built in memory for one run (its names in a temporary table of this
// connection). Writes nothing to the file.
MonthCopy buildCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords = kPieceRecords);

// The month's copy in the file, when the file's copy tables and triggers are the schema's
// and its heads and names are whole; otherwise (none, an older file, damaged) nothing.
// Its pieces are checked as they are read.
std::optional<MonthCopy> findCopy(db::Connection& connection, const MonthSlice& slice);

// The months (yymm, division 0 or 1) with usage rows but no whole copy in the file, oldest
// first: those imported before there were copies, changed by another writer, or damaged.
using Month = MonthSlice;
std::vector<MonthSlice> monthsWithoutCopy(db::Connection& connection);

// Drops the month's copy from the file, if there is one. Runs inside the caller's
// transaction.
void dropCopy(db::Connection& connection, const MonthSlice& slice);

// The numbers of the names of a part (Acts or Inpatient) of the copy that satisfy
// `condition`, a line on the alias f (Acts) or e (Inpatient) with parameters of its own.
// The names' values are those of the slices' own rows (same storage class and bytes), so
// the engine tests a condition on them exactly as on the rows.
std::string namesStatement(const MonthCopy& copy, Part part, std::string_view condition);
// Binds the month of namesStatement.
void bindNamesMonth(db::Statement& s, const MonthCopy& copy);

// A number of a record is read as four bytes and cut to its own: a piece's bytes are
// followed by this many more that may be read.
inline constexpr std::size_t kReadAhead = 3;

// The records of one piece of a part, read in place (in the reader's buffer, or in memory).
class PieceRecords {
public:
    // `quantities` is the part's list; unused where the records hold their quantities.
    PieceRecords(std::string_view bytes, const RecordLayout& layout, const double* quantities)
        : bytes_(bytes.data()), recordBytes_(layout.recordBytes()), size_(bytes.size() / recordBytes_),
          quantities_(layout.quantitiesInRecords() ? nullptr : quantities)
    {
        for (std::size_t f = 0, at = 0; f < layout.fields; at += layout.bytes[f++]) {
            offsets_[f] = at;
            masks_[f] = layout.bytes[f] >= 4 ? ~0u : (1u << (8 * layout.bytes[f])) - 1;
        }
    }
    std::size_t size() const { return size_; }
    ActRecord act(std::size_t i) const
    {
        const char* p = bytes_ + i * recordBytes_;
        return {number(p, 0), number(p, 1)};
    }
    UsageRecord usage(std::size_t i) const
    {
        const char* p = bytes_ + i * recordBytes_;
        UsageRecord r{number(p, 0), number(p, 1), number(p, 2), 0};
        if (quantities_)
            r.quantity = quantities_[number(p, 3)];
        else
            std::memcpy(&r.quantity, p + offsets_[3], 8);
        return r;
    }
    // Whether the numbers of every record are below the layout's counts (a quantity held in
    // the records is no number).
    bool numbersWithin(const RecordLayout& layout) const
    {
        // The largest of each field, found without a branch a record (a field the layout
        // lacks reads as 0), then compared once. Four variables, not an array: the compiler
        // makes an array one vector whose every step waits on the last, twice as slow.
        std::uint32_t most0 = 0, most1 = 0, most2 = 0, most3 = 0;
        for (const char *p = bytes_, *end = bytes_ + size_ * recordBytes_; p != end; p += recordBytes_) {
            most0 = std::max(most0, number(p, 0));
            most1 = std::max(most1, number(p, 1));
            most2 = std::max(most2, number(p, 2));
            most3 = std::max(most3, number(p, 3));
        }
        const std::uint32_t most[] = {most0, most1, most2, most3};
        const std::size_t numbered = quantities_ || layout.fields == 2 ? layout.fields : 3;
        for (std::size_t f = 0; f < numbered; ++f)
            if (size_ > 0 && most[f] >= layout.counts[f])
                return false;
        return true;
    }

private:
    std::uint32_t number(const char* record, std::size_t field) const
    {
        std::uint32_t n;
        std::memcpy(&n, record + offsets_[field], 4);
        return n & masks_[field];
    }

    const char* bytes_;
    std::size_t recordBytes_;
    std::size_t size_;
    const double* quantities_;
    std::size_t offsets_[4] = {};
    std::uint32_t masks_[4] = {};
};

// One piece of a part, read on `reader` (a connection to the same file) into `buffer` (a
// copy in the file; the records are valid while the buffer holds them); nothing when the
// piece is missing or damaged (its checksum, its record count against the head, a number
// out of its list's range), checked whole before any record is used.
std::optional<PieceRecords> readPiece(
    db::Connection& reader, const MonthCopy& copy, Part part, std::int64_t piece, std::string& buffer);

// The statements a use of a copy in the file runs, for the calculator's memo.
std::vector<std::string> readingStatements();

} // namespace qorvel::usagecopy
