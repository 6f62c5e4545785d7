// Our own stand-in for the spreadsheet program's "save as CSV UTF-8": reads an .xlsx
// workbook and writes its active sheet as the CSV that the spreadsheet would write.
#pragma once

#include <stdexcept>
#include <string>

namespace qorvel::claimintake {

// The workbook cannot be converted; what() gives the cause (not a zip, not a workbook,
// a missing part, malformed XML, an entry too large, too many rows or columns, ...).
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file format number of "CSV UTF-8", the only one supported.
inline constexpr int kCsvUtf8Format = 62;

// Writes the active sheet of excelFile to outFile: UTF-8 with a byte-order mark, one line
// per row from the first row to the last used one, CR LF between lines, every row padded
// to the last used column, fields quoted when they hold a comma, a double quote, CR or LF
// (quotes doubled), cells as the spreadsheet displays them. Throws ConvertError.
void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format);

} // namespace qorvel::claimintake
