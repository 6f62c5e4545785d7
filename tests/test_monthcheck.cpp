// The check of a month: every usage row under exactly one line, the counted line equal to
// the total of "全医薬品", the drugs of the data faults, the overview of the database, and
// the command line's JSON.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "usagecalc/checktext.h"
#include "usagecalc/cli.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/ratio.h"
#include "tests/usagedb.h"

namespace {

using namespace qorvel::usagecalc;
using qorvel::testing::UsageDb;
namespace db = qorvel::db;

// The lists, the master and the act rows every case of a row builds on. Visit v1 has two
// act rows that meet the default outpatient condition (its rows count twice), visit v2
// only an act that does not; every visit but v4 has its E row; the inpatient E row is en().
void addLists(UsageDb& d)
{
    d.yak("20230101", "Z", "PZ", "旧リストの薬Z"); // only in an older Y list
    for (const char* code : {"A", "B", "X", "N"})
        d.yak("20231001", code, std::string("P") + code, std::string("薬") + code);
    d.kyak("20230401", "PA", "3");
    d.kyak("20230401", "PB", "2");
    d.kyak("20230401", "PX", "3");
    d.msYak("A", 0.5, 0);
    d.msYak("X", std::nullopt, 1);
    for (const char* day : {"20231002", "20230301"}) {
        d.fg("v1", day, "t", "処方料１");
        d.fg("v1", day, "t", "処方料２");
        d.eg("v1", day);
    }
    d.fg("v2", "20231003", "t", "検査");
    d.eg("v2", "20231003");
    d.fg("v5", "20231002", "t", "処方料");
    d.en();
}

struct RowCase {
    const char* what;
    std::function<void(UsageDb&)> add;
    bool outpatient;
    Reason line;
    Reason fault;           // Reason::Counted: no fault
    double countedQuantity; // the line's quantity when it is Counted
};

const RowCase kRowCases[] = {
    {"counted outpatient, coefficient 0.5, two act rows", [](UsageDb& d) { d.efg("v1", "A", "20231002", 10); }, true,
        Reason::Counted, Reason::Counted, 10},
    {"counted inpatient", [](UsageDb& d) { d.efn("B", "錠B", "t", "20231005", 8); }, false, Reason::Counted,
        Reason::Counted, 8},
    {"counted, but its E row is gone", [](UsageDb& d) { d.efg("v5", "B", "20231002", 3); }, true, Reason::Counted,
        Reason::CountedActGone, 3},
    {"no act row when derived", [](UsageDb& d) { d.efn("A", "錠A", "t", std::nullopt, std::nullopt); }, false,
        Reason::ActMissing, Reason::ActMissing, 0},
    {"E row gone, visit gone", [](UsageDb& d) { d.efg("v4", "A", "20231002", 5); }, true, Reason::ActMissing,
        Reason::ActMissing, 0},
    {"zero quantity", [](UsageDb& d) { d.efg("v1", "A", "20231002", 0); }, true, Reason::ZeroQuantity, Reason::Counted,
        0},
    {"excluded in the master", [](UsageDb& d) { d.efn("X", "錠X", "t", "20231005", 7); }, false, Reason::MasterExcluded,
        Reason::Counted, 0},
    {"inpatient condition", [](UsageDb& d) { d.efn("B", "持◆錠B", "t", "20231005", 9); }, false,
        Reason::InpatientCondition, Reason::Counted, 0},
    {"inpatient row without a name", [](UsageDb& d) { d.efn("B", std::nullopt, "t", "20231005", 9); }, false,
        Reason::InpatientCondition, Reason::Counted, 0},
    {"visit without the condition's act", [](UsageDb& d) { d.efg("v2", "A", "20231003", 4); }, true,
        Reason::NoPrescriptionAct, Reason::Counted, 0},
    {"not in the newest Y list", [](UsageDb& d) { d.efn("Z", "錠Z", "t", "20231005", 3); }, false,
        Reason::NotInDrugList, Reason::NotInDrugList, 0},
    {"no edition in force", [](UsageDb& d) { d.efg("v1", "A", "20230301", 2); }, true, Reason::NoEdition,
        Reason::NoEdition, 0},
    {"not in the edition in force", [](UsageDb& d) { d.efg("v1", "N", "20231002", 6); }, true, Reason::NotInEdition,
        Reason::NotInEdition, 0},
};

RatioInputs october()
{
    RatioInputs in;
    in.yymm = "202310";
    return in;
}

TEST(MonthCheck, EachRowFallsUnderExactlyOneLine)
{
    for (const RowCase& c : kRowCases) {
        SCOPED_TRACE(c.what);
        UsageDb d;
        addLists(d);
        c.add(d);
        const MonthCheck check = *checkMonth(d.connection(), october());
        const std::vector<RatioRow> totals = computeRatio(d.connection(), october()).rows;

        EXPECT_EQ(check.allRows(c.outpatient), 1);
        EXPECT_EQ(check.allRows(!c.outpatient), 0);
        for (const CheckLine& line : check.lines) {
            const SideFigures& side = c.outpatient ? line.gai : line.nyu;
            EXPECT_EQ(side.rows + (c.outpatient ? line.nyu : line.gai).rows, line.reason == c.line ? 1 : 0)
                << reasonText(line.reason);
        }
        const CheckLine& counted = check.line(Reason::Counted);
        EXPECT_EQ(c.outpatient ? counted.gai.quantity : counted.nyu.quantity, c.countedQuantity);
        EXPECT_EQ(counted.gai.quantity, totals[0].gai);
        EXPECT_EQ(counted.nyu.quantity, totals[0].nyu);

        EXPECT_EQ(check.faults.empty(), c.fault == Reason::Counted); // the other side, without usage rows, is incomplete
        if (c.fault != Reason::Counted) {
            ASSERT_EQ(check.faults.size(), 1u);
            EXPECT_EQ(check.faults[0].reason, c.fault);
            EXPECT_EQ(check.faults[0].drugs.size(), 1u);
        }
    }
}

TEST(MonthCheck, FaultDrugsLargestFirstWithTheirNames)
{
    UsageDb d;
    addLists(d);
    d.efn("Z", "錠Z", "t", "20231005", 3);
    d.efn("Q", "請求上の名前Q", "t", "20231005", 40); // no list knows Q
    d.efg("v1", "Z", "20231002", 5);
    d.efg("v1", "N", "20231002", 1);
    const MonthCheck check = *checkMonth(d.connection(), october());
    ASSERT_EQ(check.faults.size(), 2u);
    const Fault& notInList = check.faults[0];
    EXPECT_EQ(notInList.reason, Reason::NotInDrugList);
    EXPECT_EQ(notInList.gai, (SideFigures{1, 5}));
    EXPECT_EQ(notInList.nyu, (SideFigures{2, 43}));
    const std::vector<FaultDrug> expected = {
        {"Q", "", "請求上の名前Q", 0, 40, 40},
        {"Z", "PZ", "旧リストの薬Z", 5, 3, 8},
    };
    EXPECT_EQ(notInList.drugs, expected);
    EXPECT_EQ(check.faults[1].reason, Reason::NotInEdition);
    EXPECT_EQ(check.faults[1].drugs, (std::vector<FaultDrug>{{"N", "PN", "薬N", 1, 0, 1}}));

    const qorvel::TextGrid grid = faultGrid(check);
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(
        grid.rows[0], (qorvel::GridRow{"最新のYファイルにないコード", "Q", "", "請求上の名前Q", "0", "40", "40"}));
    EXPECT_EQ(faultSummary(check).front(), "最新のYファイルにないコード: 2品目 3行 数量 48");
}

TEST(MonthCheck, NoFaultAndRefusal)
{
    UsageDb d;
    addLists(d);
    d.efg("v1", "A", "20231002", 10);
    const MonthCheck check = *checkMonth(d.connection(), october());
    EXPECT_FALSE(hasDataFault(check));
    EXPECT_EQ(faultSummary(check), std::vector<std::string>{kNoFaultText});

    RatioInputs empty = october();
    empty.nyuText.clear();
    EXPECT_FALSE(checkMonth(d.connection(), empty).has_value());
}

// A newer, shorter Y list: the F rows of the drugs it dropped give no usage rows. The check
// names those drugs as a fault; codes that no list ever had (materials) are a choice.
TEST(MonthCheck, FRowsOfDrugsTheNewestListDroppedAreAFault)
{
    UsageDb d;
    for (const char* code : {"A", "Z"})
        d.yak("20230101", code, std::string("P") + code, std::string("旧リストの薬") + code);
    d.yak("20231001", "A", "PA", "薬A");
    d.fDrug(true, "Z", "請求上のZ", "2.5");
    d.fDrug(false, "Z", "請求上のZ", "4");
    d.fDrug(false, "Z", "請求上のZ", "1");
    d.fDrug(true, "A", "薬A", "9");                 // in the newest list: derived
    d.fDrug(false, "M", "ガーゼ", "3");             // no list ever had it
    d.fDrug(true, "Z", "請求上のZ", "7", "202311"); // another month

    const MonthCheck check = *checkMonth(d.connection(), october());
    ASSERT_EQ(check.underived.size(), 2u);
    EXPECT_EQ(check.underived[0], (CheckLine{Reason::DroppedFromDrugList, {1, 3}, {2, 5}}));
    EXPECT_EQ(check.underived[1], (CheckLine{Reason::NeverInDrugList, {0, 0}, {1, 3}}));
    EXPECT_TRUE(hasDataFault(check));
    ASSERT_EQ(check.faults.size(), 1u);
    EXPECT_EQ(check.faults[0].drugs, (std::vector<FaultDrug>{{"Z", "PZ", "旧リストの薬Z", 2.5, 5, 7.5}}));
    // No usage row was derived here: both sides are incomplete, said first, and F rows of
    // codes no list ever had are then no choice either.
    EXPECT_EQ(check.incomplete.size(), 2u);
    EXPECT_EQ(faultSummary(check).at(2), "最新のYファイルで削られた薬剤のF行（使用量にならない）: 1品目 3行 数量 8");
    const qorvel::GridRow shown = checkGrid(check).rows.back();
    EXPECT_EQ(shown[0], "どのYファイルにもないコードのF行（材料など）");
    EXPECT_EQ(shown[1], "データの不備");
}

// The months and divisions of the six tables, whatever their labels, and the editions.
TEST(MonthCheck, OverviewShowsEverySliceAndList)
{
    UsageDb d;
    addLists(d);
    d.efg("v1", "A", "20231002", 1);
    d.efn("B", "錠B", "t", "20231005", 1, "202413");
    d.fg("p", "20231005", "t", "処方料", "abc", "1");
    d.fg("p", "20231005", "t", "処方料", "202311", "2");
    const DatabaseOverview overview = readOverview(d.connection());
    const qorvel::TextGrid slices = sliceGrid(overview);
    // People read the files the rows came from, not the tables.
    std::vector<std::string> titles;
    for (const qorvel::GridColumn& column : slices.columns)
        titles.push_back(column.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"年月", "区分", "Eファイル(入院)", "Fファイル(入院)", "Eファイル(外来)",
                          "Fファイル(外来)", "使用量(入院)", "使用量(外来)", "注意"}));
    const qorvel::GridRows expected = {
        {"202310", "パターン１", "1", "0", "3", "6", "0", "1", ""},
        {"202311", "2", "0", "0", "0", "1", "0", "0", "区分が0・1でない、F行はあるが使用量の行がない"},
        {"202413", "パターン１", "0", "0", "0", "0", "1", "0", "年月として読めない"},
        {"abc", "パターン２", "0", "0", "0", "1", "0", "0", "年月として読めない、F行はあるが使用量の行がない"},
    };
    EXPECT_EQ(slices.rows, expected);
    const qorvel::GridRows lists = {
        {"厚労省リスト", "20230401", "3", ""},
        {"Yファイル", "20230101", "1", ""},
        {"Yファイル", "20231001", "4", "最新（全月の集計に使用）"},
    };
    EXPECT_EQ(listGrid(overview).rows, lists);
}

// Generated months imported by the real run, then given faults and choices: the lines add
// up to every usage row, side by side, and the counted line is the total of "全医薬品",
// under each kind of condition.
TEST(MonthCheck, LinesAddUpOnGeneratedMonths)
{
    qorvel::testing::TempDir dir;
    const std::string path = qorvel::testing::makeDatabase(dir);
    const auto month = qorvel::testing::writeGeneratedMonth(dir.file("month"), 7, 1500, 120);
    const auto imported = qorvel::testing::runProgram(CLAIMINTAKE_PATH, month.commandArgs(), dir.path().string());
    ASSERT_EQ(imported.rc, 0) << imported.err;
    db::Connection connection(path);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const RatioInputs conditions[] = {
            {month.month, 0, Match::Prefix, "処方料", Match::Prefix, "持◆"},
            {month.month, 0, Match::Contains, "料", Match::Contains, "錠"},
            {month.month, 0, Match::Code, "120000710", Match::Code, "620000001"},
        };
        const auto all =
            qorvel::testing::query(connection, "select (select count(*) from efg where yymm = '" + month.month
                                                   + "' and yymmkbn = '0'), (select count(*) from efn where yymm = '"
                                                   + month.month + "' and yymmkbn = '0')");
        for (const RatioInputs& in : conditions) {
            const MonthCheck c = *checkMonth(connection, in);
            EXPECT_EQ(std::to_string(c.allRows(true)), all[0][0]);
            EXPECT_EQ(std::to_string(c.allRows(false)), all[0][1]);
            std::int64_t gai = 0, nyu = 0;
            for (const CheckLine& line : c.lines) {
                gai += line.gai.rows;
                nyu += line.nyu.rows;
            }
            EXPECT_EQ(gai, c.allRows(true));
            EXPECT_EQ(nyu, c.allRows(false));
            const std::vector<RatioRow> totals = runLiteral(connection, in);
            EXPECT_EQ(c.line(Reason::Counted).gai.quantity, totals[0].gai) << in.gaiText;
            EXPECT_EQ(c.line(Reason::Counted).nyu.quantity, totals[0].nyu) << in.nyuText;
            EXPECT_GT(c.line(Reason::Counted).gai.rows, 0);
        }
        return *checkMonth(connection, conditions[0]);
    };
    const MonthCheck clean = check("as imported");
    EXPECT_GT(clean.line(Reason::InpatientCondition).nyu.rows + clean.line(Reason::NoPrescriptionAct).gai.rows, 0);

    // A newer Y list without every fifth drug, an edition that lost some, exclusions and
    // coefficients, zero quantities, and act rows gone.
    connection.exec(
        "insert into yak select '99991231', yjcode, name, yakcode from yak where rowid % 5 <> 0;"
        "delete from kyak where rowid % 7 = 0;"
        "insert into ms_yak select yjcode, 0.5, rowid % 2 from yak where ymd = '99991231' and rowid % 3 = 0;"
        "update efg set shiyouryou = 0 where rowid % 11 = 0;"
        "update efn set jisymd = '20000101' where rowid % 13 = 0;"
        "delete from en where rowid % 17 = 0; delete from eg where rowid % 19 = 0;");
    const MonthCheck faulty = check("with faults");
    for (Reason r : {Reason::NotInDrugList, Reason::NoEdition, Reason::NotInEdition, Reason::ActMissing,
             Reason::ZeroQuantity, Reason::MasterExcluded})
        EXPECT_GT(faulty.line(r).gai.rows + faulty.line(r).nyu.rows, 0) << reasonText(r);
    EXPECT_TRUE(hasDataFault(faulty));
}

class CheckCommand : public ::testing::Test {
protected:
    int run(std::vector<std::string> args)
    {
        out_.str("");
        err_.str("");
        return qorvel::testing::runCommand(runHeadless, "usagecalc", std::move(args), out_, err_);
    }

    UsageDb db_;
    std::ostringstream out_, err_;
};

TEST_F(CheckCommand, JsonTableCsvAndRefusal)
{
    addLists(db_);
    db_.efg("v1", "A", "20231002", 10);
    db_.efn("Z", "錠Z", "t", "20231005", 3);
    db_.close();
    qorvel::testing::InFolder inFolder(db_.dir().path());

    ASSERT_EQ(run({"--check", "--month", "202310", "--format", "json"}), 0) << err_.str();
    const std::string json = out_.str();
    EXPECT_EQ(json.rfind("{\"month\":\"202310\",\"pattern\":1,\"all_rows\":{\"gai\":1,\"nyu\":1},\"lines\":["
                         "{\"reason\":\"集計対象\",\"counted\":true,\"fault\":false,\"gai_rows\":1,\"nyu_rows\":0,"
                         "\"gai\":10,\"nyu\":0},"
                         "{\"reason\":\"行為(E)の行がない使用行\",\"counted\":false,\"fault\":true,",
                  0),
        0u)
        << json;
    EXPECT_NE(json.find("{\"reason\":\"最新のYファイルにないコード\",\"counted\":false,\"fault\":true,\"gai_rows\":0,"
                        "\"nyu_rows\":1,\"gai\":0,\"nyu\":3}"),
        std::string::npos);
    EXPECT_NE(json.find("\"drugs\":[{\"yjcode\":\"Z\",\"yakcode\":\"PZ\",\"name\":\"旧リストの薬Z\",\"gai\":0,"
                        "\"nyu\":3,\"total\":3}]"),
        std::string::npos);
    EXPECT_NE(json.find("{\"ymd\":\"20231001\",\"rows\":4,\"used\":true}"), std::string::npos);
    EXPECT_EQ(json.back(), '\n');

    ASSERT_EQ(run({"--check", "--month", "202310"}), 0);
    EXPECT_NE(out_.str().find("旧リストの薬Z"), std::string::npos) << out_.str();
    ASSERT_EQ(run({"--check", "--month", "202310", "--format", "csv"}), 0);
    EXPECT_NE(out_.str().find("集計対象,集計,1,0,10,0,"), std::string::npos) << out_.str();

    EXPECT_EQ(run({"--check", "--month", "202310", "--nyu-contains", ""}), 1);
    EXPECT_EQ(err_.str(), std::string(kEmptyTextMessage) + "\n");
    EXPECT_EQ(run({"--check", "--candidates", "--month", "202310"}), 2);
}

} // namespace
