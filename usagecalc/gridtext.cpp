/*
 * Builds the text in one string, cell by cell through appendField, so the clipboard and CSV forms
 * differ only in separator, line end and leading mark.
 */
#include "gridtext.h"

namespace qorvel::usagecalc {

namespace {

void appendField(std::string& out, std::string_view field, char separator)
{
    const bool quoted = field.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string_view::npos;
    if (!quoted) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        // The field a"b comes out as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

} // namespace

std::string delimitedText(const GridRows& rows, char separator, std::string_view lineEnd)
{
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Empty cells keep their column: a, empty, b gives a,,b with a comma.
            if (i > 0)
                out += separator;
            appendField(out, row[i], separator);
        }
        out += lineEnd;
    }
    return out;
}

std::string tabText(const GridRows& rows)
{
    return delimitedText(rows, '\t', "\n");
}

std::string csvFileBytes(const GridRows& rows)
{
    return "\xEF\xBB\xBF" + delimitedText(rows, ',', "\r\n");
}

} // namespace qorvel::usagecalc
