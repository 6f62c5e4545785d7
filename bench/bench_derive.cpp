// The derivation of a generated month's usage tables (EFn and EFg), next to its floor
// measured in the same run: a plain copy of the month's F rows into the same tables, with
// no lookup. Both run on the imported month with its usage rows deleted, each in a child
// on a transaction of its own that is rolled back, so that every run starts alike; what is
// timed is the deletions and the inserts (not the commit).
//
//   bench_derive [--acts N] [--runs R] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "benchutil.h"
#include "claimfile.h"
#include "db.h"
#include "derivation.h"
#include "druglists.h"
#include "format.h"
#include "monthgen.h"

using namespace qorvel;
using bench::freshDatabase;
using bench::since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds of work on the database, on a transaction rolled back after.
double timedAndRolledBack(const std::string& database, const std::function<void(db::Connection&)>& work)
{
    db::Connection connection(database);
    db::Transaction transaction(connection);
    const auto start = Clock::now();
    work(connection);
    const double seconds = since(start);
    transaction.rollback();
    return seconds;
}

std::int64_t usageRows(const std::string& database, bool derived)
{
    db::Connection connection(database);
    db::Transaction transaction(connection);
    if (derived)
        claimintake::deriveUsageTables(connection, "202404", 0);
    else
        bench::copyMonthFRows(connection);
    db::Statement count(connection, "select (select count(*) from EFn) + (select count(*) from EFg)");
    count.step();
    const std::int64_t rows = count.columnInt(0);
    transaction.rollback();
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_derive: the derivation of a month's usage tables against a plain copy of its F rows"};
    long acts = 200000;
    int runs = 3;
    std::string dir;
    app.add_option("--acts", acts, "lines of each E file; the F files get about as many (1000000 for hospital scale)");
    app.add_option("--runs", runs, "runs of each (the best counts)");
    app.add_option("--dir", dir, "working folder (default: a new one under /tmp)");
    CLI11_PARSE(app, argc, argv);
    if (dir.empty())
        dir = (fs::temp_directory_path() / "qorvel-bench-derive").string();
    fs::create_directories(dir);
    const std::string database = dir + "/qorvel.sqlite3";

    // The month: four claims files and two editions of a 20,000-drug list, imported by a
    // child; then the text files go.
    const auto made = bench::inChild([&] {
        fixtures::MonthPlan plan;
        plan.acts = acts;
        plan.drugs = 20000;
        const auto drugs = fixtures::makeDrugs(plan);
        fixtures::writeClaimsFiles(dir, plan, drugs);
        fixtures::writeCp932(dir + "/y.csv", fixtures::yFileText(drugs, plan.seed));
        db::Connection connection(freshDatabase(database));
        db::Transaction transaction(connection);
        const std::pair<claimintake::ClaimStep, const char*> files[] = {{claimintake::ClaimStep::EN, "en.txt"},
            {claimintake::ClaimStep::FN, "fn.txt"}, {claimintake::ClaimStep::EG, "eg.txt"},
            {claimintake::ClaimStep::FG, "fg.txt"}};
        for (const auto& [step, name] : files)
            claimintake::replaceClaimMonth(connection, step, dir + "/" + name, "202404", 0, nullptr);
        claimintake::Ins_Y(connection, dir + "/y.csv", "20240301", nullptr);
        claimintake::Ins_Y(connection, dir + "/y.csv", "20240501", nullptr);
        transaction.commit();
        return 0.0;
    });
    for (const char* name : {"en.txt", "fn.txt", "eg.txt", "fg.txt", "y.csv"})
        fs::remove(dir + "/" + name);
    if (!made.ok) {
        std::fprintf(stderr, "the month could not be made\n");
        return 1;
    }
    ::sync();

    double bestDerive = 1e300, bestCopy = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto copy = bench::inChild(
            [&] { return timedAndRolledBack(database, [](db::Connection& c) { bench::copyMonthFRows(c); }); });
        const auto derive = bench::inChild([&] {
            return timedAndRolledBack(
                database, [](db::Connection& c) { claimintake::deriveUsageTables(c, "202404", 0); });
        });
        if (!copy.ok || !derive.ok) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        bestCopy = std::min(bestCopy, copy.seconds);
        bestDerive = std::min(bestDerive, derive.seconds);
    }
    const std::int64_t derivedRows = usageRows(database, true);
    const std::int64_t copiedRows = usageRows(database, false);
    std::printf("a month of %s E lines a side; best of %d runs, on connections with PRAGMA synchronous = %s\n",
        groupThousands(static_cast<double>(acts)).c_str(), runs, bench::synchronousSetting(database).c_str());
    std::printf("%-34s %12s %10s %12s\n", "", "rows", "seconds", "rows/s");
    std::printf("%-34s %12s %10.3f %12s\n", "floor: plain copy of the F rows", groupThousands(copiedRows).c_str(),
        bestCopy, groupThousands(copiedRows / bestCopy).c_str());
    std::printf("%-34s %12s %10.3f %12s\n", "derivation", groupThousands(derivedRows).c_str(), bestDerive,
        groupThousands(derivedRows / bestDerive).c_str());
    std::printf("derivation / copy: %.3f x the time (goal <= 1.25), %.3f x the time per row\n", bestDerive / bestCopy,
        (bestDerive / derivedRows) / (bestCopy / copiedRows));
    fs::remove(database);
    return 0;
}
