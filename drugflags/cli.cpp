#include "cli.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "db.h"
#include "format.h"
#include "masterlogic.h"

namespace qorvel::drugflags {

namespace {

// A coefficient: the shortest text that reads back as the same double, with ".0" on whole
// numbers so that 1 reads as 1.0, as the list holds it; an infinity as "∞" (null in JSON).
std::string numberText(double value)
{
    std::string text = shortestNumber(value);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

void writeJsonString(std::ostream& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out << '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (u < 0x20) {
            out << "\\u00" << kHex[u >> 4] << kHex[u & 0xf];
        } else {
            out << c; // UTF-8 passes through unchanged
        }
    }
    out << '"';
}

void writeJson(std::ostream& out, const std::vector<DrugRow>& rows)
{
    out << '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DrugRow& row = rows[i];
        if (i > 0)
            out << ',';
        out << "{\"yjcode\":";
        writeJsonString(out, row.yjcode);
        out << ",\"yakcode\":";
        writeJsonString(out, row.yakcode);
        out << ",\"name\":";
        writeJsonString(out, row.name);
        out << ",\"keisu\":" << jsonNumber(row.keisu, numberText(row.keisu)) << ",\"jyogaiflg\":";
        writeJsonString(out, row.jyogaiflg);
        out << '}';
    }
    out << "]\n";
}

void writeCsvField(std::ostream& out, std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out << text;
        return;
    }
    out << '"';
    for (char c : text) {
        if (c == '"')
            out << '"';
        out << c;
    }
    out << '"';
}

// CSV: one heading line of field names, then the values as listed.
void writeCsv(std::ostream& out, const std::vector<DrugRow>& rows)
{
    out << "yjcode,yakcode,name,keisu,jyogaiflg\n";
    for (const DrugRow& row : rows) {
        writeCsvField(out, row.yjcode);
        out << ',';
        writeCsvField(out, row.yakcode);
        out << ',';
        writeCsvField(out, row.name);
        out << ',' << numberText(row.keisu) << ',';
        writeCsvField(out, row.jyogaiflg);
        out << '\n';
    }
}

// Columns a text takes on a terminal: one for ASCII and half-width katakana, two for the
// other characters (a close enough rule for codes and Japanese drug names).
std::size_t displayWidth(std::string_view text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (lead < 0x80) {
            width += 1;
        } else if (length == 3 && i + 2 < text.size()) {
            // U+FF61..U+FF9F are EF BD A1..EF BE 9F.
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            const bool halfWidth = lead == 0xEF && ((b1 == 0xBD && b2 >= 0xA1) || b1 == 0xBE);
            width += halfWidth ? 1 : 2;
        } else {
            width += length == 2 ? 1 : 2;
        }
        i += length;
    }
    return width;
}

// Table: the grid's titles and the flag through the display rule, as the window shows them.
void writeTable(std::ostream& out, const std::vector<DrugRow>& rows)
{
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"YJコード", "薬価基準医薬品コード", "名称", "係数", "除外"});
    for (const DrugRow& row : rows)
        cells.push_back(
            {row.yjcode, row.yakcode, row.name, numberText(row.keisu), std::string(flagDisplayText(row.jyogaiflg))});
    std::vector<std::size_t> widths(5, 0);
    for (const auto& line : cells)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], displayWidth(line[c]));
    for (const auto& line : cells) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::size_t pad = widths[c] - displayWidth(line[c]);
            if (c == 3) // the coefficient is right-aligned, as in the grid
                out << std::string(pad, ' ') << line[c];
            else if (c + 1 < line.size())
                out << line[c] << std::string(pad, ' ');
            else
                out << line[c];
            if (c + 1 < line.size())
                out << "  ";
        }
        out << '\n';
    }
}

int runSearch(const std::string& text, const std::string& format, std::ostream& out, std::ostream& err)
{
    std::vector<DrugRow> rows;
    try {
        db::Connection connection;
        rows = search(connection, text);
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 2;
    }
    if (format == "json")
        writeJson(out, rows);
    else if (format == "csv")
        writeCsv(out, rows);
    else
        writeTable(out, rows);
    return 0;
}

int runSet(const std::vector<std::string>& args, std::ostream& err)
{
    const std::string& yjcode = args[0];
    const Coefficient keisu = parseCoefficient(args[1]);
    if (!keisu.ok()) {
        err << keisu.error << '\n';
        return 1;
    }
    db::Connection connection;
    const SaveResult result = saveListedRow(connection, yjcode, *keisu.value, args[2]);
    if (result.saved())
        return 0;
    err << result.cause << '\n';
    return 1;
}

} // namespace

int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{
        "マスタ設定: search the latest drug list, or save one drug's coefficient and exclusion flag", "drugflags"};
    std::string text;
    std::string format = "table";
    std::vector<std::string> setArgs;
    auto* searchOption = app.add_option("--search", text, "list the drugs whose code, price code and name contain TEXT")
                             ->option_text("TEXT");
    auto* setOption = app.add_option("--set", setArgs, "save one drug's coefficient and flag as typed")
                          ->expected(3)
                          ->option_text("YJCODE KEISU FLAGTEXT");
    auto* formatOption =
        app.add_option("--format", format, "output of --search")->check(CLI::IsMember({"table", "csv", "json"}));
    searchOption->excludes(setOption);
    formatOption->needs(searchOption);

    try {
        app.parse(argc, argv);
        if (searchOption->count() == 0 && setOption->count() == 0)
            throw CLI::RequiredError("one of --search or --set");
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e, out, err);
        return rc == 0 ? 0 : 2;
    }

    if (searchOption->count() > 0)
        return runSearch(text, format, out, err);
    return runSet(setArgs, err);
}

int runHeadless(int argc, char** argv)
{
    return runHeadless(argc, argv, std::cout, std::cerr);
}

} // namespace qorvel::drugflags
