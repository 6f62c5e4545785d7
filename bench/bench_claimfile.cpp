// Reading one F file (code page 932, CR LF, Japanese names, 19 fields) against its floor:
// the same rows inserted by the bare prepared statement, already decoded and split.
//
//   bench_claimfile [--lines N] [--runs R] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "benchutil.h"
#include "claimfile.h"
#include "db.h"
#include "format.h"
#include "fields.h"
#include "monthgen.h"
#include "schema.h"
#include "text.h"
#include "wholefile.h"

using namespace qorvel;
using bench::freshDatabase;
using bench::since;
using Clock = std::chrono::steady_clock;

namespace {

double importFile(const std::string& dir, const std::string& file)
{
    db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
    auto start = Clock::now();
    db::Transaction transaction(connection);
    claimintake::Ins_ClaimFile(connection, claimintake::ClaimStep::FN, file, "202404", 0, nullptr);
    transaction.commit();
    return since(start);
}

double bareInsert(const std::string& dir, const std::string& file)
{
    // Everything but the insert happens before the clock starts.
    const std::vector<std::string> lines = fixtures::readTextLines(file);
    std::vector<std::string_view> fields;
    text::FieldSplitter splitter;
    std::size_t rows = 0;
    for (const std::string& line : lines) {
        const auto& f = splitter.split(line, text::kTab);
        fields.insert(fields.end(), f.begin(), f.begin() + 19);
        ++rows;
    }
    db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
    db::Statement insert(connection, claimintake::claimStepInfo(claimintake::ClaimStep::FN).insertSql);
    auto start = Clock::now();
    db::Transaction transaction(connection);
    for (std::size_t r = 0; r < rows; ++r) {
        insert.bindTextRef(1, "202404");
        insert.bindTextRef(2, "0");
        for (int c = 0; c < 19; ++c)
            insert.bindTextRef(3 + c, fields[r * 19 + c]);
        insert.step();
        insert.reset();
    }
    transaction.commit();
    return since(start);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_claimfile: reading an F file against the bare insert of its rows"};
    long lines = 1000000;
    int runs = 3;
    std::string dir;
    app.add_option("--lines", lines, "about this many F lines");
    app.add_option("--runs", runs, "runs of each (the best counts)");
    app.add_option("--dir", dir, "working folder (default: a new one under /tmp)");
    CLI11_PARSE(app, argc, argv);
    if (dir.empty()) {
        dir = (std::filesystem::temp_directory_path() / "qorvel-bench-claimfile").string();
        std::filesystem::create_directories(dir);
    }

    // The file is written by a child so that this process stays small for the measured ones.
    bench::inChild([&] {
        fixtures::MonthPlan plan;
        plan.acts = lines;
        plan.drugs = 20000;
        fixtures::writeClaimsFiles(dir, plan, fixtures::makeDrugs(plan));
        return 0.0;
    });
    // Written back to disk first, so that the writing does not compete with what is measured.
    ::sync();
    const std::string file = dir + "/fn.txt";
    const auto bytes = std::filesystem::file_size(file);
    const std::size_t rows = text::TextFile(file).lineCount();
    std::printf("F file: %s lines, %s bytes\n", groupThousands(rows).c_str(), groupThousands(bytes).c_str());

    double bestImport = 1e300, bestFloor = 1e300;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        auto floor = bench::inChild([&] { return bareInsert(dir, file); });
        auto import = bench::inChild([&] { return importFile(dir, file); });
        if (!floor.ok || !import.ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        bestFloor = std::min(bestFloor, floor.seconds);
        bestImport = std::min(bestImport, import.seconds);
        peak = std::max(peak, import.peakKiB);
    }
    const double importRate = rows / bestImport;
    const double floorRate = rows / bestFloor;
    std::printf("%-28s %10s %14s\n", "", "seconds", "rows/s");
    std::printf("%-28s %10.3f %14s\n", "floor (bare prepared insert)", bestFloor, groupThousands(floorRate).c_str());
    std::printf("%-28s %10.3f %14s\n", "Ins_ClaimFile", bestImport, groupThousands(importRate).c_str());
    std::printf("rate ratio import/floor: %.3f (target >= 0.85)\n", importRate / floorRate);
    std::printf("both on connections with PRAGMA synchronous = %s\n",
        bench::synchronousSetting(dir + "/bench.sqlite3").c_str());
    std::printf("peak memory of the import: %s KiB = %.2f x the file (target <= 3)\n", groupThousands(peak).c_str(),
        peak * 1024.0 / static_cast<double>(bytes));
    std::filesystem::remove(dir + "/bench.sqlite3");
    return 0;
}
