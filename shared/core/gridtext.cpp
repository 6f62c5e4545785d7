/*
 * Turns rows of cell texts into delimited text, JSON strings and aligned terminal tables, working
 * on the arguments alone. The tab and CSV writers go through delimitedText, which for a
 * spreadsheet marks a cell with spreadsheetCell before appendDelimitedField quotes it.
 * terminalTable takes the grid's lines, makes the cells visible with visibleText, measures them
 * with terminalWidth, and only then pads and writes them.
 */
#include "shared/core/gridtext.h"

#include <algorithm>

#include "shared/core/utf8.h"

namespace qorvel {

// The titles are the first line even when the grid has no rows; terminalTable leaves them out by
// starting at index 1.
GridRows TextGrid::lines() const
{
    GridRows all;
    all.reserve(rows.size() + 1);
    GridRow titles;
    for (const GridColumn& column : columns)
        titles.push_back(column.title);
    all.push_back(std::move(titles));
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
}

void appendDelimitedField(std::string& out, std::string_view field, char separator)
{
    const char special[] = {separator, '"', '\r', '\n'};
    if (field.find_first_of(std::string_view(special, sizeof special)) == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

namespace {

bool isFormulaLead(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// A number as the grids write one: a sign, digits grouped by commas, decimals, a percent
// sign. A spreadsheet reads it as the number it is, never as a formula.
bool isPlainNumber(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    // A comma counts only after a first digit. "-1,234" is read to its end and passes; "-5+A1"
    // stops at the second sign and "-∞" has no digit, so both are refused and spreadsheetCell
    // marks them.
    const std::size_t digitsFrom = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || (text[i] == ',' && i > digitsFrom)))
        ++i;
    if (i == digitsFrom)
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t decimalsFrom = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == decimalsFrom)
            return false;
    }
    if (i < text.size() && text[i] == '%')
        ++i;
    return i == text.size();
}

// Whether the apostrophe that opens text would be taken for the mark of a kept text.
bool opensWithMark(std::string_view text)
{
    return text.size() > 1 && text[0] == '\'' && (isFormulaLead(text[1]) || text[1] == '\'');
}

} // namespace

// The text =A1 is written as '=A1, and the text '=A1 as ''=A1; taking one apostrophe off gives
// each back, so the two cannot be confused.
std::string spreadsheetCell(std::string_view text)
{
    const bool formulaLike = !text.empty() && isFormulaLead(text[0]) && !isPlainNumber(text);
    if (formulaLike || opensWithMark(text))
        return "'" + std::string(text);
    return std::string(text);
}

std::string_view cellFromSpreadsheet(std::string_view cell)
{
    return opensWithMark(cell) ? cell.substr(1) : cell;
}

std::string delimitedText(const GridRows& rows, char separator, std::string_view lineEnd, Reader reader)
{
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0)
                out += separator;
            // Marked first, quoted second: with a comma as separator, =A,B becomes "'=A,B", the
            // apostrophe inside the quotes.
            if (reader == Reader::Spreadsheet)
                appendDelimitedField(out, spreadsheetCell(row[i]), separator);
            else
                appendDelimitedField(out, row[i], separator);
        }
        out += lineEnd;
    }
    return out;
}

GridRows withHeading(const GridRow& heading, const GridRows& rows)
{
    GridRows lines{heading, {}};
    lines.insert(lines.end(), rows.begin(), rows.end());
    return lines;
}

std::string tabText(const GridRows& rows)
{
    return delimitedText(rows, '\t', "\n", Reader::Spreadsheet);
}

std::string csvText(const GridRows& rows)
{
    return delimitedText(rows, ',', "\n", Reader::Program);
}

std::string csvFileBytes(const GridRows& rows)
{
    return "\xEF\xBB\xBF" + delimitedText(rows, ',', "\r\n", Reader::Spreadsheet);
}

namespace {

bool hidesOrReorders(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E)
           || (cp >= 0x2066 && cp <= 0x2069);
}

} // namespace

std::string visibleText(std::string_view text, Breaks breaks)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, length] = utf8CodePointAt(text, i);
        const bool kept = breaks == Breaks::Kept && (cp == '\n' || cp == '\t');
        if (!kept && (cp < 0x20 || cp == 0x7F)) {
            out += "\\x";
            // The code points that come here are below 0x80, so two hex digits are enough: 0x1B
            // gives 1 and B.
            out += kHex[cp >> 4];
            out += kHex[cp & 0xF];
        } else if ((cp >= 0x80 && cp <= 0x9F && length == 2) || hidesOrReorders(cp)) {
            // A C1 control counts only at length 2, its proper length in UTF-8. What comes here
            // fits four hex digits: U+202E is written through the shifts 12, 8, 4 and 0 as 2, 0,
            // 2, E.
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(cp >> shift) & 0xF];
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string jsonString(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        // Unsigned, so that where char is signed the bytes of UTF-8 characters are not taken for
        // values below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::size_t terminalWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The first byte alone gives the length, so the text must be UTF-8 and i must stand at the
        // start of a character. A character cut off at the end can carry i past the text, which
        // ends the loop.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 3 && i + 2 < text.size()) {
            // The half-width forms from U+FF61 (katakana, then Hangul) are EF BD A1 to EF BE BF.
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            const bool halfWidth = lead == 0xEF && ((b1 == 0xBD && b2 >= 0xA1) || b1 == 0xBE);
            width += halfWidth ? 1 : 2;
        } else {
            width += length <= 2 ? 1 : 2;
        }
        i += length;
    }
    return width;
}

namespace {

void appendPlaced(std::string& out, std::string_view text, std::size_t width, Align align)
{
    const std::size_t used = terminalWidth(text);
    // A text wider than the column gets no blanks, where a plain unsigned difference would wrap
    // round, and it is not cut. When centred, an odd blank goes to the right: width 7 and a text
    // of 4 leave 3, one before and two after.
    const std::size_t room = used < width ? width - used : 0;
    const std::size_t before = align == Align::Right ? room : align == Align::Center ? room / 2 : 0;
    out.append(before, ' ');
    out += text;
    out.append(room - before, ' ');
}

} // namespace

std::string terminalTable(const TextGrid& grid, Titles titles)
{
    std::vector<std::size_t> widths(grid.columns.size(), 0);
    auto measure = [&](const GridRow& line) {
        for (std::size_t c = 0; c < line.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], terminalWidth(line[c]));
    };
    std::string out;
    auto write = [&](const GridRow& line, bool isTitle) {
        std::string text;
        for (std::size_t c = 0; c < line.size() && c < widths.size(); ++c) {
            if (c > 0)
                text += "  ";
            appendPlaced(text, line[c], widths[c], isTitle ? Align::Center : grid.columns[c].align);
        }
        // For a line of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole
        // text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out += text;
        out += '\n';
    };
    GridRows all = grid.lines();
    // Escaped before measuring, as an escape is wider than its character: ESC takes four columns
    // as \x1B. Line breaks are escaped too, so each row stays on one line.
    for (GridRow& line : all)
        for (std::string& cell : line)
            cell = visibleText(cell);
    // Titles that are omitted are not measured either, so they widen no column.
    for (std::size_t i = titles == Titles::Shown ? 0 : 1; i < all.size(); ++i)
        measure(all[i]);
    for (std::size_t i = titles == Titles::Shown ? 0 : 1; i < all.size(); ++i)
        write(all[i], i == 0);
    return out;
}

} // namespace qorvel
