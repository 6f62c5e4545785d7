// The worksheet, read twice: once to find how far its used cells reach, which every line
// is padded to, then to write the CSV as the rows stream by. Nothing grows with the sheet:
// a cell's text is written where the cell stands, straight from the shared strings.
#pragma once

#include <functional>

#include "shared/xlsx/csvwriter.h"
#include "shared/xlsx/limits.h"
#include "shared/xlsx/sharedstrings.h"
#include "shared/xlsx/styles.h"
#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake::detail {

// The CSV of a sheet, given a way to stream the sheet's part through a handler: every line
// from row 1 to the last used row, padded to the last used column, each ended by CR LF --
// the last line too, as the spreadsheet's CSV save ends its file with a line break. A
// sheet without values gives the mark alone.
void writeSheetCsv(const std::function<void(XmlHandler&)>& parseSheet, const SharedStrings& strings,
    const NumberFormats& formats, bool date1904, const detail::ConvertLimits& limits, const CsvWriter::Sink& sink);

} // namespace qorvel::claimintake::detail
