// Results as workbooks: each sheet a heading (what it is, the month, the conditions) above
// one or more tables, numbers written as numbers with the number formats a spreadsheet
// shows them in (thousands separators, percentages, a rise's sign), texts as texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/core/gridtext.h"

namespace qorvel::xlsx {

struct BookSheet {
    std::string name;             // the sheet's tab: at most 31 characters, none of []:*?/\ .
    GridRows heading;             // lines of texts above the tables
    std::vector<TextGrid> tables; // one under the other, a blank line between
};

// How a cell's text goes into a workbook. A right-aligned column holds figures: a text
// that reads as a number ("1,234", "-3", "12.25", "1e+20", "66.7%", "+1.2") is written as
// that number, in a format that shows it as the text did (a percentage as its hundredth
// with "%"; a text that opens with "+" keeps its sign). Everything else (codes, names,
// months, a figure that is no number such as "" or "∞") is a text: "0012" stays "0012".
struct BookCell {
    enum class Kind { Text, Number, Percent, SignedNumber };
    Kind kind = Kind::Text;
    double number = 0; // the value written; a percentage's is its hundredth
    int decimals = 0;  // the decimals the text showed
};
BookCell bookCell(std::string_view text, Align align);

// The number format of a cell kind with that many decimals: "#,##0", "#,##0.0", "0.0%",
// "+0.0;-0.0;0.0"; empty for a text.
std::string numberFormat(const BookCell& cell);

// Writes the sheets as one workbook at path, whole or not at all. Throws
// text::OutputError naming the file when it cannot be written.
void writeBook(const std::string& path, const std::vector<BookSheet>& sheets);

} // namespace qorvel::xlsx
