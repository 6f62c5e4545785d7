// The usage copy's reader: finds a month's copy in the file, checks it, and reads its
// pieces in place.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>

#include "shared/core/copyformat.h"

namespace qorvel::usagecopy {

// The month's copy in the file, when the file's copy tables and triggers are the schema's
// and its heads and names are whole; otherwise (none, an older file, damaged) nothing.
// Its pieces are checked as they are read.
std::optional<MonthCopy> findCopy(db::Connection& connection, const MonthSlice& slice);

// The months (yymm, division 0 or 1) with usage rows but no whole copy in the file, oldest
// first: those imported before there were copies, changed by another writer, or damaged.
std::vector<MonthSlice> monthsWithoutCopy(db::Connection& connection);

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
        UsageRecord r{number(p, 0), number(p, 1), number(p, 2), 0, number(p, 4)};
        if (quantities_)
            r.quantity = quantities_[number(p, RecordLayout::kQuantityField)];
        else
            std::memcpy(&r.quantity, p + offsets_[RecordLayout::kQuantityField], 8);
        return r;
    }
    // Whether the numbers of every record are below the layout's counts (a quantity held in
    // the records is no number).
    bool numbersWithin(const RecordLayout& layout) const
    {
        // The largest of each field, found without a branch a record (a field the layout
        // lacks reads as 0), then compared once. Five variables, not an array: the compiler
        // makes an array one vector whose every step waits on the last, twice as slow.
        std::uint32_t most0 = 0, most1 = 0, most2 = 0, most3 = 0, most4 = 0;
        for (const char *p = bytes_, *end = bytes_ + size_ * recordBytes_; p != end; p += recordBytes_) {
            most0 = std::max(most0, number(p, 0));
            most1 = std::max(most1, number(p, 1));
            most2 = std::max(most2, number(p, 2));
            most3 = std::max(most3, number(p, 3));
            most4 = std::max(most4, number(p, 4));
        }
        const std::uint32_t most[] = {most0, most1, most2, most3, most4};
        for (std::size_t f = 0; f < layout.fields; ++f)
            if (size_ > 0 && most[f] >= layout.counts[f] && !(f == RecordLayout::kQuantityField && !quantities_))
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
    std::size_t offsets_[5] = {};
    std::uint32_t masks_[5] = {};
};

// One piece of a part, read on `reader` (a connection to the same file) into `buffer` (a
// copy in the file; the records are valid while the buffer holds them); nothing when the
// piece is missing or damaged (its checksum, its record count against the head, a number
// out of its list's range), checked whole before any record is used.
std::optional<PieceRecords> readPiece(
    db::Connection& reader, const MonthCopy& copy, Part part, std::int64_t piece, std::string& buffer);

// What a month's rows were when a copy of them was read: per part, in the order of Part, a
// digest of the copy's head, its pieces and its names. The same rows give the same digests
// whether their copy was read from the file or built in memory (in pieces of one size);
// a change to anything the calculator reads of them changes one. For a copy in the file,
// the pieces' checksums it stores are taken, checked as its pieces were read, and the names'
// checksum checked when the copy was found: a few small rows, no record or name read again.
using PartDigests = std::array<std::uint64_t, 3>;
PartDigests copyDigests(db::Connection& connection, const MonthCopy& copy);

// The statements a use of a copy in the file runs, for the calculator's memo.
std::vector<std::string> readingStatements();

} // namespace qorvel::usagecopy
