// A month at hospital scale, end to end through the headless claimintake, each step next
// to its floor measured in the same run:
// - a file step: the bare prepared insert of the same rows (already decoded and split);
//   for the ministry list, the workbook conversion plus the bare insert;
// - the derivation: a plain copy of the month's F rows into the usage tables.
//
//   bench_import [--acts N] [--runs R] [--mhlw CSV] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "bench/benchmonth.h"
#include "bench/benchutil.h"
#include "claimintake/claimfile.h"
#include "shared/core/db.h"
#include "shared/core/format.h"
#include "claimintake/druglists.h"
#include "shared/core/fields.h"
#include "shared/core/schema.h"
#include "tests/support/wholefile.h"
#include "shared/xlsx/xlsxcsv.h"

using namespace qorvel;
using bench::freshDatabase;
using bench::since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Inserts the lines of a text file, split by the given rule, with the bare statement;
// only the inserts are timed. firstLine skips headings; width fields per line are bound
// after the prefix values.
double bareInsert(const std::string& dbPath, const std::string& file, const char* sql, char separator,
    std::size_t firstLine, const std::vector<std::string>& prefix, const std::vector<int>& fieldsUsed,
    std::size_t* rowsOut)
{
    const std::vector<std::string> lines = fixtures::readTextLines(file);
    std::vector<std::string> values; // owned copies: quoted fields may live in the splitter
    text::FieldSplitter splitter;
    std::size_t rows = 0;
    for (std::size_t i = firstLine; i < lines.size(); ++i) {
        const auto& f = splitter.split(lines[i], separator);
        for (int index : fieldsUsed)
            values.emplace_back(index < static_cast<int>(f.size()) ? f[index] : std::string_view{});
        ++rows;
    }
    db::Connection connection(freshDatabase(dbPath));
    db::Statement insert(connection, sql);
    const int width = static_cast<int>(fieldsUsed.size());
    auto start = Clock::now();
    db::Transaction transaction(connection);
    for (std::size_t r = 0; r < rows; ++r) {
        int p = 1;
        for (const auto& v : prefix)
            insert.bindTextRef(p++, v);
        for (int c = 0; c < width; ++c)
            insert.bindTextRef(p++, values[r * width + c]);
        insert.step();
        insert.reset();
    }
    transaction.commit();
    *rowsOut = rows;
    return since(start);
}

std::vector<int> range(int n)
{
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = i;
    return v;
}

void row(const char* name, std::int64_t rows, double seconds, double floorSeconds, const char* target)
{
    std::printf("%-8s %12s %9.3f %12s %9.3f %12s %7.3f  %s\n", name, groupThousands(rows).c_str(), seconds,
        groupThousands(rows / seconds).c_str(), floorSeconds, groupThousands(rows / floorSeconds).c_str(),
        floorSeconds / seconds, target);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_import: a generated month end to end against the floors"};
    bench::MonthOptions options;
    bench::addMonthOptions(app, options);
    int runs = 3;
    app.add_option("--runs", runs, "repetitions; the best of each figure counts");
    CLI11_PARSE(app, argc, argv);
    const std::string dir = bench::makeWorkingFolder(options.dir, "qorvel-bench-import");
    const std::string bin = (fs::canonical("/proc/self/exe").parent_path() / "claimintake").string();

    // Inputs: a generated month, a 20,000-line Y file, and a workbook from the real list.
    const bench::BenchMonth month = bench::writeBenchMonth(dir, options.acts, options.mhlw);
    const std::string& workbook = month.workbook;
    const long largest = month.largestFile;

    // The whole measurement is repeated; for each figure the best of the runs counts, since
    // a single run on a shared machine can be off by a fifth either way.
    const std::string floorDb = dir + "/floor.sqlite3";
    const std::string csv = dir + "/floor.csv";
    struct ClaimFloor {
        const char* key;
        const char* file;
        claimintake::ClaimStep step;
        int fields;
    } claims[] = {{"en", "en.txt", claimintake::ClaimStep::EN, 25}, {"fn", "fn.txt", claimintake::ClaimStep::FN, 19},
        {"eg", "eg.txt", claimintake::ClaimStep::EG, 25}, {"fg", "fg.txt", claimintake::ClaimStep::FG, 19}};
    std::map<std::string, bench::StepTiming> best; // the run's steps
    std::map<std::string, double> floors;          // the floors, by step
    std::int64_t derivedRows = 0;
    long peak = 0;
    auto keepBest = [](double& slot, double value) { slot = slot == 0 ? value : std::min(slot, value); };
    for (int run = 0; run < runs; ++run) {
        freshDatabase(dir + "/qorvel.sqlite3");
        long runPeak = 0;
        const auto steps = bench::runHeadless(bin, dir, bench::benchMonthArguments(month), &runPeak);
        if (steps.size() != 7) {
            std::fprintf(stderr, "the run did not report all seven steps\n");
            return 1;
        }
        peak = std::max(peak, runPeak);
        for (const auto& [key, timing] : steps) {
            best[key].lines = timing.lines;
            keepBest(best[key].seconds, timing.seconds);
        }
        for (const auto& c : claims) {
            std::size_t rows = 0;
            keepBest(floors[c.key], bench::inChild([&] {
                return bareInsert(floorDb, dir + "/" + c.file, claimintake::claimStepInfo(c.step).insertSql, text::kTab,
                    0, {"202404", "0"}, range(c.fields), &rows);
            }).seconds);
        }
        // The ministry list: conversion plus the insert of the CSV's data lines.
        const double convert = bench::inChild([&] {
            auto start = Clock::now();
            claimintake::ConvertExcelFile(workbook, csv, claimintake::kCsvUtf8Format);
            return since(start);
        }).seconds;
        std::size_t rows = 0;
        keepBest(floors["etc"], convert + bench::inChild([&] {
            return bareInsert(floorDb, csv, claimintake::kKyakInsertSql, text::kComma, 4, {"20250716"},
                {0, 1, 2, 3, 4, 5, 6, 7}, &rows);
        }).seconds);
        keepBest(floors["y"], bench::inChild([&] {
            return bareInsert(
                floorDb, dir + "/y.csv", claimintake::kYakInsertSql, text::kComma, 0, {"20991231"}, {2, 4, 31}, &rows);
        }).seconds);
        // The derivation against a plain copy of the month's F rows, on the imported database.
        keepBest(floors["derive"], bench::inChild([&] {
            db::Connection connection(dir + "/qorvel.sqlite3");
            auto start = Clock::now();
            db::Transaction transaction(connection);
            bench::copyMonthFRows(connection);
            transaction.rollback();
            return since(start);
        }).seconds);
        db::Connection connection(dir + "/qorvel.sqlite3");
        db::Statement count(connection, "select (select count(*) from EFn) + (select count(*) from EFg)");
        count.step();
        derivedRows = count.columnInt(0);
    }

    std::printf("best of %d runs; the run and the floors on connections with PRAGMA synchronous = %s\n", runs,
        bench::synchronousSetting(dir + "/qorvel.sqlite3").c_str());
    std::printf(
        "%-8s %12s %9s %12s %9s %12s %7s\n", "step", "rows", "seconds", "rows/s", "floor s", "floor rows/s", "ratio");
    for (const auto& c : claims)
        row(c.key, best[c.key].lines, best[c.key].seconds, floors[c.key], "(target ratio >= 0.85)");
    row("etc", best["etc"].lines - 4, best["etc"].seconds, floors["etc"], "(floor: conversion + insert)");
    row("y", best["y"].lines, best["y"].seconds, floors["y"], "(target ratio >= 0.85)");
    row("derive", derivedRows, best["derive"].seconds, floors["derive"], "(target: time <= 2 x the copy's)");
    std::printf("peak memory of the run: %s KiB = %.2f x the largest file (%s bytes; target <= 3)\n",
        groupThousands(peak).c_str(), peak * 1024.0 / largest, groupThousands(largest).c_str());
    return 0;
}
