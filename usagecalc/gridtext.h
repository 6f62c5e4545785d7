// The text of a grid taken out of a window: tab-separated for the clipboard (it pastes
// into a spreadsheet cell by cell) and comma-separated for a CSV file. One rule for both:
// a field is quoted when it holds the separator, a double quote, CR or LF, and a quote
// inside a quoted field is doubled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorvel::usagecalc {

using GridRows = std::vector<std::vector<std::string>>;

// The rows joined: fields by separator, each line ended by lineEnd (the last one too).
std::string delimitedText(const GridRows& rows, char separator, std::string_view lineEnd);

// The clipboard text: tab-separated, lines ended by LF.
std::string tabText(const GridRows& rows);

// The bytes of a CSV file: the UTF-8 byte-order mark, then comma-separated lines ended by
// CR LF.
std::string csvFileBytes(const GridRows& rows);

} // namespace qorvel::usagecalc
