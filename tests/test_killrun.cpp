// A run killed at any moment leaves every table as it was before the step that was
// running or as after it: the steps before it complete, the steps after it untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "db.h"
#include "monthgen.h"
#include "testutil.h"
#include "xlsxwriter.h"

using namespace qorvel;
using qorvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// The tables in the order in which a run writes them; the two usage tables share a step.
const char* const kTables[] = {"En", "Fn", "Eg", "Fg", "kyak", "yak", "EFn", "EFg"};
const int kStepOfTable[] = {0, 1, 2, 3, 4, 5, 6, 6};

using Snapshot = std::vector<std::size_t>;

Snapshot snapshot(const std::string& path)
{
    db::Connection connection(path);
    Snapshot hashes;
    for (const char* table : kTables) {
        db::Statement all(connection, std::string("select * from ") + table + " order by rowid");
        std::string text;
        while (all.step()) {
            for (int c = 0; c < all.columnCount(); ++c) {
                text += all.isNull(c) ? std::string("\x01") : std::string(all.columnText(c));
                text += '\x02';
            }
            text += '\x03';
        }
        hashes.push_back(std::hash<std::string>{}(text));
    }
    return hashes;
}

struct Month {
    std::string dir;
    std::vector<std::string> args;
};

Month writeMonth(const std::string& dir, unsigned seed, long acts)
{
    fs::create_directories(dir);
    fixtures::MonthPlan plan;
    plan.acts = acts;
    plan.drugs = 2000;
    plan.seed = seed;
    const auto drugs = fixtures::makeDrugs(plan);
    fixtures::writeClaimsFiles(dir, plan, drugs);
    fixtures::writeCp932(dir + "/y.csv", fixtures::yFileText(drugs, seed));
    const std::string edition = fixtures::editionDateFor(plan.month);
    const std::string workbook = dir + "/mh" + edition + ".xlsx";
    fixtures::writeWorkbook(workbook, fixtures::ministryRows(drugs, edition, seed));
    return {dir,
            {"--month", plan.month, "--en", dir + "/en.txt", "--fn", dir + "/fn.txt", "--eg", dir + "/eg.txt", "--fg",
             dir + "/fg.txt", "--etc", workbook, "--y", dir + "/y.csv"}};
}

// Starts the headless import in dir; returns its pid.
pid_t startImport(const std::string& dir, const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(CLAIMINTAKE_PATH));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execv(CLAIMINTAKE_PATH, argv.data());
        _exit(98);
    }
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(KilledRun, EveryTableIsAsBeforeOrAsAfterItsStep)
{
    TempDir dir;
    const std::string work = dir.file("work");
    fs::create_directories(work);
    const std::string db = work + "/qorvel.sqlite3";
    qorvel::testing::makeDatabase(dir, "work/qorvel.sqlite3");

    // Before: a month already imported once, with other content.
    Month first = writeMonth(dir.file("first"), 11, 20000);
    ASSERT_EQ(finish(startImport(work, first.args)), 0);
    const std::string before = dir.file("before.sqlite3");
    fs::copy_file(db, before);
    const Snapshot initial = snapshot(before);

    // After: the whole second run, uninterrupted, timed.
    Month second = writeMonth(dir.file("second"), 22, 60000);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(finish(startImport(work, second.args)), 0);
    const auto duration = std::chrono::steady_clock::now() - start;
    const Snapshot complete = snapshot(db);
    for (std::size_t t = 0; t < initial.size(); ++t)
        ASSERT_NE(initial[t], complete[t]) << kTables[t] << " must change for the test to mean anything";

    const int kills = 16;
    int interrupted = 0;
    for (int k = 0; k < kills; ++k) {
        fs::copy_file(before, db, fs::copy_options::overwrite_existing);
        fs::remove(db + "-journal");
        pid_t pid = startImport(work, second.args);
        std::this_thread::sleep_for(duration * k / kills);
        kill(pid, SIGKILL);
        int status = finish(pid);
        if (WIFSIGNALED(status))
            ++interrupted;

        const Snapshot now = snapshot(db);
        // Each table is either as before or as after; the finished ones form a prefix of
        // the run's steps.
        int lastDoneStep = -1;
        int firstUntouchedStep = 99;
        for (std::size_t t = 0; t < now.size(); ++t) {
            const bool done = now[t] == complete[t];
            ASSERT_TRUE(done || now[t] == initial[t]) << "kill " << k << ": " << kTables[t] << " is half-written";
            if (done)
                lastDoneStep = std::max(lastDoneStep, kStepOfTable[t]);
            else
                firstUntouchedStep = std::min(firstUntouchedStep, kStepOfTable[t]);
        }
        EXPECT_LT(lastDoneStep, firstUntouchedStep) << "kill " << k << ": a later step finished before an earlier one";
    }
    EXPECT_GE(interrupted, kills / 2) << "most kills should land inside the run";
}
