// The derivation of a generated month's usage tables (EFn and EFg), next to its floor
// measured in the same run: a plain copy of the month's F rows into the same tables, with
// no lookup. Two cases: the month's first import (its usage rows not there yet) and a
// month imported again (its usage rows there, deleted first by both). Each measurement
// runs in a child on a transaction of its own that is rolled back, so that every run
// starts alike; what is timed is the deletions and the inserts (not the commit). The
// children's processor time is printed too: on a loaded machine it varies less. The
// derivation is timed twice: its two insert-selects alone (the figure against the copy),
// and with the month's usage copy written after them, as an import runs it.
//
//   bench_derive [--acts N] [--runs R] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "bench/benchmonth.h"
#include "bench/benchutil.h"
#include "claimintake/claimfile.h"
#include "shared/core/db.h"
#include "claimintake/derivation.h"
#include "claimintake/druglists.h"
#include "shared/core/format.h"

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
    const db::TriggersOff triggersOff(connection);
    db::Transaction transaction(connection);
    if (derived)
        claimintake::deriveUsageRows(connection, {"202404", 0});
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
    dir = bench::makeWorkingFolder(dir, "qorvel-bench-derive");
    const std::string database = dir + "/qorvel.sqlite3";

    // The month: four claims files and two editions of a 20,000-drug list, imported by a
    // child; then the text files go.
    const auto made = bench::inChild([&] {
        bench::writeMonthTexts(dir, acts);
        db::Connection connection(freshDatabase(database));
        db::Transaction transaction(connection);
        const std::pair<claimintake::ClaimStep, const char*> files[] = {{claimintake::ClaimStep::EN, "en.txt"},
            {claimintake::ClaimStep::FN, "fn.txt"}, {claimintake::ClaimStep::EG, "eg.txt"},
            {claimintake::ClaimStep::FG, "fg.txt"}};
        for (const auto& [step, name] : files)
            claimintake::replaceClaimMonth(connection, step, dir + "/" + name, {"202404", 0}, nullptr);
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

    struct Case {
        const char* name;
        bench::ChildFigures copy, derive, withCopy, triggersOn; // the best of the runs
        std::int64_t copiedRows = 0, derivedRows = 0;
    } cases[] = {{"first import", {}, {}, {}, {}}, {"imported again", {}, {}, {}, {}}};
    auto keepBest = [](bench::ChildFigures& best, const bench::ChildFigures& run) {
        if (!best.ok || run.seconds < best.seconds)
            best.seconds = run.seconds;
        if (!best.ok || run.cpuSeconds < best.cpuSeconds)
            best.cpuSeconds = run.cpuSeconds;
        best.ok = true;
    };
    for (Case& c : cases) {
        if (&c == &cases[1]) {
            db::Connection connection(database);
            db::Transaction transaction(connection);
            claimintake::deriveUsageTables(connection, {"202404", 0});
            transaction.commit();
        }
        for (int run = 0; run < runs; ++run) {
            // The copy and the derivation as the import runs them: the file's triggers off
            // (the import keeps the usage copy itself); then the derivation with them on, as
            // another client's writes would run, for what they cost.
            const auto copy = bench::inChild([&] {
                return timedAndRolledBack(database, [](db::Connection& cn) {
                    const db::TriggersOff off(cn);
                    bench::copyMonthFRows(cn);
                });
            });
            const auto derive = bench::inChild([&] {
                return timedAndRolledBack(database, [](db::Connection& cn) {
                    const db::TriggersOff off(cn);
                    claimintake::deriveUsageRows(cn, {"202404", 0});
                });
            });
            const auto triggersOn = bench::inChild([&] {
                return timedAndRolledBack(database, [](db::Connection& cn) {
                    claimintake::deriveUsageRows(cn, {"202404", 0});
                });
            });
            const auto withCopy = bench::inChild([&] {
                return timedAndRolledBack(database, [](db::Connection& cn) {
                    claimintake::deriveUsageTables(cn, {"202404", 0});
                });
            });
            if (!copy.ok || !derive.ok || !withCopy.ok || !triggersOn.ok) {
                std::fprintf(stderr, "a run failed\n");
                return 1;
            }
            keepBest(c.copy, copy);
            keepBest(c.derive, derive);
            keepBest(c.withCopy, withCopy);
            keepBest(c.triggersOn, triggersOn);
        }
        c.derivedRows = usageRows(database, true);
        c.copiedRows = usageRows(database, false);
    }

    std::printf("a month of %s E lines a side; best of %d runs, on connections with PRAGMA synchronous = %s\n",
        groupThousands(static_cast<double>(acts)).c_str(), runs, bench::synchronousSetting(database).c_str());
    std::printf("%-16s %-10s %12s %10s %10s %12s\n", "case", "", "rows", "seconds", "cpu s", "rows/s");
    for (const Case& c : cases) {
        std::printf("%-16s %-10s %12s %10.3f %10.3f %12s\n", c.name, "copy", groupThousands(c.copiedRows).c_str(),
            c.copy.seconds, c.copy.cpuSeconds, groupThousands(c.copiedRows / c.copy.seconds).c_str());
        std::printf("%-16s %-10s %12s %10.3f %10.3f %12s\n", "", "derivation", groupThousands(c.derivedRows).c_str(),
            c.derive.seconds, c.derive.cpuSeconds, groupThousands(c.derivedRows / c.derive.seconds).c_str());
        std::printf(
            "%-16s %-10s %12s %10.3f %10.3f\n", "", "+ usage copy", "", c.withCopy.seconds, c.withCopy.cpuSeconds);
        std::printf("%-16s %-10s %12s %10.3f %10.3f   (the derivation with the file's triggers on: %.3f x)\n", "",
            "triggers on", "", c.triggersOn.seconds, c.triggersOn.cpuSeconds, c.triggersOn.seconds / c.derive.seconds);
        std::printf("%-16s derivation / copy: %.3f x the time, %.3f x the processor time (goal <= 1.25)\n", "",
            c.derive.seconds / c.copy.seconds, c.derive.cpuSeconds / c.copy.cpuSeconds);
    }
    fs::remove(database);
    return 0;
}
