// hostile-xlsx: writes one of the workbooks built to exhaust a converter (xlsxwriter.h),
// for the fuzzer's seeds and for trying them by hand:
//   hostile-xlsx shared-string 209715200 big-string.xlsx
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <map>
#include <string>

#include "tests/support/xlsxwriter.h"

// Positional arguments are read in the order kind, size, output and passed straight to
// writeHostileWorkbook; an exception while writing becomes a message on standard error and exit
// code 1.
int main(int argc, char** argv)
{
    using qorvel::fixtures::HostileWorkbook;
    // Names match exactly, case included, and a single letter parts shared-string from
    // shared-strings. A new kind also belongs in the option's help text below, which repeats these
    // names by hand.
    const std::map<std::string, HostileWorkbook> kinds = {
        {"shared-string", HostileWorkbook::HugeSharedString},
        {"shared-strings", HostileWorkbook::ManySharedStrings},
        {"wide-rows", HostileWorkbook::WideRows},
        {"attribute", HostileWorkbook::LongAttribute},
        {"number-format", HostileWorkbook::LongNumberFormat},
    };
    CLI::App app{"Writes a small workbook whose parts ask a converter for much"};
    HostileWorkbook kind{};
    std::uint64_t size = 0;
    std::string output;
    app.add_option("kind", kind, "shared-string, shared-strings, wide-rows, attribute or number-format")
        ->required()
        ->transform(CLI::CheckedTransformer(kinds));
    // The unit follows the kind: 209715200 means a 200 MiB string for shared-string, but that many
    // rows for wide-rows.
    app.add_option("size", size, "bytes of the string, attribute or format code; strings; rows of wide-rows")
        ->required();
    app.add_option("output", output, "the workbook to write")->required();
    // Returns from main on bad arguments or --help, so past here kind and size hold given values,
    // not their initial zeros.
    CLI11_PARSE(app, argc, argv);
    try {
        qorvel::fixtures::writeHostileWorkbook(output, kind, size);
    } catch (const std::exception& e) {
        std::cerr << "hostile-xlsx: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
