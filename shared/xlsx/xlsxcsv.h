// Our own stand-in for the spreadsheet program's "save as CSV UTF-8": reads an .xlsx
// workbook and writes its active sheet as the CSV that the spreadsheet would write.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::claimintake {

// The workbook cannot be converted; what() gives the cause (not a zip, not a workbook,
// a missing part, malformed XML, an entry too large, too many rows or columns, a token or
// a cell text longer than its limit, ...).
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file format number of "CSV UTF-8", the only one supported.
inline constexpr int kCsvUtf8Format = 62;

// Writes the active sheet of excelFile to outFile: UTF-8 with a byte-order mark, one line
// per row from the first row to the last used one, CR LF after every line (the last one
// included, as the spreadsheet's CSV save does), every row padded
// to the last used column, fields quoted when they hold a comma, a double quote, CR or LF
// (quotes doubled), cells as the spreadsheet displays them. Throws ConvertError.
// outFile is written only when the conversion succeeds (a file of its own beside it, made
// exclusively and readable by the user alone, is renamed into place); on failure an
// existing outFile is left as it was. Memory and time stay bounded (ConvertLimits): the
// sheet is read twice, to measure it and to write the CSV as it streams by.
void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format);

// The converter's inner parts, for tests and fuzzing.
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

void ConvertExcelFile(
    const std::string& excelFile, const std::string& outFile, int format, const ConvertLimits& limits);

// The CSV (byte-order mark included) of a worksheet given as XML parts in memory; an
// empty sharedStrings or styles text stands for a missing part. Throws ConvertError.
std::string convertParts(std::string_view sheetXml, std::string_view sharedStringsXml, std::string_view stylesXml,
    bool date1904 = false, const ConvertLimits& limits = {});

} // namespace detail

} // namespace qorvel::claimintake
