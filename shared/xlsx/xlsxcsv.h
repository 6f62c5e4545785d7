// Our own stand-in for the spreadsheet program's "save as CSV UTF-8": reads an .xlsx
// workbook and writes its active sheet as the CSV that the spreadsheet would write.
#pragma once

#include <string>
#include <string_view>

#include "shared/xlsx/limits.h"

namespace qorvel::claimintake {

// The file format number of "CSV UTF-8", the only one supported.
inline constexpr int kCsvUtf8Format = 62;

// Writes the active sheet of excelFile to outFile: UTF-8 with a byte-order mark, one line
// per row from the first row to the last used one, CR LF after every line (the last one
// included, as the spreadsheet's CSV save does), every row padded
// to the last used column, fields quoted when they hold a comma, a double quote, CR or LF
// (quotes doubled), cells as the spreadsheet displays them. Throws ConvertError.
// outFile is written only when the conversion succeeds (a file of its own beside it, made
// exclusively with the permissions of the file it replaces, is renamed into place: the
// import's private temporary CSV stays the user's alone); on failure an
// existing outFile is left as it was. Memory and time stay bounded (ConvertLimits): the
// sheet is read twice, to measure it and to write the CSV as it streams by.
void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format);

// The converter's inner parts, for tests and fuzzing.
namespace detail {

void ConvertExcelFile(
    const std::string& excelFile, const std::string& outFile, int format, const ConvertLimits& limits);

// The CSV (byte-order mark included) of a worksheet given as XML parts in memory; an
// empty sharedStrings or styles text stands for a missing part. Throws ConvertError.
std::string convertParts(std::string_view sheetXml, std::string_view sharedStringsXml, std::string_view stylesXml,
    bool date1904 = false, const ConvertLimits& limits = {});

} // namespace detail

} // namespace qorvel::claimintake
