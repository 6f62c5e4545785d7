// The command lines of the programs and tools, run as processes in folders of their own:
// usage on request without touching anything, setupdb's check of an existing file, and the
// generator's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "shared/core/db.h"
#include "tests/testutil.h"
#include "tests/support/wholefile.h"

using qorvel::testing::ProgramRun;
using qorvel::testing::runProgram;
using qorvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {
const std::string kBin = BIN_DIR;
const std::string kSetupdb = kBin + "/setupdb";

std::vector<std::string> listed(const char* commaSeparated)
{
    std::vector<std::string> names;
    std::stringstream list(commaSeparated);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}
} // namespace

// --help and -h print the usage and exit 0, whatever the program, tool or benchmark: no
// database file, no file named after the option, nothing in the folder.
TEST(CommandLines, HelpPrintsUsageAndTouchesNothing)
{
    const std::vector<std::string> programs = listed(COMMANDS);
    ASSERT_GE(programs.size(), 4u);
    for (const std::string& program : programs) {
        for (const char* option : {"--help", "-h"}) {
            TempDir dir;
            const ProgramRun run = runProgram(kBin + "/" + program, {option}, dir.path().string());
            const std::string what = program + " " + option;
            EXPECT_EQ(run.rc, 0) << what << ": " << run.err;
            // The developers' benchmarks and tools keep CLI11's English words.
            EXPECT_TRUE(run.out.find("使用法:") != std::string::npos || run.out.find("Usage:") != std::string::npos)
                << what << ": " << run.out;
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{}) << what;
        }
    }
}

// The help of each program users get is Japanese: CLI11's own words too, and no sentence
// in English (two English words in a row; an option name with its value, "--format xlsx",
// is not a sentence).
TEST(CommandLines, UsersProgramsHelpIsJapanese)
{
    const std::regex englishWords(R"((^|[^-A-Za-z])[A-Za-z]{3,} [A-Za-z]{3,})");
    for (const std::string& program : listed(USER_COMMANDS)) {
        TempDir dir;
        const ProgramRun run = runProgram(kBin + "/" + program, {"--help"}, dir.path().string());
        ASSERT_EQ(run.rc, 0) << program << ": " << run.err;
        EXPECT_NE(run.out.find("使用法: " + program + " [オプション]"), std::string::npos) << program << ":\n"
                                                                                           << run.out;
        EXPECT_NE(run.out.find("この説明を表示して終了します"), std::string::npos) << program << ":\n" << run.out;
        std::stringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(std::regex_search(line, englishWords)) << program << ": " << line;
            for (const char* word : {"Usage", "Options", "OPTIONS", "Positionals", "REQUIRED",
                     "Needs:", "Excludes:", " TEXT", " INT", " UINT"})
                EXPECT_EQ(line.find(word), std::string::npos) << program << ": " << line;
        }
    }
}

// The manual pages are made from the help by help2man as the package makes them: the
// Japanese texts, the help's and the page's summary, come through whatever the locale of
// the shell, not as "?" nor as bytes taken for Latin-1.
TEST(CommandLines, ManualPagesKeepTheJapaneseTexts)
{
    const std::string help2man = HELP2MAN;
    if (help2man.empty() || help2man.find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "help2man is not installed";
    for (const std::string& program : listed(USER_COMMANDS)) {
        TempDir dir;
        const std::string page = dir.file(program + ".1");
        // The shell that builds the package may have no locale at all.
        const ProgramRun run = runProgram("/usr/bin/env",
            {"-u", "LANG", "-u", "LANGUAGE", "LC_ALL=C", CMAKE_COMMAND, "-DHELP2MAN=" + help2man,
                "-DPROGRAM=" + kBin + "/" + program, "-DSUMMARY=試験の一行", "-DVERSION=1.0", "-DOUTPUT=" + page, "-P",
                MANPAGE_SCRIPT},
            dir.path().string());
        ASSERT_EQ(run.rc, 0) << program << ": " << run.err;
        const std::string text = qorvel::fixtures::readFile(page);
        EXPECT_EQ(text.find("??"), std::string::npos) << program << ":\n" << text;
        EXPECT_NE(text.find("この説明を表示して終了します"), std::string::npos) << program << ":\n" << text;
        EXPECT_NE(text.find(program + " \\- 試験の一行"), std::string::npos) << program << ":\n" << text;
    }
}

// An existing file whose tables have other columns than the schema's would take every
// import step to a failure: setupdb names each difference, exits 1 and leaves the file as
// it was, even the tables it would otherwise add.
TEST(Setupdb, AnExistingFileWithOtherColumnsIsNamedAndLeftAsItWas)
{
    const struct {
        const char* what;
        const char* table;
        const char* expected;
    } cases[] = {
        {"a column renamed", "create table yak (ymd TEXT, yjcode TEXT, name TEXT, yakcd TEXT)",
            "テーブル yak の列がスキーマと異なります: 4列目がスキーマでは「yakcode TEXT」、このファイルでは「yakcd "
            "TEXT」です"},
        {"a column missing", "create table yak (ymd TEXT, yjcode TEXT, name TEXT)",
            "テーブル yak の列がスキーマと異なります: 4列目の「yakcode TEXT」がありません"},
        {"a column more", "create table yak (ymd TEXT, yjcode TEXT, name TEXT, yakcode TEXT, note TEXT)",
            "テーブル yak の列がスキーマと異なります: 5列目の「note TEXT」はスキーマにない列です"},
        {"two columns swapped", "create table yak (ymd TEXT, name TEXT, yjcode TEXT, yakcode TEXT)",
            "テーブル yak の列がスキーマと異なります: 2列目がスキーマでは「yjcode TEXT」、このファイルでは「name "
            "TEXT」です、"
            "3列目がスキーマでは「name TEXT」、このファイルでは「yjcode TEXT」です"},
        {"another type", "create table ms_yak (yjcode TEXT NOT NULL PRIMARY KEY, keisu TEXT, jyogaiflg INTEGER)",
            "テーブル ms_yak の列がスキーマと異なります: 2列目がスキーマでは「keisu REAL」、このファイルでは「keisu "
            "TEXT」です"},
        {"no primary key", "create table ms_yak (yjcode TEXT, keisu REAL, jyogaiflg INTEGER)",
            "テーブル ms_yak の列がスキーマと異なります: 1列目がスキーマでは「yjcode TEXT NOT NULL PRIMARY KEY」、"
            "このファイルでは「yjcode TEXT」です"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir.file("qorvel.sqlite3");
        {
            qorvel::db::Connection connection(file);
            connection.exec(c.table);
        }
        const std::string before = qorvel::fixtures::readFile(file);
        const ProgramRun run = runProgram(kSetupdb, {}, dir.path().string());
        EXPECT_EQ(run.rc, 1) << c.what;
        EXPECT_NE(run.err.find("setupdb: qorvel.sqlite3: " + std::string(c.expected) + "\n"), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_TRUE(qorvel::fixtures::readFile(file) == before) << c.what << ": the file was changed";
    }
}

// A file whose tables are as the schema has them gets the missing tables and indexes, as
// a file made by an earlier setupdb would; names and types compare without case.
TEST(Setupdb, AnExistingFileWithRightTablesGetsTheMissingOnes)
{
    TempDir dir;
    const std::string file = dir.file("mine.sqlite3");
    {
        qorvel::db::Connection connection(file);
        connection.exec("create table YAK (ymd text, yjcode text, name text, yakcode text)");
        connection.exec("insert into YAK values ('20240401', '1149019F1560', 'x', '1')");
    }
    const ProgramRun run = runProgram(kSetupdb, {"mine.sqlite3"}, dir.path().string());
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "mine.sqlite3: 使用できます\n");
    qorvel::db::Connection connection(file);
    // The nine tables, the settings, the breakdown's names, closed months' four and the usage copy's three.
    EXPECT_EQ(qorvel::testing::query(connection, "select count(*) from sqlite_master where type = 'table'"),
        (qorvel::testing::Rows{{"18"}}));
    EXPECT_EQ(qorvel::testing::query(connection, "select count(*) from yak"), (qorvel::testing::Rows{{"1"}}));
}

// The generator makes the folder it is told to write into, with the folders above it.
TEST(Genmonth, MakesTheFolderItWritesInto)
{
    TempDir dir;
    const ProgramRun run = runProgram(
        kBin + "/qorvel-genmonth", {"--out", "new/month", "--acts", "20", "--drugs", "10"}, dir.path().string());
    EXPECT_EQ(run.rc, 0) << run.err;
    for (const char* name : {"en.txt", "fn.txt", "eg.txt", "fg.txt", "y.csv"})
        EXPECT_TRUE(fs::exists(dir.path() / "new/month" / name)) << name;
}

// A headless import whose inpatient E and F files were swapped: the files are named on
// standard error before any step; with --strict nothing is imported (exit 2), without it
// the run goes on as it always did.
TEST(Claimintake, SwappedFilesAreNamedBeforeAnyStepAndStrictStops)
{
    TempDir dir;
    const auto month = qorvel::testing::writeGeneratedMonth(dir.file("in"), 7, 40, 20);
    qorvel::testing::makeDatabase(dir);
    const std::vector<std::string> swapped{
        "--month", month.month, "--en", month.paths[1], "--fn", month.paths[0], "--off", "eg,fg,etc,y"};
    const std::string named = "Eファイル(入院)に選んだ fn.txt はFファイルの形です（19項目）。\n"
                              "Fファイル(入院)に選んだ en.txt はEファイルの形です（25項目）。\n";
    auto rows = [&] {
        qorvel::db::Connection c(dir.file("qorvel.sqlite3"));
        return qorvel::testing::query(c, "select (select count(*) from En) || '/' || (select count(*) from Fn)");
    };

    std::vector<std::string> strict = swapped;
    strict.push_back("--strict");
    ProgramRun run = runProgram(kBin + "/claimintake", strict, dir.path().string());
    EXPECT_EQ(run.rc, 2);
    EXPECT_EQ(run.err, named + "--strict のため、何も取り込んでいません。\n");
    EXPECT_EQ(rows(), (qorvel::testing::Rows{{"0/0"}}));

    run = runProgram(kBin + "/claimintake", swapped, dir.path().string());
    EXPECT_EQ(run.err.rfind(named, 0), 0u) << run.err;
    EXPECT_EQ(run.rc, 1) << run.err; // the E step fails on the F file, as before
}
