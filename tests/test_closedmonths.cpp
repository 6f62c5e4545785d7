// Closed months on a small month written here: the kept figures outlive a change of the
// master (shown beside today's with what changed), reopening gives today's figures again,
// closing twice is refused, the trend counts a closed month with its kept totals, and what
// is kept is read back from the file by a new connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/testutil.h"
#include "tests/usagedb.h"
#include "usagecalc/cli.h"
#include "usagecalc/closedmonths.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/report.h"
#include "usagecalc/trend.h"

namespace qorvel::usagecalc {
namespace {

using testing::UsageDb;

// 202310, division 0 (default conditions):
//   outpatient visit p1 with a 処方料 act: B1 10 (brand with generics), G1 30 (generic)
//   inpatient: B1 4, G1 6
//   T 50 50 36 0 0; with B1 at coefficient 0.5: T 43 43 36 0 0
// 202309: inpatient G1 5, T 5 5 5 0 0
void fillMonth(UsageDb& db)
{
    // kb1 and kg1 tie each yak row to its kyak row, whose last argument sorts the drug: 2 makes B1
    // a brand with generics, 3 makes G1 a generic. A changed class or key would move the expected
    // totals throughout the tests.
    db.yak("20230301", "B1", "kb1", "ブランド1");
    db.yak("20230301", "G1", "kg1", "ジェネリック");
    db.kyak("20230401", "kb1", "2");
    db.kyak("20230401", "kg1", "3");
    // The act and both outpatient usage rows share patient p1 and day 20231005, which is what
    // links usage to a visit with a 処方料 act. Change them together, or the outpatient 40 of the
    // month's 50 may no longer count.
    db.fg("p1", "20231005", "t", "処方料");
    db.eg("p1", "20231005");
    db.efg("p1", "B1", "20231005", 10);
    db.efg("p1", "G1", "20231005", 30);
    // The inpatient rows need no act. October's 4 and 6 join the outpatient 10 and 30: B1 14, G1
    // 36, together 50.
    db.efn("B1", "薬", "tc", "20231010", 4);
    db.efn("G1", "薬", "tc", "20231010", 6);
    // September exists for the trend: its 5 is all generic, so the three-month figure becomes 55
    // with 41 generic, not simply October's own.
    db.efn("G1", "薬", "tc", "20230915", 5, "202309");
}

// Only the month is set, so the conditions keep their defaults. A test that wants other conditions
// changes a copy, and that copy no longer matches a month closed with these.
RatioInputs october()
{
    RatioInputs in;
    in.yymm = "202310";
    return in;
}

// Takes goukei of each row in row order, so a whole figure can be compared as one list, such as
// 50, 50, 36, 0, 0, where the third is the generic quantity.
std::vector<double> totalsOf(const std::vector<RatioRow>& rows)
{
    std::vector<double> totals;
    for (const RatioRow& row : rows)
        totals.push_back(row.goukei);
    return totals;
}

// Runs the command line in this process against a database file on disk. Nothing is shared between
// runs except that file, so whatever a later command sees of a closing has been read back from it.
class ClosedMonthCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillMonth(db_);
        // The commands and setCoefficient open the file on their own, so the fixture's connection
        // is given up first.
        db_.close();
    }

    // Returns the exit code: 0 when the command did its work, 1 when it refused. Both streams are
    // emptied first, so each check sees the text of the latest command only; a caller that needs
    // earlier output must copy it.
    int run(std::vector<std::string> args)
    {
        out_.str("");
        err_.str("");
        return qorvel::testing::runCommand(runHeadless, "usagecalc", std::move(args), out_, err_);
    }

    // Halves what B1 counts for: its 14 becomes 7, and the month's total falls from 50 to 43 while
    // the generic 36 stays. The connection ends with the function, before the next command opens
    // the file.
    void setCoefficient()
    {
        db::Connection connection(db::kDatabaseFileName);
        connection.exec("insert into ms_yak values ('B1', 0.5, 0)");
    }

    UsageDb db_;
    // Declared after db_ because it takes that folder's path, and therefore also destroyed before
    // it. The database is opened by its bare file name, which only resolves while this folder is
    // the current one.
    qorvel::testing::InFolder inFolder_{db_.dir().path()};
    std::ostringstream out_, err_;
};

// The order of the steps matters: figures before closing, closing, a change of the master, then
// each view, and last the reopening. The coefficient stays set to the end, so the figures after
// reopening differ from those at the start.
TEST_F(ClosedMonthCommand, KeepsTheClosedFiguresBesideTodaysUntilReopened)
{
    ASSERT_EQ(run({"--month", "202310", "--format", "json"}), 0) << err_.str();
    // A copy, since the next run empties out_. It is the baseline for the figures kept later.
    const std::string open = out_.str();
    EXPECT_EQ(open.find("\"closed\""), std::string::npos) << open;

    ASSERT_EQ(run({"--close-month", "202310"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("2023年10月（パターン１）を確定しました"), std::string::npos) << out_.str();
    EXPECT_EQ(run({"--close-month", "202310"}), 1);
    EXPECT_NE(err_.str().find(kAlreadyClosedMessage), std::string::npos) << err_.str();

    // Unchanged data: the kept figures, marked closed, nothing beside them.
    ASSERT_EQ(run({"--month", "202310", "--format", "json"}), 0) << err_.str();
    // The last two characters are the closing brace and the line feed. Cutting them lets the new
    // member be appended, so the rest must be the same byte for byte as before closing.
    EXPECT_EQ(out_.str(), open.substr(0, open.size() - 2) + ",\"closed\":true}\n");

    setCoefficient();
    ASSERT_EQ(run({"--month", "202310", "--format", "json"}), 0) << err_.str();
    const std::string closed = out_.str();
    // The change of the master must not touch the kept part: up to the old closing brace the text
    // is still that of the open month, and today's figures come only after it.
    EXPECT_EQ(closed.substr(0, open.size() - 2), open.substr(0, open.size() - 2));
    EXPECT_NE(closed.find(",\"closed\":true,\"today\":{\"rows\":[{\"flg\""), std::string::npos) << closed;
    // Today's total: B1 14 × 0.5 = 7, plus G1 36, gives 43.
    EXPECT_NE(closed.find("\"goukei\":43}"), std::string::npos) << closed;
    // Today's ratio is 36 / 43 = 83.7%, against the kept 36 / 50 = 72%.
    EXPECT_NE(closed.find("\"kou\":\"83.7%\""), std::string::npos) << closed;
    EXPECT_NE(closed.find("\"changed\":[\"マスタ設定（係数・除外）が変わりました\"]}\n"), std::string::npos) << closed;

    // The trend counts the month with its kept totals, and marks it.
    ASSERT_EQ(run({"--trend", "--month", "202310", "--format", "json"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\"totals\":[50,50,36,0,0]"), std::string::npos) << out_.str();
    // Three months: (36 + 5) / (50 + 5) = 41 / 55 = 74.5%. With today's October it would be 41 /
    // 48, so this also shows that the kept totals enter the sum over months.
    EXPECT_NE(out_.str().find("\"koujyogai3m\":\"74.5%\",\"closed\":true}]}"), std::string::npos) << out_.str();
    ASSERT_EQ(run({"--trend", "--month", "202310"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("202310 確定 "), std::string::npos) << out_.str();

    // The breakdown is the kept one: B1's coefficient, changed since, does not move it.
    ASSERT_EQ(run({"--by", "department", "--month", "202310", "--format", "json"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\"goukei\":50}"), std::string::npos) << out_.str();
    // 14 is B1's full quantity, 10 outpatient and 4 inpatient; today's coefficient would make it
    // 7. The group and the total must both show the kept value.
    EXPECT_NE(out_.str().find("\"switchable\":14}],\"total\":{"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\"switchable\":14},\"closed\":true}\n"), std::string::npos) << out_.str();

    ASSERT_EQ(run({"--month", "202310"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("確定済み（"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("今日のデータでの数値"), std::string::npos) << out_.str();
    ASSERT_EQ(run({"--month", "202310", "--format", "csv"}), 0) << err_.str();
    EXPECT_NE(out_.str().find(",50\n"), std::string::npos) << out_.str();

    // Other conditions: today's figures, and a note that the month is closed otherwise.
    ASSERT_EQ(run({"--month", "202310", "--gai-contains", "処方", "--format", "json"}), 0);
    // 処方 still matches the act 処方料, but it is a different condition from the one the month was
    // closed with, so the kept figures do not apply. The command succeeds and its note goes to the
    // error stream, leaving the JSON clean for a reader.
    EXPECT_EQ(out_.str().find("\"closed\""), std::string::npos) << out_.str();
    EXPECT_EQ(err_.str(), std::string(kClosedOtherwiseNote) + "\n");

    ASSERT_EQ(run({"--reopen-month", "202310"}), 0) << err_.str();
    ASSERT_EQ(run({"--month", "202310", "--format", "json"}), 0) << err_.str();
    EXPECT_EQ(out_.str().find("\"closed\""), std::string::npos) << out_.str();
    // Reopening discards the kept figures and does not undo the master: the coefficient is still
    // set, so the total is 43, not 50.
    EXPECT_NE(out_.str().find("\"goukei\":43}"), std::string::npos) << out_.str();
    EXPECT_EQ(run({"--reopen-month", "202310"}), 1);
    EXPECT_NE(err_.str().find(kNotClosedMessage), std::string::npos) << err_.str();

    EXPECT_EQ(run({"--close-month", "202310", "--gai-contains", ""}), 1);
    // Exit code 2 sets a command line with conflicting options apart from a refused request, which
    // ends with 1.
    EXPECT_EQ(run({"--close-month", "202310", "--month", "202310"}), 2);
}

// Works on the library functions directly. Each reopen of the database puts a new connection
// between writing and reading, so the values checked must come from the file and not from memory.
TEST(ClosedMonths, KeptInTheFileWithBreakdownsAndWhatTheyWereMadeWith)
{
    UsageDb db;
    fillMonth(db);
    // A file made before closed months: their tables come with the first closing.
    db.connection().exec(
        "drop table closedmonth; drop table closedrow; drop table closedgroup; drop table closedseal;");
    db.reopen();
    // Before the first closing both calls have to answer "not closed" rather than throw.
    EXPECT_FALSE(findClosed(db.connection(), october()));
    EXPECT_FALSE(reopenMonth(db.connection(), october()));
    ASSERT_EQ(closeMonth(db.connection(), october(), "2023-11-02 09:15"), CloseOutcome::Closed);
    // The second attempt carries a later minute on purpose: closedAt is checked below to be 09:15
    // still, so a refused closing must not overwrite the first stamp.
    EXPECT_EQ(closeMonth(db.connection(), october(), "2023-11-02 09:16"), CloseOutcome::AlreadyClosed);

    db.reopen();
    const std::optional<ClosedMonth> kept = findClosed(db.connection(), october());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->closedAt, "2023-11-02 09:15");
    EXPECT_EQ(closedLine(kept->closedAt), "確定済み（2023-11-02 09:15 確定）");
    EXPECT_TRUE(sameConditions(kept->inputs, october()));
    EXPECT_EQ(totalsOf(kept->rows), (std::vector<double>{50, 50, 36, 0, 0}));
    EXPECT_EQ(kept->madeWith, readMadeWith(db.connection()));
    // The first two counts are the one act row and the two outpatient usage rows. The table efn
    // holds three rows, but one belongs to 202309; no count here reaches 3, as only the closed
    // month's rows are counted.
    EXPECT_EQ(kept->counts, (SliceRowCounts{1, 2, 2, 0, 1}));
    for (const GroupKind kind : {GroupKind::Department, GroupKind::Doctor}) {
        // The kept breakdowns are indexed by the numeric value of GroupKind. With a single group,
        // its totals must equal those of the whole month.
        const auto& groups = kept->groups[static_cast<std::size_t>(kind)];
        ASSERT_EQ(groups.size(), 1u); // the act row has no department, ward or doctor
        EXPECT_FALSE(groups[0].code);
        EXPECT_EQ(totalsOf(groups[0].rows), totalsOf(kept->rows));
    }
    // By ward, the outpatient rows without one apart from the inpatient ones, both without a code.
    const auto& wards = kept->groups[static_cast<std::size_t>(GroupKind::Ward)];
    ASSERT_EQ(wards.size(), 2u);
    EXPECT_FALSE(wards[0].code || wards[1].code);
    const Breakdown keptByWard = shownBreakdown(db.connection(), october(), GroupKind::Ward);
    std::vector<std::string> wardTexts;
    for (const GroupFigures& g : keptByWard.groups)
        wardTexts.push_back(codeText(g, GroupKind::Ward));
    // Sorted because the order of groups without a code is not what is tested. The ASCII
    // parenthesis sorts before the multibyte text, which is why (不明) is expected first.
    std::sort(wardTexts.begin(), wardTexts.end());
    EXPECT_EQ(wardTexts, (std::vector<std::string>{"(不明)", "外来（病棟なし）"}));
    // Adding the groups must give back the kept month: outpatient 40 and inpatient 10 make the
    // total of 50.
    EXPECT_EQ(breakdownTotal(keptByWard).rows, kept->rows);
    const RatioResult result = closedResult(db.connection(), *kept);
    EXPECT_EQ(result.labels.kou, "72%");
    EXPECT_FALSE(result.standing.tier);

    EXPECT_TRUE(reopenMonth(db.connection(), october()));
    db.reopen();
    EXPECT_FALSE(findClosed(db.connection(), october()));
    // Reopening must also remove the breakdown rows; findClosed returning nothing would not show
    // rows left behind in closedgroup.
    EXPECT_EQ(
        qorvel::testing::query(db.connection(), "select count(*) from closedgroup"), (qorvel::testing::Rows{{"0"}}));
}

// Closes October and only then sets the coefficient, so kept and current totals differ (50 and 43)
// and each assertion tells which of the two was used.
TEST(ClosedMonths, TheTrendCountsAClosedMonthWithItsKeptTotals)
{
    UsageDb db;
    fillMonth(db);
    db.reopen();
    ASSERT_EQ(closeMonth(db.connection(), october(), "2023-11-02 09:15"), CloseOutcome::Closed);
    db.msYak("B1", 0.5, 0);
    db.reopen();

    std::optional<std::vector<TrendMonth>> trend = computeTrend(db.connection(), october());
    ASSERT_TRUE(trend);
    ASSERT_EQ(trend->size(), 2u);
    EXPECT_FALSE((*trend)[0].closed);
    EXPECT_TRUE((*trend)[1].closed);
    EXPECT_EQ((*trend)[1].t[0], 50);
    // 50 kept for October plus 5 for September; today's October would give 48.
    EXPECT_EQ((*trend)[1].t3m[0], 55);
    EXPECT_EQ((*trend)[1].labels.kou, "72%");

    // Under other conditions the month counts with today's totals.
    RatioInputs other = october();
    other.gaiText = "処方";
    trend = computeTrend(db.connection(), other);
    ASSERT_TRUE(trend);
    EXPECT_FALSE(trend->back().closed);
    // gaiText no longer matches the conditions of the closing, so October falls back to today's 43
    // and loses its mark, although it is still closed in the file.
    EXPECT_EQ(trend->back().t[0], 43);
}

// Compares plain values without a database. Each case changes one part of what was recorded at the
// closing and expects exactly the lines for that part, in order, so an extra or repeated line
// fails too.
TEST(ClosedMonths, SaysWhatChangedSinceTheClosing)
{
    ClosedMonth closed;
    // The cases show which members are named: the first is the Y list's date, the second and third
    // the count and newest date of the editions, the last stands for the master settings. Count
    // and newest date of the editions share one line when both change.
    closed.madeWith = {"20240301", 3, "20240401", 12, 3, "1a2b3c4d"};
    // 1234 is large enough to show the thousands separator. In the case with changed rows, 10 → 11
    // and 1,234 → 1,240 give two lines, with the usage rows named before the act rows.
    closed.counts = {10, 1234, 50, 7, 9};
    struct Case {
        const char* what;
        MadeWith now;
        SliceRowCounts counts;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", closed.madeWith, closed.counts, {}},
        {"master", {"20240301", 3, "20240401", 12, 3, "ffffffff"}, closed.counts,
            {"マスタ設定（係数・除外）が変わりました"}},
        {"Y list", {"20240501", 3, "20240401", 12, 3, "1a2b3c4d"}, closed.counts,
            {"Yファイルが変わりました（20240301 → 20240501）"}},
        {"editions", {"20240301", 4, "20240601", 12, 3, "1a2b3c4d"}, closed.counts,
            {"厚労省リストの版が変わりました（3版 最新 20240401 → 4版 最新 20240601）"}},
        {"rows", closed.madeWith, {11, 1240, 50, 7, 9},
            {"使用行の数が変わりました（外来 1,234 → 1,240）", "診療行為の行の数が変わりました（外来F 10 → 11）"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(changesSince(closed, c.now, c.counts, {}), c.lines) << c.what;
}

// A generated month imported by the program and closed by the command line, copied afresh
// for each case: what another client may then do to what was kept, or to the month's rows.
class SealedMonth : public ::testing::Test {
protected:
    // Runs once for the suite, since generating and importing a month is the costly part. The
    // import is a separate program that is given the folder, while the usagecalc commands run in
    // this process and need it as the current folder.
    static void SetUpTestSuite()
    {
        source_ = new qorvel::testing::TempDir;
        qorvel::testing::makeDatabase(*source_);
        const auto generated = qorvel::testing::writeGeneratedMonth(source_->file("in"), 5, 300, 60);
        month_ = new std::string(generated.month);
        const auto imported =
            qorvel::testing::runProgram(CLAIMINTAKE_PATH, generated.commandArgs(), source_->path().string());
        ASSERT_EQ(imported.rc, 0) << imported.err;
        qorvel::testing::InFolder in(source_->path());
        std::ostringstream out, err;
        ASSERT_EQ(
            qorvel::testing::runCommand(runHeadless, "usagecalc", {"--month", *month_, "--format", "json"}, out, err),
            0)
            << err.str();
        // Has to be taken before the closing: these are the figures every later check compares
        // with, and the closing command writes to the same stream.
        approved_ = new std::string(out.str());
        ASSERT_EQ(qorvel::testing::runCommand(runHeadless, "usagecalc", {"--close-month", *month_}, out, err), 0)
            << err.str();
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when an assertion ended the
        // setup before all three were made.
        delete source_;
        delete month_;
        delete approved_;
    }
    // The closed month as it was kept, in place of what a case did to it.
    void fresh()
    {
        // Overwriting lets one test start again for each case; without it, the edit of one case
        // would still be there in the next.
        std::filesystem::copy_file(source_->file(db::kDatabaseFileName), dir_.file(db::kDatabaseFileName),
            std::filesystem::copy_options::overwrite_existing);
    }

    // Runs the statements through a connection of the file's own (its triggers on).
    void edit(const std::string& sql)
    {
        // A connection for this one call, closed before the command under test opens the file.
        db::Connection editor(dir_.file(db::kDatabaseFileName));
        editor.exec(sql);
    }
    // Expects success, also for a damaged record: damage is reported in the output and not by the
    // exit code. Error text appears only when that expectation fails.
    std::string run(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        EXPECT_EQ(qorvel::testing::runCommand(runHeadless, "usagecalc", std::move(args), out, err), 0) << err.str();
        return out.str();
    }
    // The approved figures' JSON with members added before its end.
    static std::string approvedWith(const std::string& members)
    {
        // Members must begin with a comma, as they follow the last member of the approved object.
        // For example ,"closed":true yields the approved text ending in ,"closed":true} and a line
        // feed.
        return approved_->substr(0, approved_->size() - 2) + members + "}\n";
    }
    // Whether the JSON holds the approved figures followed by members.
    static bool beginsApprovedWith(const std::string& json, const std::string& members)
    {
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. It serves where today's figures follow and the end of the text is not
        // fixed.
        return json.rfind(approved_->substr(0, approved_->size() - 2) + members, 0) == 0;
    }

    // Shared by the tests of the suite and only read after the setup; each test changes the copy
    // in its own dir_.
    static qorvel::testing::TempDir* source_;
    static std::string* month_;
    static std::string* approved_; // the month's JSON before it was closed
    qorvel::testing::TempDir dir_;
    qorvel::testing::InFolder inFolder_{dir_.path()};
};
// Inside qorvel::usagecalc the name testing finds qorvel::testing, so the fixtures write
// ::testing::Test with leading colons to reach GoogleTest.
testing::TempDir* SealedMonth::source_ = nullptr;
std::string* SealedMonth::month_ = nullptr;
std::string* SealedMonth::approved_ = nullptr;

// Each part of the record is altered in turn: figures, groups, time and counts. The usage data
// stays as approved, so the output must equal the approved figures with only the damage mark
// added, in every view.
TEST_F(SealedMonth, AKeptRecordChangedSinceTheClosingIsShownAsDamaged)
{
    // Untouched: the kept figures, approved.
    fresh();
    EXPECT_EQ(run({"--month", *month_, "--format", "json"}), approvedWith(",\"closed\":true"));

    // Position 2 is the generic row. The second case raises gai and goukei by the same 5000, so
    // their difference stays as it was; a check of the row's arithmetic alone would not notice it.
    const struct Case {
        const char* what;
        const char* sql;
    } cases[] = {
        {"後発品 + 5,000", "update closedrow set goukei = goukei + 5000 where position = 2"},
        {"後発品, 外来 and 合計 + 5,000",
            "update closedrow set gai = gai + 5000, goukei = goukei + 5000 where position = 2"},
        {"a row deleted", "delete from closedrow where position = 2"},
        {"every row deleted", "delete from closedrow"},
        {"NULL", "update closedrow set gai = NULL where position = 0"},
        {"'abc'", "update closedrow set nyu = 'abc' where position = 1"},
        {"a group's 後発品 doubled", "update closedgroup set goukei = goukei * 2 + 1 where position = 2"},
        {"a group deleted", "delete from closedgroup where seq = 0"},
        {"the moment of closing", "update closedmonth set closedat = '2020-01-01 00:00'"},
        {"the row counts", "update closedmonth set efgrows = efgrows + 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        edit(c.sql);
        // Today's figures (which the data still gives as approved), never the kept ones.
        EXPECT_EQ(run({"--month", *month_, "--format", "json"}), approvedWith(",\"closed_damaged\":true"));
        const std::string table = run({"--month", *month_});
        EXPECT_NE(table.find("確定時の記録が壊れています"), std::string::npos) << table;
        // The mark for damage replaces the one for a closed month; showing both would present the
        // record as still valid.
        EXPECT_EQ(table.find("確定済み"), std::string::npos) << table;
        const std::string trend = run({"--trend", "--month", *month_, "--format", "json"});
        EXPECT_NE(trend.find("\"closed_damaged\":true}]}"), std::string::npos) << trend;
        EXPECT_EQ(trend.find("\"closed\":true"), std::string::npos) << trend;
        EXPECT_NE(run({"--trend", "--month", *month_}).find(*month_ + " 確定記録破損"), std::string::npos);
        const std::string byDepartment = run({"--by", "department", "--month", *month_, "--format", "json"});
        EXPECT_NE(byDepartment.find("},\"closed_damaged\":true}\n"), std::string::npos) << byDepartment;
        EXPECT_NE(run({"--by", "ward", "--month", *month_}).find("確定時の記録が壊れています"), std::string::npos);
    }
}

// Row counts alone cannot show these edits. The outpatient row is chosen with the conditions for
// being counted: a drug in yak, a positive quantity and a 処方料 act of the same visit; changing
// another row might leave the figures as they were.
TEST_F(SealedMonth, UsageRowsChangedWithTheSameCountsAreNamed)
{
    // A row of the table changed through another client, and its copy dropped with it.
    const std::string countedOutpatientRow =
        "(select min(e.rowid) from efg e join yak y on y.yjcode = e.rdcode where e.shiyouryou > 0 and exists "
        "(select 1 from fg f where f.yymm = e.yymm and f.yymmkbn = e.yymmkbn and f.scode = e.scode and f.dscode = "
        "e.dscode and f.birthday = e.birthday and f.gairaiymd = e.gairaiymd and f.meisyou like '処方料%'))";
    // The lowest rowid that fits, so it still names the same row after a copy of it has been
    // inserted.
    const std::string countedInpatientRow =
        "(select min(e.rowid) from efn e join yak y on y.yjcode = e.rdcode where e.shiyouryou > 0)";
    // In the second case one row is copied and another deleted, which keeps the count. The deleted
    // row must have a different quantity: otherwise it could be the copy just added, normally the
    // highest rowid, and nothing would have changed.
    const struct Case {
        const char* what;
        std::string sql;
        const char* named;
    } cases[] = {
        {"an outpatient quantity",
            "update efg set shiyouryou = shiyouryou + 1000 where rowid = " + countedOutpatientRow,
            "使用量の行が変わりました（外来）"},
        {"an inpatient row deleted and another doubled",
            "insert into efn select * from efn where rowid = " + countedInpatientRow
                + "; delete from efn where rowid = (select max(rowid) from efn where rowid <> " + countedInpatientRow
                + " and shiyouryou <> (select shiyouryou from efn where rowid = " + countedInpatientRow + "))",
            "使用量の行が変わりました（入院）"},
        // The rows as they were, read from a copy built in memory (the file's is dropped by
        // the update): only the master is named.
        {"the copy dropped, a coefficient set",
            "update efn set shiyouryou = shiyouryou; insert or replace into ms_yak select rdcode, 0.5, 0 from efn "
            "where rowid = "
                + countedInpatientRow,
            "マスタ設定（係数・除外）が変わりました"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        edit(c.sql);
        const std::string json = run({"--month", *month_, "--format", "json"});
        EXPECT_TRUE(beginsApprovedWith(json, ",\"closed\":true,\"today\":")) << json;
        // The closing bracket is part of the text searched for, so the named change must be the
        // only one listed.
        EXPECT_NE(json.find(std::string("\"changed\":[\"") + c.named + "\"]}"), std::string::npos) << json;
        const std::string table = run({"--month", *month_});
        EXPECT_NE(table.find(std::string("確定後に変わったこと") + "\n" + c.named), std::string::npos) << table;
    }
}

// Dropping closedseal makes the file look like one closed before seals existed. The kept figures
// are then still shown with a remark, and only a record that contradicts itself counts as damaged.
TEST_F(SealedMonth, AMonthClosedBeforeSealsIsShownUnsealedUnlessItsRecordIsMalformed)
{
    // Closed before seals were kept: the kept figures, said to be unsealed.
    fresh();
    edit("drop table closedseal");
    EXPECT_EQ(run({"--month", *month_, "--format", "json"}), approvedWith(",\"closed\":true,\"closed_unsealed\":true"));
    const std::string table = run({"--month", *month_});
    EXPECT_NE(table.find("確定済み（"), std::string::npos) << table;
    EXPECT_NE(table.find("確定時の記録に封印がありません"), std::string::npos) << table;

    // What no approved record can hold is still seen.
    for (const char* sql : {"update closedrow set goukei = goukei + 5000 where position = 2",
             "delete from closedrow where position = 4", "update closedrow set nyu = 'abc' where position = 1",
             "update closedgroup set gai = NULL where position = 0"}) {
        // Each edit shows without a seal: goukei moves while gai and nyu stay, the fifth row is
        // missing, or text or NULL stands where a number belongs.
        SCOPED_TRACE(sql);
        fresh();
        edit(std::string("drop table closedseal; ") + sql);
        EXPECT_EQ(run({"--month", *month_, "--format", "json"}), approvedWith(",\"closed_damaged\":true"));
    }

    // Today's figures differ and nothing kept says why: the heading is never left empty.
    fresh();
    // The same kind of edit is named as a change of the inpatient rows when a seal exists. Here
    // the row count is unchanged and there is no seal to compare with, so only the general line is
    // left to say.
    edit("drop table closedseal; update efn set shiyouryou = shiyouryou + 1000 where rowid = "
         "(select min(e.rowid) from efn e join yak y on y.yjcode = e.rdcode where e.shiyouryou > 0)");
    const std::string json = run({"--month", *month_, "--format", "json"});
    EXPECT_NE(json.find("\"changed\":[\"変わったデータを特定できませんでした\"]}"), std::string::npos) << json;
}

// Import mistakes of a generated month, each imported by the real import program: the
// month's side that the mistake emptied is a fault of the check, said beside the figures
// (stderr and JSON), marked in the trend and on the report, and the month cannot be closed.
TEST(ImportMistakes, EndAsAMarkedFaultNeverAsAFigure)
{
    // Positions in the list of six paths; the two paths after these are not touched by any case.
    enum { EN, FN, EG, FG };
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> mistake; // on the six paths
        const char* side;
        const char* reason;
    };
    // The first three leave a side with F rows but no usage rows. The last names a file that does
    // not exist, so the usage rows arrive without the E rows that carry their dates, and the
    // reason differs.
    const Case cases[] = {
        {"inpatient pair swapped", [](std::vector<std::string>& p) { std::swap(p[EN], p[FN]); }, "inpatient",
            "入院のFファイルの行はありますが、使用量の行が1行もありません（EファイルとFファイルを取り違えた可能性があります）"},
        {"outpatient pair swapped", [](std::vector<std::string>& p) { std::swap(p[EG], p[FG]); }, "outpatient",
            "外来のFファイルの行はありますが、使用量の行が1行もありません（EファイルとFファイルを取り違えた可能性があります）"},
        {"inpatient E file in both boxes", [](std::vector<std::string>& p) { p[FN] = p[EN]; }, "inpatient",
            "入院のFファイルの行はありますが、使用量の行が1行もありません（EファイルとFファイルを取り違えた可能性があります）"},
        {"inpatient E step failed", [](std::vector<std::string>& p) { p[EN] += ".missing"; }, "inpatient",
            "入院の使用量の行はありますが、どの行にもEファイルの行（使用日）がありません（Eファイルの取り込みに失敗した可能性があります）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UsageDb db;
        db.close();
        const std::string dir = db.dir().path().string();
        testing::GeneratedMonth generated = testing::writeGeneratedMonth(dir + "/files", 3, 300, 60);
        // Must come before commandArgs is called, so that the import is given the altered paths.
        c.mistake(generated.paths);
        // The result is not asserted, since one case has a step that fails by design; what matters
        // is the state the import leaves in the database.
        testing::runProgram(CLAIMINTAKE_PATH, generated.commandArgs(), dir);
        testing::InFolder inFolder(dir);
        const std::string month = generated.month;
        std::ostringstream out, err;
        auto run = [&](std::vector<std::string> args) {
            out.str("");
            err.str("");
            return testing::runCommand(runHeadless, "usagecalc", std::move(args), out, err);
        };
        // Includes both brackets, so the named side has to be the only incomplete one; the
        // untouched side must not be reported.
        const std::string sides = std::string("\"incomplete_sides\":[\"") + c.side + "\"]";

        ASSERT_EQ(run({"--month", month, "--format", "json"}), 0) << err.str();
        EXPECT_NE(out.str().find(sides), std::string::npos) << out.str();
        // The figures are still printed with exit code 0, so the reason on the error stream and
        // the side in the JSON are what warn the reader.
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
        ASSERT_EQ(run({"--month", month}), 0);
        EXPECT_NE(out.str().find("のデータが揃っていません"), std::string::npos) << out.str();

        ASSERT_EQ(run({"--month", month, "--check", "--format", "json"}), 0) << err.str();
        EXPECT_NE(out.str().find("\"has_fault\":true"), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(sides), std::string::npos) << out.str();
        EXPECT_NE(out.str().find(c.reason), std::string::npos) << out.str();

        ASSERT_EQ(run({"--month", month, "--trend", "--format", "json"}), 0) << err.str();
        EXPECT_NE(out.str().find(sides), std::string::npos) << out.str();

        {
            // The inner block ends this connection before the closing is tried on the same file.
            db::Connection connection(db::kDatabaseFileName);
            RatioInputs in{MonthSlice{month, 0}};
            const std::optional<ReportPage> page = buildReport(connection, in, "20240601");
            ASSERT_TRUE(page);
            EXPECT_EQ(page->faultMark, kReportFaultMark);
            // An assertion that stops the test, because front() on an empty list is undefined.
            ASSERT_FALSE(page->faults.empty());
            EXPECT_EQ(page->faults.front(), c.reason);
        }

        EXPECT_EQ(run({"--close-month", month}), 1);
        EXPECT_NE(err.str().find(c.reason), std::string::npos) << err.str();
    }
}

// fillMonth writes usage for 202309 and 202310 only, so 202405 is empty. The refusal must give its
// reason, end with 1 and leave no closed record behind.
TEST_F(ClosedMonthCommand, AMonthWithoutUsageRowsIsNotClosed)
{
    EXPECT_EQ(run({"--close-month", "202405"}), 1);
    EXPECT_NE(err_.str().find("2024年5月（パターン１）には使用量の行が1行もないため、確定できません。"), std::string::npos)
        << err_.str();
    db::Connection connection(db::kDatabaseFileName);
    EXPECT_FALSE(findClosed(connection, MonthSlice{"202405", 0}));
}

} // namespace
} // namespace qorvel::usagecalc
