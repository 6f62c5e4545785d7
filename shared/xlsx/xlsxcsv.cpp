// The workbook converter: libzip opens the container, expat streams each XML part, and
// the active sheet's rows are collected as CSV text, then written in one pass with the
// padding that the last used column asks for.
//
// What is shown for a cell:
// - shared and inline strings as they stand (rich-text runs joined, phonetic runs
//   skipped, _xHHHH_ escapes decoded), formula strings and error texts as cached;
// - booleans as TRUE/FALSE;
// - numbers through the number format of the cell's style (numberformat.h).
// A cell counts as used when it holds a value; cells that carry only a style do not
// widen or lengthen the CSV.
//
// The units, from the bottom up: limits (ConvertError, ConvertLimits), partvalues (the
// refusal, values as parts write them), xmlfeed (expat), archive (the zip entries),
// workbookparts (which part is the active sheet), sharedstrings, styles with
// numberformat, csvwriter, sheetreader.
#include "shared/xlsx/xlsxcsv.h"

#include <exception>
#include <optional>
#include <string>

#include "shared/core/causes.h"
#include "shared/core/outputfile.h"
#include "shared/xlsx/archive.h"
#include "shared/xlsx/partvalues.h"
#include "shared/xlsx/sharedstrings.h"
#include "shared/xlsx/sheetreader.h"
#include "shared/xlsx/styles.h"
#include "shared/xlsx/workbookparts.h"
#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake {

namespace detail {

using causes::Cause;

std::string convertParts(std::string_view sheetXml, std::string_view sharedStringsXml, std::string_view stylesXml,
    bool date1904, const ConvertLimits& limits)
{
    if (sheetXml.size() > limits.sheetBytes)
        fail(causes::text(Cause::SheetPartTooLarge, {std::to_string(limits.sheetBytes)}));
    SharedStrings strings(limits.cellTextBytes);
    if (!sharedStringsXml.empty())
        parseXml("shared strings", sharedStringsXml, limits.tokenBytes, strings);
    Styles styles;
    if (!stylesXml.empty())
        parseXml("styles", stylesXml, limits.tokenBytes, styles);
    std::string csv;
    writeSheetCsv([&](XmlHandler& sheet) { parseXml("sheet", sheetXml, limits.tokenBytes, sheet); }, strings,
        styles.formats(), date1904, limits, [&](std::string_view chunk) { csv += chunk; });
    return csv;
}

void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format, const ConvertLimits& limits)
{
    if (format != kCsvUtf8Format)
        throw ConvertError(
            causes::text(Cause::UnknownCsvFormat, {excelFile, std::to_string(format), std::to_string(kCsvUtf8Format)}));
    try {
        Zip zip(excelFile, limits.tokenBytes);
        Parts parts = locateParts(zip, limits);
        SharedStrings strings(limits.cellTextBytes);
        if (!parts.sharedStrings.empty())
            zip.parse(parts.sharedStrings, limits.sharedStringsBytes, strings);
        Styles styles;
        if (!parts.styles.empty())
            zip.parse(parts.styles, limits.otherPartBytes, styles);
        // Written beside outFile and renamed onto it once complete (text::OutputFile).
        std::optional<text::OutputFile> out;
        writeSheetCsv([&](XmlHandler& sheet) { zip.parse(parts.sheet, limits.sheetBytes, sheet); }, strings,
            styles.formats(), parts.date1904, limits,
            [&](std::string_view chunk) {
                if (!out)
                    out.emplace(outFile); // once the sheet has been measured
                out->write(chunk);
            });
        if (!out)
            out.emplace(outFile);
        out->commit();
    } catch (const std::exception& e) {
        throw ConvertError(causes::text(Cause::CannotConvert, {excelFile, causes::exceptionText(e)}));
    }
}

} // namespace detail

void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format)
{
    detail::ConvertExcelFile(excelFile, outFile, format, detail::ConvertLimits{});
}

} // namespace qorvel::claimintake
