// The field rule shared by the tab-separated claims files and the comma-separated lists.
#pragma once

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

} // namespace qorvel::text
