// The field rule shared by the tab-separated claims files and the comma-separated lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::text {

// Splits one line into fields at every separator (tab or comma):
// - a line with no text has no fields; a separator at the end adds one empty field;
// - a field that begins with a double quote is quoted: it ends at the next double quote
//   that is not doubled, a doubled quote inside stands for one, the separator is an
//   ordinary character inside, and an unclosed quote runs to the end of the line;
//   characters after the closing quote up to the next separator form a field of their own;
// - nothing else is special: blanks are never trimmed here.
// The views point into the line, or into the splitter's own buffer for a quoted field with
// a doubled quote, and stay valid until the next split() (and while the line lives).
class FieldSplitter {
public:
    const std::vector<std::string_view>& split(std::string_view line, char separator);

private:
    std::vector<std::string_view> fields_;
    std::string unquoted_;
};

inline constexpr char kTab = '\t';
inline constexpr char kComma = ',';

// The cells of a line of a file a user made (a settings file, a names file): each field cut
// by the binding rule (characters below U+0021 at its end) and read as a spreadsheet wrote
// it (the apostrophe that keeps a cell text taken off). Views into the fields.
std::vector<std::string_view> userFileCells(const std::vector<std::string_view>& fields);

// Whether a line's fields, split by one separator, are the cells the file expects (its
// title line, or a first row of the right shape).
using ExpectedCells = std::function<bool(const std::vector<std::string_view>& fields)>;

// The separator of a CSV or TSV file a user made (a settings file, a names file), from its
// first line that holds text (a title line or a first row), judged on the line's cells as a
// whole, so that a tab or a comma inside a quoted or text cell does not decide it: the
// separator by which the line splits into the cells the file expects; when both or neither
// do, the one that splits it into more fields, the comma when as many. None for a line
// without text (blanks, quotes and separators only): the next line decides.
std::optional<char> separatorOf(std::string_view line, const ExpectedCells& expected);

} // namespace qorvel::text
