// The usage copy's format: what a month's copy holds and how it is stored.
//
// A month's figures read its outpatient and inpatient usage rows (EFg, EFn) and the act
// rows of its visits (Fg): at hospital scale millions of rows a month, and a trend reads
// twelve months. The copy holds those three slices as the calculator reads them: the rows
// that can ever count, in row order, each as a record of the few values used, its texts
// replaced by numbers into a list of the month's distinct texts and its quantity by a
// number into the part's list of distinct quantities. Each number takes the fewest bytes
// that hold the largest number of its list, so a part's records are of one width, known
// from its head. It holds nothing of the drug lists, the master or the conditions: the calculator applies them to
// the copy's few distinct texts when it runs, so the copy stays right while they change.
//
// Every figure is read from a copy, by one reader. A copy is kept in the file, or built
// in memory for one run by the same writer:
// - the import's derivation writes the month's copy in the transaction that writes EFn and
//   EFg; an import of an Fg file and the removal of a month drop it in theirs;
// - any other change to a row of Fg, EFg or EFn, through any client, drops the copy of the
//   row's month by the file's own triggers (the schema's);
// - a copy is read only from a file whose copy tables and triggers are the schema's, and
//   only while they have been since it was written: where one of them is found missing or
//   of another shape, every month's copy is dropped before they are made again (schema.h);
// - its heads, names and pieces are checked as they are read (counts against the head, a
//   checksum per head, per piece and of each part's names, every number within its list).
//   The checksums of a part's pieces and names start from its head's, so they are read
//   only under the head they were written with, the pieces in the widths that head
//   implies. A month without a copy in the file, or with a damaged one, is read from a
//   copy built in memory.
//
// The writer (copywriter.h) makes a copy, the reader (copyreader.h) finds and checks one;
// this file is what both agree on: the records, the heads, the layout a head implies, and
// the checksums, lists and tables a copy is stored in.
#pragma once

#include <cstdint>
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
// its quantity as read from the table (every bit of it); its act group by number.
struct UsageRecord {
    std::uint32_t code;
    std::uint32_t day;
    std::uint32_t key;
    double quantity;
    std::uint32_t group;
};

// The group a usage row belongs to: the clinical department (snk), the ward (byotocode)
// and the doctor (drcode) of the act's E row the derivation used for it. A field that row
// lacks (NULL) is none; a row without an act row has none of the three.
struct ActGroup {
    std::optional<std::string> department, ward, doctor;
    bool operator==(const ActGroup&) const = default;
};
// An act group as one text (each field: a byte saying whether it is there, then its
// length in four bytes and its bytes), and back; nothing for a text that is none.
std::string packGroup(const ActGroup& group);
std::optional<ActGroup> unpackGroup(std::string_view packed);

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
    std::vector<std::string> groups; // the usage rows' act groups (packGroup), by number
    std::uint32_t visits = 0;        // the visits of the act rows (Acts, Outpatient) are numbered below this
    std::uint32_t names = 0;         // the names of the act rows or of the inpatient rows
    std::uint64_t checksum = 0;      // of the head as stored; the pieces' and names' checksums start from it
    std::uint64_t namesChecksum = 0; // of the names as stored, for a copy in the file (checked when found)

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
// an act record's visit and name; a usage record's code, day, key, quantity (its number,
// or with eight bytes the value itself) and group.
struct RecordLayout {
    std::size_t fields = 0;
    std::size_t bytes[5] = {};
    // Numbers below these are in their lists.
    std::uint64_t counts[5] = {};

    std::size_t recordBytes() const
    {
        std::size_t sum = 0;
        for (std::size_t f = 0; f < fields; ++f)
            sum += bytes[f];
        return sum;
    }
    static constexpr std::size_t kQuantityField = 3;
    bool quantitiesInRecords() const { return fields > kQuantityField && bytes[kQuantityField] == 8; }
};

// The layout of a part's records, as its head implies it.
RecordLayout layoutOf(Part part, const PartHead& head);

// The pieces of a copy built in memory, per part, each followed by kReadAhead bytes.
struct MemoryPieces {
    std::vector<std::string> pieces[3];
};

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

// A number of a record is read as four bytes and cut to its own: a piece's bytes are
// followed by this many more that may be read.
inline constexpr std::size_t kReadAhead = 3;

// The tables a copy is stored in; the names of a copy built in memory are in a temporary
// table of the connection that built it, of the same shape as the file's.
inline constexpr const char* kFileNames = "usagecopy_name";
inline constexpr const char* kMemoryNames = "temp.usagecopy_memory_name";
inline constexpr const char* kCopyTables[] = {"usagecopy_part", "usagecopy_piece", "usagecopy_name"};

// The table that holds the names of a copy.
inline const char* namesTable(const MonthCopy& copy)
{
    return copy.inFile() ? kFileNames : kMemoryNames;
}

inline int partNumber(Part part)
{
    return static_cast<int>(part);
}

// A checksum as the file stores it (an integer column).
inline std::int64_t stored(std::uint64_t sum)
{
    return static_cast<std::int64_t>(sum);
}

// The checksum of a head: its numbers and its four lists as stored.
std::uint64_t headChecksum(const MonthSlice& slice, Part part, const PartHead& head, std::string_view codes,
    std::string_view days, std::string_view quantities, std::string_view groups);

// The checksum of a piece: of its bytes, started from its place and its head's checksum,
// so that it is read only under the head it was written with.
std::uint64_t pieceChecksum(
    const MonthSlice& slice, Part part, std::int64_t piece, std::uint64_t headSum, std::string_view bytes);

// The checksum of a part's names as `table` holds them (the file's, or the temporary one
// of a copy built in memory), started from their place and their head's checksum: each
// name's two values (meisyou, tencode) as their storage class, length and bytes, in the
// order of their numbers. Nothing when the names stored are not numbered 0 to
// head.names - 1.
std::optional<std::uint64_t> namesChecksum(
    db::Connection& connection, const char* table, const MonthSlice& slice, Part part, const PartHead& head);

// The statement namesChecksum reads the names of the file with.
std::string namesStatement(const char* table);

// A head's lists as stored: texts as one blob of each text's length (four bytes) and
// bytes; quantities as one blob of each value's eight bytes, every bit as it is.
std::string packTexts(const std::vector<std::string>& texts);
std::optional<std::vector<std::string>> unpackTexts(std::string_view packed);
std::string packQuantities(const std::vector<double>& quantities);
std::optional<std::vector<double>> unpackQuantities(std::string_view packed);

} // namespace qorvel::usagecopy
