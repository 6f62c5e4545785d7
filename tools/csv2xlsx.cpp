// csv2xlsx: turns a UTF-8 CSV list (or one marked as UTF-16) into a one-sheet workbook, e.g.
// the ministry's lists into workbooks with heading lines like the published ones:
//   csv2xlsx --headings 3 20240401.csv 0120240401.xlsx
// keeps the CSV's own header line as the fourth heading line.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "shared/core/fields.h"
#include "tests/support/wholefile.h"
#include "tests/support/xlsxwriter.h"

int main(int argc, char** argv)
{
    CLI::App app{"Writes a CSV file as a one-sheet .xlsx workbook (every cell a shared string)"};
    std::string input;
    std::string output;
    int headings = 0;
    int skip = 0;
    app.add_option("input", input, "the CSV file")->required();
    app.add_option("output", output, "the workbook to write")->required();
    app.add_option("--headings", headings, "heading lines to put before the data")->check(CLI::Range(0, 1000));
    app.add_option("--skip", skip, "lines of the input to leave out")->check(CLI::Range(0, 1000000));
    CLI11_PARSE(app, argc, argv);

    try {
        // The input is UTF-8 (the ministry's lists come without a byte-order mark).
        const std::vector<std::string> lines = qorvel::fixtures::readUtf8Lines(input);
        qorvel::fixtures::SheetRows rows;
        rows.reserve(lines.size() + static_cast<std::size_t>(headings));
        for (int i = 1; i <= headings; ++i)
            rows.push_back({"見出し" + std::to_string(i) + " (" + input.substr(input.find_last_of("/\\") + 1) + ")"});
        qorvel::text::FieldSplitter splitter;
        for (std::size_t i = static_cast<std::size_t>(skip); i < lines.size(); ++i) {
            const auto& fields = splitter.split(lines[i], qorvel::text::kComma);
            rows.emplace_back(fields.begin(), fields.end());
        }
        qorvel::fixtures::writeWorkbook(output, rows);
    } catch (const std::exception& e) {
        std::cerr << "csv2xlsx: " << input << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
