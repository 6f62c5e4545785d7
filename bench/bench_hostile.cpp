// The workbook converter on workbooks built to exhaust it, beside a real ministry
// workbook: each conversion runs in a child process of its own, and its time and peak
// resident memory are printed with their ratio to those of the real workbook, measured in
// the same run (the floor). Every figure is the best of the runs. Some workbooks ask for
// more than a part may hold and are refused at once; their smaller kin, within the
// limits, show what the limits still let through.
//
//   bench_hostile [--list CSV] [--runs R] [--dir DIR]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchutil.h"
#include "tests/support/wholefile.h"
#include "shared/xlsx/xlsxcsv.h"
#include "tests/support/xlsxwriter.h"

using namespace qorvel;
using Clock = std::chrono::steady_clock;
using fixtures::HostileWorkbook;

namespace {

struct Measured {
    double seconds = 1e300;
    double peakMiB = 1e300;
    std::string outcome;
};

// Converts the workbook runs times, each in a child process; the outcome is what the
// conversion said (its CSV's size, or the refusal's cause without the file's name).
Measured measure(const std::string& workbook, const std::string& dir, int runs)
{
    Measured m;
    const std::string out = dir + "/out.csv";
    const std::string outcome = dir + "/outcome.txt";
    for (int run = 0; run < runs; ++run) {
        const bench::ChildFigures figures = bench::inChild([&] {
            std::string said;
            const auto start = Clock::now();
            try {
                claimintake::ConvertExcelFile(workbook, out, claimintake::kCsvUtf8Format);
                said = "converted, " + std::to_string(std::filesystem::file_size(out)) + " bytes of CSV";
            } catch (const claimintake::ConvertError& e) {
                said = e.what();
                const std::string prefix = "cannot convert " + workbook + ": ";
                said = "refused: " + (said.starts_with(prefix) ? said.substr(prefix.size()) : said);
            }
            const double seconds = bench::since(start);
            std::FILE* f = std::fopen(outcome.c_str(), "w");
            if (f) {
                std::fputs(said.c_str(), f);
                std::fclose(f);
            }
            return seconds;
        });
        if (!figures.ok)
            throw std::runtime_error(workbook + ": the conversion's process failed");
        m.seconds = std::min(m.seconds, figures.seconds);
        m.peakMiB = std::min(m.peakMiB, static_cast<double>(figures.peakKiB) / 1024);
        m.outcome = fixtures::readFile(outcome);
        std::filesystem::remove(out);
    }
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_hostile: the converter's time and peak memory on hostile workbooks beside a real one"};
    std::string list = std::string(QORVEL_SOURCE_DIR) + "/../shared/data/mhlw/20250716.csv";
    int runs = 3;
    std::string dir;
    app.add_option("--list", list, "a ministry list as CSV with one header line (the real workbook)");
    app.add_option("--runs", runs, "runs of each (the best counts)")->check(CLI::Range(1, 100));
    app.add_option("--dir", dir, "working folder (default: a new one under /tmp)");
    CLI11_PARSE(app, argc, argv);
    dir = bench::makeWorkingFolder(dir, "qorvel-bench-hostile");

    try {
        struct Case {
            std::string what;
            std::string workbook;
        };
        std::vector<Case> cases;
        const std::string real = dir + "/mh20250716.xlsx";
        cases.push_back({"real ministry list", real});
        const struct {
            const char* what;
            HostileWorkbook kind;
            std::uint64_t size;
        } hostile[] = {
            {"shared string of 200 MB in 40 cells", HostileWorkbook::HugeSharedString, 200u << 20},
            {"shared string of 60 MB in 40 cells", HostileWorkbook::HugeSharedString, 60u << 20},
            {"53 million empty shared strings", HostileWorkbook::ManySharedStrings, 53000000},
            {"13 million empty shared strings", HostileWorkbook::ManySharedStrings, 13000000},
            {"columns A and XFD over 200,000 rows", HostileWorkbook::WideRows, 200000},
            {"attribute of 25 MB", HostileWorkbook::LongAttribute, 25u << 20},
            {"attribute of 50 MB", HostileWorkbook::LongAttribute, 50u << 20},
            {"attribute of 100 MB", HostileWorkbook::LongAttribute, 100u << 20},
            {"number format of 50 MB in 40 cells", HostileWorkbook::LongNumberFormat, 50u << 20},
        };
        for (const auto& h : hostile)
            cases.push_back({h.what, dir + "/hostile-" + std::to_string(cases.size()) + ".xlsx"});
        // Written by a child process, so that the children measured after it inherit none
        // of the memory the writing took.
        const bench::ChildFigures written = bench::inChild([&] {
            fixtures::writeMinistryWorkbook(real, list);
            for (std::size_t i = 0; i < std::size(hostile); ++i)
                fixtures::writeHostileWorkbook(cases[i + 1].workbook, hostile[i].kind, hostile[i].size);
            return 0.0;
        });
        if (!written.ok)
            throw std::runtime_error("cannot write the workbooks in " + dir);

        std::printf("%-38s %9s %9s %8s %10s %8s  %s\n", "workbook", "file KiB", "time s", "x real", "peak MiB",
            "x real", "outcome");
        Measured floor;
        for (const Case& c : cases) {
            const Measured m = measure(c.workbook, dir, runs);
            if (c.workbook == real)
                floor = m;
            std::printf("%-38s %9.0f %9.4f %8.2f %10.1f %8.2f  %s\n", c.what.c_str(),
                static_cast<double>(std::filesystem::file_size(c.workbook)) / 1024, m.seconds,
                m.seconds / floor.seconds, m.peakMiB, m.peakMiB / floor.peakMiB, m.outcome.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_hostile: %s\n", e.what());
        return 1;
    }
    return 0;
}
