// A program killed at any moment leaves every table as it was before the step (or save)
// that was running or as after it: the steps before it complete, the steps after it
// untouched. The moments are random, spread over all seven steps of a whole month's run
// and over a long series of saves of the master editor.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "shared/core/db.h"
#include "drugflags/masterlogic.h"
#include "tests/testutil.h"

using namespace qorvel;
using qorvel::testing::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

namespace {

// The tables in the order in which a run writes them; the two usage tables share a step.
const char* const kTables[] = {"En", "Fn", "Eg", "Fg", "kyak", "yak", "EFn", "EFg"};
const int kStepOfTable[] = {0, 1, 2, 3, 4, 5, 6, 6};
constexpr int kSteps = 7;
const char* const kStepNames[kSteps] = {"en", "fn", "eg", "fg", "etc", "y", "derive"};

std::size_t digest(db::Connection& connection, const std::string& table)
{
    db::Statement all(connection, "select * from " + table + " order by rowid");
    std::string text;
    while (all.step()) {
        for (int c = 0; c < all.columnCount(); ++c) {
            text += all.isNull(c) ? std::string("\x01") : std::string(all.columnText(c));
            text += '\x02';
        }
        text += '\x03';
    }
    return std::hash<std::string>{}(text);
}

using Snapshot = std::vector<std::size_t>;

Snapshot snapshot(const std::string& path)
{
    db::Connection connection(path);
    EXPECT_EQ(qorvel::testing::query(connection, "PRAGMA integrity_check"), (qorvel::testing::Rows{{"ok"}}));
    Snapshot hashes;
    for (const char* table : kTables)
        hashes.push_back(digest(connection, table));
    return hashes;
}

int finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// When each step of a headless run began and ended, in seconds from the start, read from
// the summary line the run writes for each step that succeeded ("Fファイル(入院)　fn.txt　
// 5,000行　0.12秒"; the derivation's also ends in its rows and seconds).
std::vector<std::pair<double, double>> stepTimes(const std::string& errFile, double total)
{
    std::ifstream in(errFile);
    const std::regex line(R"(行　([0-9]+\.[0-9]+)秒$)");
    std::vector<double> seconds;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            seconds.push_back(std::stod(m[1]));
    }
    std::vector<std::pair<double, double>> times;
    if (seconds.size() != kSteps)
        return times;
    // What is not in any step (start-up, between steps) is spread before each step.
    double untimed = total;
    for (double s : seconds)
        untimed -= s;
    const double gap = std::max(0.0, untimed) / kSteps;
    double at = 0;
    for (double s : seconds) {
        at += gap;
        times.emplace_back(at, at + s);
        at += s;
    }
    return times;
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
    // A list of 20,000 drugs, as a large hospital has: the two list steps last long enough
    // for kills to land in them.
    const auto first = qorvel::testing::writeGeneratedMonth(dir.file("first"), 11, 8000, 20000);
    ASSERT_EQ(qorvel::testing::runProgram(CLAIMINTAKE_PATH, first.commandArgs(), work).rc, 0);
    const std::string before = dir.file("before.sqlite3");
    fs::copy_file(db, before);
    const Snapshot initial = snapshot(before);

    // After: the whole second run, uninterrupted, timed step by step.
    const auto second = qorvel::testing::writeGeneratedMonth(dir.file("second"), 22, 30000, 20000);
    const auto start = Clock::now();
    const int pid = qorvel::testing::startProgram(CLAIMINTAKE_PATH, second.commandArgs(), work, {}, dir.file("err"));
    ASSERT_EQ(finish(pid), 0);
    const double duration = Seconds(Clock::now() - start).count();
    const auto times = stepTimes(dir.file("err"), duration);
    ASSERT_EQ(times.size(), static_cast<std::size_t>(kSteps)) << "the run's step summary could not be read";
    const Snapshot complete = snapshot(db);
    for (std::size_t t = 0; t < initial.size(); ++t)
        ASSERT_NE(initial[t], complete[t]) << kTables[t] << " must change for the test to mean anything";

    // The moments: some inside each step (short ones too), the rest anywhere in the run.
    std::mt19937 random(20261216);
    std::vector<double> moments;
    for (const auto& [from, to] : times)
        for (int k = 0; k < 6; ++k)
            moments.push_back(std::uniform_real_distribution<double>(from, to)(random));
    while (moments.size() < 100)
        moments.push_back(std::uniform_real_distribution<double>(0, duration)(random));

    int interrupted = 0;
    int kills = 0;
    std::vector<int> runningStep(kSteps + 1, 0);
    // Kills the run at a moment and checks the tables; returns the step that was running
    // (kSteps: the run had ended).
    auto killAt = [&](double moment) {
        SCOPED_TRACE("kill " + std::to_string(kills) + " at " + std::to_string(moment) + " s");
        ++kills;
        fs::copy_file(before, db, fs::copy_options::overwrite_existing);
        fs::remove(db + "-journal");
        const int child = qorvel::testing::startProgram(CLAIMINTAKE_PATH, second.commandArgs(), work);
        std::this_thread::sleep_for(Seconds(moment));
        kill(child, SIGKILL);
        if (WIFSIGNALED(finish(child)))
            ++interrupted;

        const Snapshot now = snapshot(db);
        // Each table is either as before or as after; the finished ones form a prefix of
        // the run's steps.
        int lastDoneStep = -1;
        int firstUntouchedStep = kSteps;
        for (std::size_t t = 0; t < now.size(); ++t) {
            const bool done = now[t] == complete[t];
            EXPECT_TRUE(done || now[t] == initial[t]) << kTables[t] << " is half-written";
            if (done)
                lastDoneStep = std::max(lastDoneStep, kStepOfTable[t]);
            else
                firstUntouchedStep = std::min(firstUntouchedStep, kStepOfTable[t]);
        }
        EXPECT_LT(lastDoneStep, firstUntouchedStep) << "a later step finished before an earlier one";
        ++runningStep[firstUntouchedStep];
        return firstUntouchedStep;
    };
    for (double moment : moments)
        killAt(moment);
    // The aim comes from one uninterrupted run, with the time outside the steps (start-up
    // above all) spread evenly: on a busy machine a short step may be missed. Such a step
    // is aimed at again, each miss moving the aim by half the step's length towards it.
    for (int s = 0; s < kSteps; ++s) {
        const double length = times[s].second - times[s].first;
        double shift = 0;
        for (int attempt = 0; attempt < 16 && runningStep[s] == 0 && length >= 0.02; ++attempt) {
            const int landed = killAt(std::max(0.0, times[s].first + length / 2 + shift));
            shift += landed < s ? length / 2 : landed > s ? -length / 2 : 0;
        }
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::printf("%d of %d kills landed inside the run; kills by the step that was running:", interrupted, kills);
    for (int s = 0; s < kSteps; ++s)
        std::printf(" %s %d", kStepNames[s], runningStep[s]);
    std::printf(", after the run %d\n", runningStep[kSteps]);
    EXPECT_GE(interrupted, 60);
    // Every step long enough to aim at was hit (a step of a few milliseconds may be missed
    // when the machine is busy).
    for (int s = 0; s < kSteps; ++s) {
        if (times[s].second - times[s].first >= 0.02) {
            EXPECT_GT(runningStep[s], 0) << "no kill landed in step " << kStepNames[s];
        }
    }
}

// The master editor's saves, one after another on one connection as the window makes
// them, killed at random moments: the settings are always those after some number of
// whole saves. The series goes on until the kill, so every kill lands inside it.
TEST(KilledSaves, TheSettingsAreAlwaysThoseAfterWholeSaves)
{
    TempDir dir;
    const std::string db = qorvel::testing::makeDatabase(dir);
    constexpr int kCodes = 40; // the first saves insert a row, the later ones update one
    auto codeOf = [](int save) {
        char code[16];
        std::snprintf(code, sizeof code, "C%05d", save % kCodes);
        return std::string(code);
    };
    auto saveForever = [&] {
        db::Connection connection(db);
        for (int i = 0;; ++i)
            if (!drugflags::saveRow(connection, codeOf(i), i, i % 2 ? "1" : "0").saved())
                _exit(3);
    };
    // The settings after the first n saves.
    auto expected = [&](int n) {
        std::map<std::string, int> last;
        for (int i = std::max(0, n - kCodes); i < n; ++i)
            last[codeOf(i)] = i;
        qorvel::testing::Rows rows;
        for (const auto& [code, i] : last)
            rows.push_back({code, std::to_string(i) + ".0", i % 2 ? "1" : "0"});
        return rows;
    };
    const std::string empty = dir.file("empty.sqlite3");
    fs::copy_file(db, empty);

    std::mt19937 random(1216);
    int most = 0;
    for (int k = 0; k < 100; ++k) {
        const double moment = std::uniform_real_distribution<double>(0, 0.5)(random);
        SCOPED_TRACE("kill " + std::to_string(k) + " at " + std::to_string(moment) + " s");
        fs::copy_file(empty, db, fs::copy_options::overwrite_existing);
        fs::remove(db + "-journal");
        const pid_t pid = fork();
        if (pid == 0)
            saveForever();
        std::this_thread::sleep_for(Seconds(moment));
        kill(pid, SIGKILL);
        ASSERT_TRUE(WIFSIGNALED(finish(pid))) << "the series of saves stopped by itself";

        db::Connection connection(db);
        ASSERT_EQ(qorvel::testing::query(connection, "PRAGMA integrity_check"), (qorvel::testing::Rows{{"ok"}}));
        const auto rows =
            qorvel::testing::query(connection, "select yjcode, keisu, jyogaiflg from ms_yak order by yjcode");
        // The newest save that reached the disk is the one with the greatest coefficient.
        int saved = 0;
        for (const auto& row : rows)
            saved = std::max(saved, static_cast<int>(std::stod(row[1])) + 1);
        ASSERT_EQ(rows, expected(saved)) << "the settings are not those after " << saved << " whole saves";
        most = std::max(most, saved);
    }
    std::printf("100 kills inside a series of saves; up to %d saves had been made\n", most);
    EXPECT_GT(most, kCodes) << "the kills must also land among the updates";
}
