#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <map>

#include "claimintake/cli.h"
#include "claimintake/derivation.h"
#include "claimintake/importrun.h"
#include "claimintake/runsummary.h"
#include "tests/scriptedfrontend.h"
#include "tests/testutil.h"

using namespace qorvel;
using namespace qorvel::claimintake;
using qorvel::testing::query;
using qorvel::testing::Rows;
using qorvel::testing::ScriptedFrontEnd;
using qorvel::testing::TempDir;
using qorvel::testing::toCp932;
using qorvel::testing::writeFile;

namespace {

std::string eLine(
    const std::string& patient, const std::string& jno, const std::string& kaisu, const std::string& jisymd)
{
    // scode, dscode, date5, date6, dkbn, jno, ..., kaisu at 14, jisymd at 17, 25 fields.
    std::vector<std::string> f(25, "x");
    f[0] = "S1", f[1] = patient, f[2] = "19500101", f[3] = "20240401", f[4] = "21", f[5] = jno, f[14] = kaisu,
    f[17] = jisymd;
    std::string line;
    for (std::size_t i = 0; i < f.size(); ++i)
        line += (i ? "\t" : "") + f[i];
    return line + "\r\n";
}

std::string fLine(const std::string& patient, const std::string& jno, const std::string& rdcode, const std::string& qty,
    const std::string& name = "薬")
{
    std::vector<std::string> f(19, "y");
    f[0] = "S1", f[1] = patient, f[2] = "19500101", f[3] = "20240401", f[4] = "21", f[5] = jno, f[6] = "1",
    f[7] = "T" + rdcode, f[8] = rdcode, f[10] = name, f[11] = qty;
    std::string line;
    for (std::size_t i = 0; i < f.size(); ++i)
        line += (i ? "\t" : "") + f[i];
    return line + "\r\n";
}

std::string yLine(const std::string& yjcode, const std::string& yakcode)
{
    std::string line;
    for (int i = 0; i < 32; ++i) {
        std::string v = i == 2 ? yjcode : i == 4 ? "名" + yjcode : i == 31 ? yakcode : "";
        line += (i ? "," : "") + v;
    }
    return line + "\r\n";
}

class ImportRunTest : public ::testing::Test {
protected:
    TempDir dir;
    db::Connection connection{qorvel::testing::makeDatabase(dir)};
    ScriptedFrontEnd frontEnd;
    std::string today = "20240510";

    // A converter standing in for the workbook conversion: writes the given CSV.
    std::string workbookCsv = "\xEF\xBB\xBFh1\r\nh2\r\nh3\r\nh4\r\nP1,成分,品名,3,,,,\r\n";

    ImportRun::Options options()
    {
        ImportRun::Options o;
        o.convert = [this](const std::string&, const std::string& out, int) { writeFile(out, workbookCsv); };
        o.csvFolder = dir.path();
        o.today = [this] { return today; };
        return o;
    }

    std::string file(const std::string& name, const std::string& utf8)
    {
        std::string path = dir.file(name);
        writeFile(path, toCp932(utf8));
        return path;
    }

    void set(FileStep step, const std::string& path, bool on = true)
    {
        frontEnd.inputs[static_cast<int>(step)] = {path, on};
    }

    RunOutcome run()
    {
        ImportRun importRun(connection, frontEnd, options());
        return importRun.Ins_EF();
    }

    Rows rows(const std::string& sql) { return query(connection, sql); }
};

} // namespace

TEST_F(ImportRunTest, AWholeMonthImportsAndDerivesTheUsageTables)
{
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403") + eLine("P2", "1", "3", "20240404")));
    set(FileStep::FN, file("fn.txt", fLine("P1", "1", "YJ1", "1.5") + fLine("P2", "1", "YJ2", "2")
                                         + fLine("P3", "9", "YJ1", "4") + fLine("P1", "1", "NOTLISTED", "1")));
    set(FileStep::EG, file("eg.txt", eLine("P1", "1", "2", "20240405")));
    set(FileStep::FG, file("fg.txt", fLine("P1", "1", "YJ2", "3")));
    writeFile(dir.file("mh20240401.xlsx"), "the converter stands in for the workbook");
    set(FileStep::ETC, dir.file("mh20240401.xlsx"));
    set(FileStep::Y, file("y.csv", yLine("YJ1", "P1") + yLine("YJ2", "P2")));

    EXPECT_EQ(run(), RunOutcome::Completed);
    EXPECT_EQ(frontEnd.texts(), std::vector<std::string>{"データ取り込みが終了しました。"});
    EXPECT_EQ(frontEnd.statusTexts,
        (std::vector<std::string>{"Eファイル(入院)　　", "Fファイル(入院)　　", "Eファイル(外来)　　",
            "Fファイル(外来)　　", "ETCファイル(厚労省)  ", "Yファイル", "入院、外来データ集計中", ""}));
    EXPECT_EQ(rows("select ymd, code, flg, bikou4 from kyak"), (Rows{{"20240401", "P1", "3", ""}}));
    EXPECT_EQ(rows("select count(*) from yak where ymd = '20240510'")[0][0], "2");
    // One usage row per listed F row; the act's E row gives the date and the count; an F
    // row without its act gets NULL date and quantity.
    EXPECT_EQ(rows("select dscode, rdcode, jisymd, shiyouryou, typeof(shiyouryou) from EFn order by rowid"),
        (Rows{{"P1", "YJ1", "20240403", "3.0", "real"}, {"P2", "YJ2", "20240404", "6.0", "real"},
            {"P3", "YJ1", "<NULL>", "<NULL>", "null"}}));
    EXPECT_EQ(rows("select dscode, tencode, rdcode, meisyou, jisymd, shiyouryou from EFg"),
        (Rows{{"P1", "TYJ2", "YJ2", "薬", "20240405", "6.0"}}));
    EXPECT_EQ(rows("select count(*) from pragma_table_info('EFg')")[0][0], "13");
    // The bar is full at the end, the derivation's; the status is empty.
    EXPECT_EQ(frontEnd.maximum, kDerivationBar);
    EXPECT_EQ(frontEnd.position, kDerivationBar);
}

TEST_F(ImportRunTest, SkipRulesAndTheAllEmptyRun)
{
    struct Case {
        const char* what;
        FileInput en;
        std::vector<std::string> messages;
    } cases[] = {
        {"all paths empty", {"", true}, {"データ取り込みが終了しました。"}},
        {"switched off with a path", {"/nonexistent/en.txt", false}, {"データ取り込みが終了しました。"}},
        {"a path of one blank runs and fails", {" ", true},
            {"ENファイル取り込みエラー", "データ取り込みが終了しました。"}},
    };
    for (const auto& c : cases) {
        frontEnd = ScriptedFrontEnd{};
        frontEnd.inputs[0] = c.en;
        EXPECT_EQ(run(), c.messages.size() == 1 ? RunOutcome::Completed : RunOutcome::CompletedWithFailures) << c.what;
        EXPECT_EQ(frontEnd.texts(), c.messages) << c.what;
        EXPECT_EQ(frontEnd.statusTexts.back(), "") << c.what;
    }
}

TEST_F(ImportRunTest, AFailedStepKeepsItsRowsAndTheRunGoesOn)
{
    // A first run leaves En rows for the month.
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403")));
    set(FileStep::Y, file("y.csv", yLine("YJ1", "P1")));
    ASSERT_EQ(run(), RunOutcome::Completed);
    // The second run's E file is broken: En keeps the old rows, the F file still loads and
    // the derivation pairs the new F rows with the old E row.
    frontEnd = ScriptedFrontEnd{};
    set(FileStep::EN, file("en2.txt", eLine("P9", "1", "5", "20240409") + "short\r\n"));
    set(FileStep::FN, file("fn.txt", fLine("P1", "1", "YJ1", "4")));
    EXPECT_EQ(run(), RunOutcome::CompletedWithFailures);
    EXPECT_EQ(
        frontEnd.texts(), (std::vector<std::string>{"ENファイル取り込みエラー", "データ取り込みが終了しました。"}));
    EXPECT_EQ(rows("select dscode from En"), (Rows{{"P1"}}));
    EXPECT_EQ(rows("select jisymd, shiyouryou from EFn"), (Rows{{"20240403", "8.0"}}));
}

TEST_F(ImportRunTest, DerivationUsesOnlyTheLatestListAndCountsEachListedRow)
{
    connection.exec("insert into yak values ('20240101','OLD','old','X');"
                    "insert into yak values ('20240301','YJ1','a','P1');"
                    "insert into yak values ('20240301','YJ1','a twice','P1');");
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "1", "20240403")));
    set(FileStep::FN, file("fn.txt", fLine("P1", "1", "YJ1", "1") + fLine("P1", "1", "OLD", "1")));
    run();
    EXPECT_EQ(rows("select rdcode, count(*) from EFn group by rdcode"), (Rows{{"YJ1", "2"}}));
    // With an empty drug list the month's usage rows are gone.
    connection.exec("delete from yak");
    frontEnd.inputs = {};
    run();
    EXPECT_EQ(rows("select count(*) from EFn")[0][0], "0");
}

TEST_F(ImportRunTest, ADivisionOneRunLeavesDivisionZeroAlone)
{
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "1", "20240403")));
    set(FileStep::FN, file("fn.txt", fLine("P1", "1", "YJ1", "1")));
    set(FileStep::Y, file("y.csv", yLine("YJ1", "P1")));
    ASSERT_EQ(run(), RunOutcome::Completed);
    frontEnd.pattern = 1;
    set(FileStep::EN, file("en1.txt", eLine("P5", "1", "1", "20240403")));
    set(FileStep::FN, file("fn1.txt", fLine("P5", "1", "YJ1", "7")));
    ASSERT_EQ(run(), RunOutcome::Completed);
    for (const char* table : {"En", "Fn", "EFn"})
        EXPECT_EQ(rows(std::string("select yymmkbn, dscode from ") + table + " order by yymmkbn"),
            (Rows{{"0", "P1"}, {"1", "P5"}}))
            << table;
}

// A path that is not a regular file fails its step at once, before the step's delete
// (a delete would take the database and, were the open to wait on a named pipe, keep every
// other program out), with what it is as the cause; the run goes on.
TEST_F(ImportRunTest, WhatIsNotARegularFileFailsItsStepBeforeItsDelete)
{
    qorvel::testing::Fifo fifo(dir.file("en-pipe.txt"));
    qorvel::testing::Fifo workbookFifo(dir.file("mh20240401.xlsx"));
    // Rows that the steps' deletes would remove, watched by triggers that refuse a delete.
    connection.exec("insert into En (yymm, yymmkbn) values ('202404', '0');"
                    "insert into Fn (yymm, yymmkbn) values ('202404', '0');"
                    "insert into kyak (ymd) values ('20240401');"
                    "insert into yak (ymd) values ('20240510');");
    for (const char* table : {"En", "Fn", "kyak", "yak"})
        connection.exec(std::string("create trigger watch_") + table + " before delete on " + table
                        + " begin select raise(abort, 'the delete ran'); end");
    set(FileStep::EN, fifo.path());
    set(FileStep::FN, "/dev/null");
    set(FileStep::ETC, workbookFifo.path());
    set(FileStep::Y, dir.path().string());

    EXPECT_EQ(run(), RunOutcome::CompletedWithFailures);
    EXPECT_EQ(frontEnd.texts(),
        (std::vector<std::string>{"ENファイル取り込みエラー", "FNファイル取り込みエラー",
            "ETCファイル(厚労省)取り込みエラー", "Yファイル取り込みエラー", "データ取り込みが終了しました。"}));
    ASSERT_EQ(frontEnd.details.size(), 5u);
    EXPECT_EQ(
        frontEnd.details[0], fifo.path() + ": 通常のファイルではないため読み込めません（名前付きパイプ（FIFO））");
    EXPECT_EQ(frontEnd.details[1], "/dev/null: 通常のファイルではないため読み込めません（キャラクタデバイス）");
    EXPECT_EQ(frontEnd.details[2],
        workbookFifo.path() + ": 通常のファイルではないため読み込めません（名前付きパイプ（FIFO））");
    EXPECT_EQ(frontEnd.details[3], dir.path().string() + ": ファイルではなくフォルダです");
    for (const char* table : {"En", "Fn", "kyak", "yak"})
        EXPECT_EQ(rows(std::string("select count(*) from ") + table)[0][0], "1") << table;
}

TEST_F(ImportRunTest, AnInvalidPathStopsTheRunWithEarlierStepsCommitted)
{
    for (FileStep bad : {FileStep::ETC, FileStep::Y}) {
        frontEnd = ScriptedFrontEnd{};
        connection.exec("delete from En");
        set(FileStep::EN, file("en.txt", eLine("P1", "1", "1", "20240403")));
        set(bad, dir.file("a|b.csv"));
        EXPECT_EQ(run(), RunOutcome::Stopped);
        EXPECT_EQ(frontEnd.texts(), std::vector<std::string>{"パスに無効な文字が含まれています"});
        EXPECT_EQ(rows("select count(*) from En")[0][0], "1");
        // No derivation and no completion: the status of the stopped step stays.
        EXPECT_EQ(frontEnd.statusTexts.back(), fileStepInfo(bad).statusText);
    }
}

TEST_F(ImportRunTest, ProgressIsResetAfterTheFirstFiveStepsOnly)
{
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "1", "20240403") + eLine("P1", "2", "1", "20240403")));
    run();
    EXPECT_EQ(frontEnd.position, 0) << "reset after the E file";
    set(FileStep::Y, file("y.csv", yLine("A", "1") + yLine("B", "2") + yLine("C", "3")));
    run();
    EXPECT_EQ(frontEnd.maximum, 3);
    EXPECT_EQ(frontEnd.position, 3) << "the bar stays full after the Y file";
}

TEST_F(ImportRunTest, ARunRefusesToStartInsideItself)
{
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "1", "20240403")));
    ImportRun importRun(connection, frontEnd, options());
    std::vector<RunOutcome> inner;
    frontEnd.onPendingInput = [&] {
        EXPECT_TRUE(importRun.running());
        inner.push_back(importRun.Ins_EF());
    };
    EXPECT_EQ(importRun.Ins_EF(), RunOutcome::Completed);
    ASSERT_FALSE(inner.empty());
    for (RunOutcome o : inner)
        EXPECT_EQ(o, RunOutcome::Refused);
    EXPECT_FALSE(importRun.running());
    EXPECT_EQ(frontEnd.texts(), std::vector<std::string>{"データ取り込みが終了しました。"});
}

TEST_F(ImportRunTest, TheWindowTakesItsTurnsWhileTheWorkbookIsConverted)
{
    // The conversion is one long call; it ends when the window has had a turn meanwhile,
    // or after five seconds.
    std::atomic<bool> converting{false}, turnWhileConverting{false};
    frontEnd.onPendingInput = [&] {
        if (converting)
            turnWhileConverting = true;
    };
    ImportRun::Options o = options();
    o.convert = [&](const std::string&, const std::string& out, int) {
        converting = true;
        for (int i = 0; i < 500 && !turnWhileConverting; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        converting = false;
        writeFile(out, workbookCsv);
    };
    set(FileStep::ETC, file("mh20240401.xlsx", "x"));
    ImportRun importRun(connection, frontEnd, o);
    EXPECT_EQ(importRun.Ins_EF(), RunOutcome::Completed);
    EXPECT_TRUE(turnWhileConverting);
    EXPECT_EQ(rows("select code from kyak"), (Rows{{"P1"}}));
}

TEST_F(ImportRunTest, DerivationFailureRollsBackBothUsageTables)
{
    connection.exec("insert into EFn values ('202404','0','','','','','','','','','','','',1);"
                    "insert into EFg values ('202404','0','','','','','','','','','','',1);"
                    "drop table Eg");
    EXPECT_EQ(run(), RunOutcome::CompletedWithFailures);
    EXPECT_EQ(frontEnd.texts(), (std::vector<std::string>{"EFN、EFGデータ作成失敗", "データ取り込みが終了しました。"}));
    EXPECT_EQ(rows("select count(*) from EFn")[0][0], "1");
    EXPECT_EQ(rows("select count(*) from EFg")[0][0], "1");
}

// The run tells its front end each step's beginning and end, in the order in which they
// happen and after a failure's message (the terminal's summary line follows the message
// and its cause); a skipped step is told as skipped, and a path that stops the run leaves
// its step without events.
TEST_F(ImportRunTest, StepEventsComeInTheRunsOrderAfterTheirMessages)
{
    struct Case {
        const char* what;
        std::function<void()> setUp;
        std::vector<std::string> events;
    } cases[] = {
        {"a step done, one failed, one switched off",
            [&] {
                set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403")));
                set(FileStep::FN, file("fn.txt", "short\r\n"));
                set(FileStep::EG, file("eg.txt", eLine("P1", "1", "2", "20240403")), false);
                set(FileStep::Y, file("y.csv", yLine("YJ1", "P1")));
            },
            {"en began", "en done", "fn began", "message FNファイル取り込みエラー", "fn failed", "eg skipped",
                "fg skipped", "etc skipped", "y began", "y done", "derivation began", "derivation done",
                "message データ取り込みが終了しました。"}},
        {"a path that stops the run",
            [&] {
                set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403")));
                set(FileStep::Y, dir.file("a|b.csv"));
            },
            {"en began", "en done", "fn skipped", "eg skipped", "fg skipped", "etc skipped",
                "message パスに無効な文字が含まれています"}},
        {"a failed derivation", [&] { connection.exec("drop table Eg"); },
            {"en skipped", "fn skipped", "eg skipped", "fg skipped", "etc skipped", "y skipped", "derivation began",
                "message EFN、EFGデータ作成失敗", "derivation failed", "message データ取り込みが終了しました。"}},
    };
    for (const auto& c : cases) {
        frontEnd = ScriptedFrontEnd{};
        c.setUp();
        run();
        EXPECT_EQ(frontEnd.events, c.events) << c.what;
    }
}

// The run's report says, part by part, what each wrote, why it did not run, or its cause:
// the rows are those the tables got, the cause the one the failure's message carried.
TEST_F(ImportRunTest, TheReportHoldsWhatEachPartWroteOrWhyNot)
{
    using State = PartReport::State;
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403") + eLine("P2", "1", "3", "20240404")));
    set(FileStep::FN, file("fn.txt", "short\r\n"));
    set(FileStep::EG, file("eg.txt", eLine("P1", "1", "2", "20240405")), false);
    set(FileStep::FG, file("fg.txt", fLine("P1", "1", "YJ1", "3") + fLine("P2", "1", "YJ1", "1")
                                         + fLine("P3", "1", "NOTLISTED", "1")));
    set(FileStep::Y, file("y.csv", yLine("YJ1", "P1") + yLine("YJ2", "P2") + yLine("YJ3", "P3")));
    connection.exec("insert into Fn (yymm, yymmkbn, rdcode) values ('202404', '0', 'YJ2')"); // an earlier run's
    ImportRun importRun(connection, frontEnd, options());
    ASSERT_EQ(importRun.Ins_EF(), RunOutcome::CompletedWithFailures);

    const RunReport& report = importRun.report();
    EXPECT_EQ(report.month, "202404");
    EXPECT_EQ(report.outcome, RunOutcome::CompletedWithFailures);
    const struct {
        State state;
        std::int64_t rows;
    } expected[kFileStepCount] = {{State::Succeeded, 2}, {State::Failed, 0}, {State::SwitchedOff, 0},
        {State::Succeeded, 3}, {State::NoFile, 0}, {State::Succeeded, 3}};
    for (int i = 0; i < kFileStepCount; ++i) {
        const PartReport& part = report.steps[i];
        SCOPED_TRACE(fileStepInfo(static_cast<FileStep>(i)).key);
        EXPECT_EQ(part.state, expected[i].state);
        EXPECT_EQ(part.rows, expected[i].rows);
        EXPECT_EQ(part.path, frontEnd.inputs[i].path);
        EXPECT_GE(part.seconds, 0);
        EXPECT_EQ(part.cause.empty(), part.state != State::Failed);
    }
    EXPECT_EQ(report.steps[1].cause, frontEnd.details.at(0));
    EXPECT_EQ(report.derivation.state, State::Succeeded);
    EXPECT_EQ(report.usageRows.inpatient, 1); // the earlier run's F row
    EXPECT_EQ(report.usageRows.outpatient, 2);
    EXPECT_EQ(rows("select (select count(*) from EFn) || '/' || (select count(*) from EFg)")[0][0], "1/2");

    // A path that stops the run: its step says so, the parts after it never ran.
    frontEnd = ScriptedFrontEnd{};
    set(FileStep::EN, file("en.txt", eLine("P1", "1", "2", "20240403")));
    set(FileStep::ETC, dir.file("a|b.xlsx"));
    set(FileStep::Y, file("y.csv", yLine("YJ1", "P1")));
    ASSERT_EQ(importRun.Ins_EF(), RunOutcome::Stopped);
    EXPECT_EQ(report.outcome, RunOutcome::Stopped);
    EXPECT_EQ(report.steps[0].state, State::Succeeded);
    EXPECT_EQ(report.steps[4].state, State::Stopped);
    EXPECT_EQ(report.steps[4].cause, "パスに無効な文字が含まれています");
    EXPECT_EQ(report.steps[5].state, State::NotReached);
    EXPECT_EQ(report.derivation.state, State::NotReached);
}

// The summary after a run: the month and pattern with how the run ended, then each part
// as it went, its file's name (not its folder), rows, seconds, or why it did not run; a
// cause indented under its part, line by line.
TEST(RunSummary, SaysEachPartAsItWent)
{
    using State = PartReport::State;
    RunReport mixed{"202409", 0, RunOutcome::CompletedWithFailures, {}, {}, {}};
    mixed.steps = {PartReport{State::Succeeded, "/data/202409/en.txt", 12345, 1.234, ""},
        PartReport{State::Failed, "C:\\data\\fn.txt", 0, 0.5, "fn.txt: 2行目の項目数が1です（19項目必要です）\n次の行"},
        PartReport{State::SwitchedOff, "/data/eg.txt", 0, 0, ""}, PartReport{State::NoFile, "", 0, 0, ""},
        PartReport{State::Succeeded, "/data/mh20240701.xlsx", 20, 0.01, ""},
        PartReport{State::Succeeded, "/data/y.csv", 3, 0.004, ""}};
    mixed.derivation = {State::Succeeded, "", 1500, 2.5, ""};
    mixed.usageRows = {1000, 500};

    RunReport stopped{"202410", 1, RunOutcome::Stopped, {}, {}, {}};
    stopped.steps[0] = {State::Succeeded, "/data/en.txt", 0, 0.02, ""};
    for (int i = 1; i < 4; ++i)
        stopped.steps[i].state = State::NoFile;
    stopped.steps[4] = {State::Stopped, "/data/a|b.xlsx", 0, 0, "パスに無効な文字が含まれています"};

    RunReport failedDerivation{"202401", 0, RunOutcome::CompletedWithFailures, {}, {}, {}};
    for (PartReport& part : failedDerivation.steps)
        part.state = State::NoFile;
    failedDerivation.derivation = {State::Failed, "", 0, 0.126, "必要なテーブルがありません: no such table: Eg"};

    const struct {
        const char* what;
        RunReport report;
        std::string summary;
    } cases[] = {
        {"a run with a failed step", mixed,
            "2024年9月　パターン１　取り込みが終了しました（失敗した手順があります）\n"
            "Eファイル(入院)　en.txt　12,345行　1.23秒\n"
            "Fファイル(入院)　fn.txt　失敗　0.50秒\n"
            "　　fn.txt: 2行目の項目数が1です（19項目必要です）\n"
            "　　次の行\n"
            "Eファイル(外来)　eg.txt　取り込みなし（取り込まない設定です）\n"
            "Fファイル(外来)　取り込みなし（ファイルの指定がありません）\n"
            "ETCファイル(厚労省)　mh20240701.xlsx　20行　0.01秒\n"
            "Yファイル　y.csv　3行　0.00秒\n"
            "入院、外来データ集計　入院 1,000行、外来 500行　2.50秒\n"},
        {"a run stopped by a path", stopped,
            "2024年10月　パターン２　パスに無効な文字があるため、途中で止まりました\n"
            "Eファイル(入院)　en.txt　0行　0.02秒\n"
            "Fファイル(入院)　取り込みなし（ファイルの指定がありません）\n"
            "Eファイル(外来)　取り込みなし（ファイルの指定がありません）\n"
            "Fファイル(外来)　取り込みなし（ファイルの指定がありません）\n"
            "ETCファイル(厚労省)　a|b.xlsx　ここで止まりました\n"
            "　　パスに無効な文字が含まれています\n"
            "Yファイル　実行していません\n"
            "入院、外来データ集計　実行していません\n"},
        {"a failed derivation", failedDerivation,
            "2024年1月　パターン１　取り込みが終了しました（失敗した手順があります）\n"
            "Eファイル(入院)　取り込みなし（ファイルの指定がありません）\n"
            "Fファイル(入院)　取り込みなし（ファイルの指定がありません）\n"
            "Eファイル(外来)　取り込みなし（ファイルの指定がありません）\n"
            "Fファイル(外来)　取り込みなし（ファイルの指定がありません）\n"
            "ETCファイル(厚労省)　取り込みなし（ファイルの指定がありません）\n"
            "Yファイル　取り込みなし（ファイルの指定がありません）\n"
            "入院、外来データ集計　失敗　0.13秒\n"
            "　　必要なテーブルがありません: no such table: Eg\n"},
        {"a refused run has none", RunReport{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runSummaryText(c.report), c.summary) << c.what;
}

// Both derivations find the act's E row of an F row by the eight columns of the act key,
// for the date and for the count alike. A decoy E row that differs from the act's in one
// key column only, sorted and stored before it, must not give either value: a lookup that
// left that column out would find the decoy first, through the act index or the table.
TEST_F(ImportRunTest, EachColumnOfTheActKeyTellsTheActFromADecoy)
{
    struct Derivation {
        const char* eTable;
        const char* fTable;
        const char* usageTable;
        std::vector<const char*> key; // the act key; the month and division first
    } derivations[] = {
        {"En", "Fn", "EFn", {"yymm", "yymmkbn", "scode", "dscode", "taiymd", "nyuymd", "dkbn", "jno"}},
        {"Eg", "Fg", "EFg", {"yymm", "yymmkbn", "scode", "dscode", "birthday", "gairaiymd", "dkbn", "jno"}},
    };
    // The act's key (the run's month and division 1), and for each column a decoy's value
    // that sorts before it.
    const std::vector<std::string> act = {"202404", "1", "S2", "P2", "20240430", "20240402", "22", "5"};
    const std::vector<std::string> decoy = {"202403", "0", "S1", "P1", "20240429", "20240401", "21", "4"};
    connection.exec("insert into yak values ('20240501', 'YJ1', 'drug', 'P1')");
    frontEnd.pattern = 1;

    for (const Derivation& d : derivations) {
        std::string columns;
        for (const char* column : d.key)
            columns += std::string(column) + ", ";
        auto insertE = [&](const std::vector<std::string>& key, const std::string& jisymd, const std::string& kaisu) {
            db::Statement insert(connection, std::string("insert into ") + d.eTable + " (" + columns
                                                 + "jisymd, kaisu) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
            for (std::size_t k = 0; k < key.size(); ++k)
                insert.bindText(static_cast<int>(k + 1), key[k]);
            insert.bindText(9, jisymd);
            insert.bindText(10, kaisu);
            insert.run();
        };
        for (std::size_t column = 0; column < d.key.size(); ++column) {
            SCOPED_TRACE(std::string(d.usageTable) + ": a decoy that differs in " + d.key[column]);
            for (const char* table : {d.eTable, d.fTable})
                connection.exec(std::string("delete from ") + table);
            std::vector<std::string> decoyKey = act;
            decoyKey[column] = decoy[column];
            insertE(decoyKey, "20240409", "7");
            insertE(act, "20240410", "2");
            db::Statement f(
                connection, std::string("insert into ") + d.fTable + " (" + columns
                                + "rdcode, shiyouryou) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'YJ1', '3')");
            for (std::size_t k = 0; k < act.size(); ++k)
                f.bindText(static_cast<int>(k + 1), act[k]);
            f.run();

            ASSERT_EQ(run(), RunOutcome::Completed);
            EXPECT_EQ(rows(std::string("select jisymd, shiyouryou from ") + d.usageTable), (Rows{{"20240410", "6.0"}}));
        }
    }
}

// ---------------------------------------------------------------------------------------
// The command line, run in-process on the qorvel.sqlite3 of a folder of its own. The
// fixture opens the file only for a moment at a time: a connection keeps it locked.

class ImportCommand : public ::testing::Test {
protected:
    TempDir dir;
    std::string database = qorvel::testing::makeDatabase(dir);
    qorvel::testing::InFolder inFolder{dir.path()};
    std::ostringstream out, err;

    int command(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return qorvel::testing::runCommand(runHeadless, "claimintake", std::move(args), out, err);
    }

    std::string file(const std::string& name, const std::string& utf8)
    {
        writeFile(dir.file(name), toCp932(utf8));
        return dir.file(name);
    }

    std::string count(const std::string& table)
    {
        db::Connection connection(database);
        return query(connection, "select count(*) from " + table)[0][0];
    }
};

// Where the first of pieces that text does not hold, one after the other, begins; empty
// when it holds them all in this order.
std::string missingInOrder(const std::string& text, const std::vector<std::string>& pieces)
{
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos)
            return piece;
        at += piece.size();
    }
    return {};
}

TEST_F(ImportCommand, ExitCodesStreamsAndTheOrderOfTextAndCause)
{
    const std::string en = file("en.txt", eLine("P1", "1", "2", "20240403"));
    const std::string shortEn = file("short.txt", eLine("P1", "1", "2", "20240403") + "short\r\n");
    const std::string y = file("y.csv", yLine("YJ1", "P1"));
    const std::string badPath = dir.file("a|b.csv");
    const std::string completion = "データ取り込みが終了しました。\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int rc;
        std::string out;
        std::vector<std::string> err; // pieces in this order
        std::vector<std::string> notInErr;
        const char* enRows; // afterwards
    } cases[] = {
        {"every step done", {"--month", "202404", "--en", en, "--y", y}, 0, completion,
            {"Eファイル(入院)　en.txt　1行　", "Yファイル　y.csv　1行　", "入院、外来データ集計　入院 0行、外来 0行　"},
            {"Fファイル(入院)", "エラー"}, "1"},
        {"a failed step: its text, its cause on the next line, then its summary",
            {"--month", "202404", "--en", shortEn, "--y", y}, 1, completion,
            {"ENファイル取り込みエラー\n" + shortEn + ": 2行目の項目数が1です（25項目必要です）\n",
                "Eファイル(入院)　short.txt　失敗　", "Yファイル　y.csv　1行　", "入院、外来データ集計　"},
            {}, "0"},
        {"--off skips its inputs", {"--month", "202404", "--en", en, "--y", dir.file("missing.csv"), "--off", "en,y"},
            0, completion, {"入院、外来データ集計　"}, {"Eファイル", "Yファイル", "エラー"}, "0"},
        {"a path that stops the run", {"--month", "202404", "--en", en, "--y", badPath}, 2, "",
            {"Eファイル(入院)　en.txt　1行　", "パスに無効な文字が含まれています\n" + badPath + "\n"}, {"集計"}, "1"},
        {"no month", {"--en", en}, 2, "", {"--month"}, {"Eファイル"}, "0"},
        {"a pattern that is neither 1 nor 2", {"--month", "202404", "--pattern", "3", "--en", en}, 2, "", {"3"},
            {"Eファイル"}, "0"},
        {"an input --off does not know", {"--month", "202404", "--en", en, "--off", "en,zz"}, 2, "", {"zz"}, {"集計"},
            "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            db::Connection connection(database);
            connection.exec("delete from En");
        }
        EXPECT_EQ(command(c.args), c.rc) << err.str();
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(missingInOrder(err.str(), c.err), "") << err.str();
        for (const std::string& absent : c.notInErr)
            EXPECT_EQ(err.str().find(absent), std::string::npos) << absent << " in:\n" << err.str();
        EXPECT_EQ(count("En"), c.enRows);
    }

    EXPECT_EQ(command({"--help"}), 0);
    EXPECT_NE(out.str().find("--month"), std::string::npos) << out.str();
    EXPECT_EQ(err.str(), "");
}

// A named pipe in a claims box is refused at once, by the look at the first lines before
// the run as by the step: a reader that opened it would wait for a writer for ever. The
// pipes' own writer comes after three seconds, so a run that waited is slow, not stuck.
TEST_F(ImportCommand, ANamedPipeInAClaimsBoxIsRefusedAtOnce)
{
    qorvel::testing::Fifo en(dir.file("en.txt")), fn(dir.file("fn.txt")), eg(dir.file("eg.txt")),
        fg(dir.file("fg.txt"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        command({"--month", "202404", "--en", en.path(), "--fn", fn.path(), "--eg", eg.path(), "--fg", fg.path()}), 1)
        << err.str();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (const auto* fifo : {&en, &fn, &eg, &fg})
        EXPECT_NE(err.str().find(fifo->path() + ": 通常のファイルではないため読み込めません（名前付きパイプ（FIFO））"),
            std::string::npos)
            << err.str();
}
