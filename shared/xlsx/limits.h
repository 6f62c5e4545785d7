// What the workbook converter refuses, and when: its error and its limits, which every unit
// of the converter shares (xlsxcsv.h, the converter's face, gives them to its callers).
#pragma once

#include <cstdint>
#include <stdexcept>

namespace qorvel::claimintake {

// The workbook cannot be converted; what() gives the cause (not a zip, not a workbook,
// a missing part, malformed XML, an entry too large, too many rows or columns, a token or
// a cell text longer than its limit, ...).
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// Refusal limits. The defaults suit real workbooks; tests and fuzzers lower them.
// With them, what a conversion holds in memory is bounded whatever the workbook asks for:
// the shared strings (at most their part's size: text, or four bytes for each string),
// and a few megabytes besides. A ministry list's shared strings take about 1.2 MB.
struct ConvertLimits {
    std::uint64_t sheetBytes = 1ull << 30;          // the inflated worksheet part
    std::uint64_t sharedStringsBytes = 64ull << 20; // the inflated shared strings part
    std::uint64_t otherPartBytes = 64ull << 20;     // workbook, relationships, styles
    std::uint64_t csvBytes = 1ull << 30;            // the CSV written
    // One XML token of a part: a tag with its attributes, a comment, a declaration.
    std::uint64_t tokenBytes = 1ull << 20;
    // The text of one cell, as its part holds it: a cell shows at most 32,767 characters,
    // which take fewer bytes even when every one is written as a 7-byte _xHHHH_ escape.
    std::uint64_t cellTextBytes = 256ull << 10;
};

} // namespace detail

} // namespace qorvel::claimintake
