/*
 * Turns sheets of text grids into one workbook file. writeBook has a BookWriter build the workbook
 * in a scratch folder, then reads the finished file back and hands its bytes to writeFileWhole for
 * the target, so the library itself never opens the target. For each table cell, bookCell decides
 * between text and number, and numberFormat gives the code under which the writer shares one
 * library format across all sheets. The library produces the file when the book is closed, so
 * close() has to come before the reading.
 */
#include "shared/xlsx/resultbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include "shared/core/outputfile.h"

namespace qorvel::xlsx {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits grouped by commas in threes ("1,234,567") or not at all; the commas taken out.
bool readWholePart(std::string_view digits, std::string& plain)
{
    if (digits.empty() || !isDigit(digits.front()))
        return false;
    const bool grouped = digits.find(',') != std::string_view::npos;
    std::size_t sinceComma = 0;
    bool firstGroup = true;
    for (char c : digits) {
        if (c == ',') {
            // The first group may have one to three digits, later ones exactly three: "1234,567"
            // stops here with four digits before its comma.
            if (sinceComma == 0 || sinceComma > 3 || (!firstGroup && sinceComma != 3))
                return false;
            firstGroup = false;
            sinceComma = 0;
            continue;
        }
        if (!isDigit(c))
            return false;
        plain += c;
        ++sinceComma;
    }
    // The last group has no comma after it to check it, so "12,34" is refused here with sinceComma
    // at 2. Without commas any length passes.
    return !grouped || sinceComma == 3;
}

// The format a spreadsheet shows: "#,##0" with the decimals, as a percentage or signed.
std::string decimalsPart(int decimals)
{
    return decimals > 0 ? "." + std::string(static_cast<std::size_t>(decimals), '0') : "";
}

// The libraries' error as the cause of a failed save.
[[noreturn]] void fail(const std::string& path, const std::string& cause)
{
    throw text::OutputError(path + ": " + cause);
}

// A column wide enough for its widest text: a terminal's columns are a spreadsheet's
// character widths closely enough (a kanji takes two).
double columnWidth(std::size_t widestText)
{
    // Two characters of margin, then the bounds: a widest text of 3 gives 8, one of 20 gives 22,
    // one of 58 or more gives 60.
    return std::clamp(static_cast<double>(widestText) + 2, 8.0, 60.0);
}

// A folder of the system's temporary folder, removed with the object: the library writes
// the workbook there, by name, before it is copied whole onto its target.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorvel-book-XXXXXX").string();
        // mkdtemp creates the folder and puts its real name over the X's in place, which is why
        // pattern is the path afterwards.
        if (!mkdtemp(pattern.data()))
            throw text::OutputError(pattern + ": " + std::generic_category().message(errno));
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        // The overload with an error code does not throw for a folder that cannot be removed, as a
        // destructor must not.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class BookWriter {
public:
    explicit BookWriter(const std::string& file) : file_(file)
    {
        lxw_workbook_options options{};
        book_ = workbook_new_opt(file.c_str(), &options);
        // A throw from here skips the destructor, which is fine as there is no book to close yet.
        if (!book_)
            fail(file, "ワークブックを作れません");
        // Formats belong to the workbook and are freed with it; the pointers kept here are valid
        // until it is closed.
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
        title_ = workbook_add_format(book_);
        format_set_bold(title_);
        format_set_bottom(title_, LXW_BORDER_THIN);
        format_set_align(title_, LXW_ALIGN_CENTER);
    }
    ~BookWriter()
    {
        if (book_)
            workbook_close(book_); // only on an error: what it wrote is thrown away with its folder
    }

    void addSheet(const BookSheet& sheet)
    {
        lxw_worksheet* ws = workbook_add_worksheet(book_, sheet.name.c_str());
        if (!ws)
            fail(file_, "シート名が使えません: " + sheet.name);
        // Tables stacked on one sheet share its columns, so the widest text is gathered over all
        // of them. Heading lines are left out: a long line of conditions does not stretch the
        // first column.
        std::vector<std::size_t> widths;
        auto widen = [&](std::size_t column, std::string_view text) {
            if (widths.size() <= column)
                widths.resize(column + 1, 0);
            widths[column] = std::max(widths[column], terminalWidth(text));
        };
        lxw_row_t row = 0;
        for (const GridRow& line : sheet.heading) {
            // Bold is for the sheet's first heading line; the others have no format.
            for (std::size_t c = 0; c < line.size(); ++c)
                writeText(ws, row, static_cast<lxw_col_t>(c), line[c], row == 0 ? bold_ : nullptr);
            ++row;
        }
        for (const TextGrid& table : sheet.tables) {
            // On a sheet without a heading the first table starts in the top row, with no blank
            // line.
            if (row > 0)
                ++row; // a blank line above each table
            const bool titled = std::any_of(table.columns.begin(), table.columns.end(),
                [](const GridColumn& column) { return !column.title.empty(); });
            // A table whose titles are all empty gets no title row, rather than an empty bordered
            // one.
            if (titled) {
                for (std::size_t c = 0; c < table.columns.size(); ++c) {
                    writeText(ws, row, static_cast<lxw_col_t>(c), table.columns[c].title, title_);
                    widen(c, table.columns[c].title);
                }
                ++row;
            }
            for (const GridRow& cells : table.rows) {
                // Cells past the table's columns are dropped, as they have no alignment to be read
                // by; a short row leaves its last columns empty.
                for (std::size_t c = 0; c < cells.size() && c < table.columns.size(); ++c) {
                    writeCell(ws, row, static_cast<lxw_col_t>(c), cells[c], table.columns[c].align);
                    widen(c, cells[c]);
                }
                ++row;
            }
        }
        for (std::size_t c = 0; c < widths.size(); ++c)
            worksheet_set_column(
                ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), columnWidth(widths[c]), nullptr);
    }

    void close()
    {
        // The library frees the workbook even when closing fails, so book_ is cleared before the
        // error is checked. Otherwise the throw would lead the destructor to close it a second
        // time.
        const lxw_error error = workbook_close(book_);
        book_ = nullptr;
        if (error != LXW_NO_ERROR)
            fail(file_, lxw_strerror(error));
    }

private:
    // Every text goes in through here. A workbook's text carries control characters as
    // "_xHHHH_" escapes, which the library writes for them; a text that holds such a
    // sequence itself keeps it by escaping its "_" as "_x005F_", which the library leaves
    // to its caller: without it a spreadsheet shows "_x0041_" as "A".
    void writeText(lxw_worksheet* ws, lxw_row_t row, lxw_col_t column, const std::string& text, lxw_format* format)
    {
        std::string kept;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Inserting "_x005F" before the underscore that is then copied turns "_x0041_" into
            // "_x005F_x0041_". The casts matter because bytes of UTF-8 text can be negative as
            // char, which isxdigit does not accept.
            if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_'
                && std::isxdigit(static_cast<unsigned char>(text[i + 2]))
                && std::isxdigit(static_cast<unsigned char>(text[i + 3]))
                && std::isxdigit(static_cast<unsigned char>(text[i + 4]))
                && std::isxdigit(static_cast<unsigned char>(text[i + 5])))
                kept += "_x005F";
            kept += text[i];
        }
        check(worksheet_write_string(ws, row, column, kept.c_str(), format));
    }

    void writeCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t column, const std::string& text, Align align)
    {
        const BookCell cell = bookCell(text, align);
        if (cell.kind == BookCell::Kind::Text) {
            // An empty text leaves the cell unwritten.
            if (!text.empty())
                writeText(ws, row, column, text, nullptr);
            return;
        }
        check(worksheet_write_number(ws, row, column, cell.number, formatOf(cell)));
    }

    lxw_format* formatOf(const BookCell& cell)
    {
        const std::string code = numberFormat(cell);
        // One format per code, made at its first use: a thousand cells showing "#,##0.0" share
        // one. The null put in by try_emplace is replaced before anyone reads it.
        auto [it, added] = formats_.try_emplace(code, nullptr);
        if (added) {
            it->second = workbook_add_format(book_);
            format_set_num_format(it->second, code.c_str());
        }
        return it->second;
    }

    void check(lxw_error error)
    {
        if (error != LXW_NO_ERROR)
            fail(file_, lxw_strerror(error));
    }

    std::string file_;
    lxw_workbook* book_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* title_ = nullptr;
    std::map<std::string, lxw_format*> formats_;
};

} // namespace

// Each early return hands back the default cell, a text, so a figure that fails at any step is
// written as it stands. "-1,234.5%" gives plain "-1234.5", decimals 1 and the number -12.345,
// which "0.0%" shows as -1234.5%.
BookCell bookCell(std::string_view text, Align align)
{
    BookCell cell;
    if (align != Align::Right || text.empty())
        return cell;
    std::string_view rest = text;
    const bool percent = rest.back() == '%';
    if (percent)
        rest.remove_suffix(1);
    std::string plain;
    bool plus = false;
    // from_chars takes a leading minus but no plus, so only the minus goes into plain.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        plus = rest.front() == '+';
        if (!plus)
            plain += '-';
        rest.remove_prefix(1);
    }
    const std::size_t exponentAt = rest.find_first_of("eE");
    const std::string_view exponent =
        exponentAt == std::string_view::npos ? std::string_view() : rest.substr(exponentAt);
    // With no exponent exponentAt is npos, and substr keeps the whole rest.
    rest = rest.substr(0, exponentAt);
    const std::size_t point = rest.find('.');
    if (!readWholePart(rest.substr(0, point), plain))
        return cell;
    int decimals = 0;
    if (point != std::string_view::npos) {
        const std::string_view fraction = rest.substr(point + 1);
        if (fraction.empty() || !std::all_of(fraction.begin(), fraction.end(), isDigit))
            return cell;
        plain += '.';
        plain += fraction;
        // The cap limits the decimals displayed; plain keeps every digit for the value.
        decimals = static_cast<int>(std::min<std::size_t>(fraction.size(), 10));
    }
    plain += exponent;
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // The exponent is checked only here: "1e" stops before the "e" and stays a text, as does
    // "1e999", which is out of a double's range.
    if (error != std::errc() || end != plain.data() + plain.size())
        return cell;
    cell.kind = percent ? BookCell::Kind::Percent : plus ? BookCell::Kind::SignedNumber : BookCell::Kind::Number;
    cell.number = percent ? value / 100 : value;
    // With an exponent the digits after the point do not tell the value's decimals, so two are
    // shown: "1.5e+3" appears as 1,500.00.
    cell.decimals = exponent.empty() ? decimals : 2;
    return cell;
}

std::string numberFormat(const BookCell& cell)
{
    const std::string decimals = decimalsPart(cell.decimals);
    switch (cell.kind) {
    case BookCell::Kind::Text: return {};
    case BookCell::Kind::Number: return "#,##0" + decimals;
    case BookCell::Kind::Percent: return "0" + decimals + "%";
    // The sections are positive, negative and zero, so a zero shows no sign.
    case BookCell::Kind::SignedNumber: return "+#,##0" + decimals + ";-#,##0" + decimals + ";0" + decimals;
    }
    return {};
}

void writeBook(const std::string& path, const std::vector<BookSheet>& sheets)
{
    const ScratchFolder scratch;
    const std::string file = (scratch.path() / "book.xlsx").string();
    {
        // The inner block ends the writer's life before the file is read; scratch, declared
        // outside it, keeps the folder until the bytes are on their way to the target.
        BookWriter writer(file);
        for (const BookSheet& sheet : sheets)
            writer.addSheet(sheet);
        writer.close();
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in)
        fail(path, "書き出したワークブックを読めません");
    text::writeFileWhole(path, bytes.str());
}

} // namespace qorvel::xlsx
