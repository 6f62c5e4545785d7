// The twelve-month trend and the switch candidates on a small database written here:
// months with gaps in both divisions, thirteen months with data, three-month sums worked out
// by hand, each month against the calculator's own run; the candidates with their
// quantities and rises worked out by hand; refusals; the headless command's shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>

#include "usagecalc/candidates.h"
#include "usagecalc/cli.h"
#include "usagecalc/ratio.h"
#include "tests/testutil.h"
#include "usagecalc/trend.h"
#include "tests/usagedb.h"

namespace qorvel::usagecalc {
namespace {

using testing::TempDir;
using testing::UsageDb;

// The fixture, with what each month gives (default conditions: acts "処方料…",
// inpatient rows "持◆…" left out):
//
// drugs: B1 B3 brand with generics; B2 the same at coefficient 0.5; G1 generic; N1 no
// generics; X1 brand but excluded by the master; E1 brand under the temporary exclusion;
// S1 brand in the edition of 2022-04-01, generic in that of 2023-10-01.
//
// division 0
//   202211  nyu G1 1000                                   T 1000 1000 1000 0 0
//   202308  gai B1 10, G1 30, N1 60 (one act)             gai T1 100 T2 40 T3 30
//           nyu B2 8*0.5, G1 6, "持◆" G1 100 (left out)   nyu T1 10 T2 10 T3 6
//                                                          T 110 50 36 0 0
//   202310  gai visit p2, two acts: B1 3 (x2 = 6), S1 7 on 2023-10-05 (generic)
//               visit p3, one act: S1 4 on 2023-09-30 (brand), X1 50 (excluded)
//               visit p4, no act: G1 1000 (not counted)
//                                                          gai T1 17 T2 17 T3 7
//           nyu B2 3*0.5, N1 2, B3 4                        nyu T1 7.5→8 T2 5.5→6 T3 0
//                                                          T 25 23 7 0 0
//   202311  nyu G1 2.5, E1 2.5                             T 5 5 2.5→3 2.5→3 0
// division 1
//   202309  nyu G1 5                                       T 5 5 5 0 0
void fillFixture(UsageDb& db)
{
    db.yak("20230101", "B1", "kb1", "old name"); // an older list: never read
    for (auto [yj, name, code] : {std::tuple{"B1", "ブランド1", "kb1"}, {"B2", "ブランド2", "kb2"},
             {"B3", "ブランド3", "kb3"}, {"G1", "ジェネリック", "kg1"}, {"N1", "単独", "kn1"}, {"X1", "除外品", "kx1"},
             {"E1", "出荷停止", "ke1"}, {"S1", "切替", "ks1"}})
        db.yak("20230301", yj, code, name);
    for (const char* edition : {"20220401", "20231001"}) {
        for (auto [code, flg] :
            {std::pair{"kb1", "2"}, {"kb2", "2"}, {"kb3", "2"}, {"kg1", "3"}, {"kn1", "1"}, {"kx1", "2"}})
            db.kyak(edition, code, flg);
        db.kyak(edition, "ke1", "2", "1");
    }
    db.kyak("20220401", "ks1", "2");
    db.kyak("20231001", "ks1", "3");
    db.msYak("B2", 0.5, 0);
    db.msYak("X1", std::nullopt, 1);

    db.efn("G1", "薬", "tc", "20221115", 1000, "202211", "0");

    db.fg("p1", "20230815", "t", "処方料", "202308", "0");
    db.fg("p1", "20230815", "t", "調剤料", "202308", "0");
    db.efg("p1", "B1", "20230815", 10, "202308", "0");
    db.efg("p1", "G1", "20230815", 30, "202308", "0");
    db.efg("p1", "N1", "20230815", 60, "202308", "0");
    db.efn("B2", "薬", "tc", "20230820", 8, "202308", "0");
    db.efn("G1", "薬", "tc", "20230820", 6, "202308", "0");
    db.efn("G1", "持◆持参薬", "tc", "20230820", 100, "202308", "0");

    db.efn("G1", "薬", "tc", "20230915", 5, "202309", "1");

    db.fg("p2", "20231005", "t", "処方料", "202310", "0");
    db.fg("p2", "20231005", "t", "処方料（外）", "202310", "0");
    db.fg("p3", "20230930", "t", "処方料", "202310", "0");
    db.efg("p2", "B1", "20231005", 3, "202310", "0");
    db.efg("p2", "S1", "20231005", 3.5, "202310", "0"); // twice: 7
    db.efg("p3", "S1", "20230930", 4, "202310", "0");
    db.efg("p3", "X1", "20230930", 50, "202310", "0");
    db.efg("p4", "G1", "20231007", 1000, "202310", "0");
    db.efn("B2", "薬", "tc", "20231010", 3, "202310", "0");
    db.efn("N1", "薬", "tc", "20231010", 2, "202310", "0");
    db.efn("B3", "薬", "tc", "20231010", 4, "202310", "0");

    db.efn("G1", "薬", "tc", "20231110", 2.5, "202311", "0");
    db.efn("E1", "薬", "tc", "20231110", 2.5, "202311", "0");
}

RatioInputs inputsFor(const std::string& yymm, int division = 0)
{
    RatioInputs in;
    in.yymm = yymm;
    in.yymmkbn = division;
    return in;
}

struct ExpectedMonth {
    std::string yymm;
    std::array<double, 5> t;
    Percentages labels;
    std::array<double, 5> t3m;
    Percentages labels3m;
};

TEST(Trend, TheLastTwelveMonthsWithDataWithThreeMonthSums)
{
    UsageDb db;
    fillFixture(db);
    const ExpectedMonth m202211{"202211", {1000, 1000, 1000, 0, 0}, {"100%", "100%", "100%"}, {1000, 1000, 1000, 0, 0},
        {"100%", "100%", "100%"}};
    const ExpectedMonth m202308{
        "202308", {110, 50, 36, 0, 0}, {"45.5%", "72%", "72%"}, {110, 50, 36, 0, 0}, {"45.5%", "72%", "72%"}};
    // 202308 + 202310 (202309 has rows in the other division only).
    const ExpectedMonth m202310{
        "202310", {25, 23, 7, 0, 0}, {"92%", "30.4%", "30.4%"}, {135, 73, 43, 0, 0}, {"54.1%", "58.9%", "58.9%"}};
    // 202310 + 202311: 28 / 30, 10 / 28 and (10 - 0) / (28 - 3); not the mean of the
    // monthly shares.
    const ExpectedMonth m202311{
        "202311", {5, 5, 3, 3, 0}, {"100%", "60%", "150%"}, {30, 28, 10, 3, 0}, {"93.3%", "35.7%", "40%"}};
    const ExpectedMonth m202309{
        "202309", {5, 5, 5, 0, 0}, {"100%", "100%", "100%"}, {5, 5, 5, 0, 0}, {"100%", "100%", "100%"}};
    // Division 1 also has G1 1 in each month of 2024: thirteen months with data.
    std::vector<ExpectedMonth> year2024;
    for (int m = 1; m <= 12; ++m) {
        const std::string yymm = "2024" + std::string(m < 10 ? "0" : "") + std::to_string(m);
        db.efn("G1", "薬", "tc", yymm + "10", 1, yymm, "1");
        const double sum = std::min(m, 3);
        year2024.push_back(
            {yymm, {1, 1, 1, 0, 0}, {"100%", "100%", "100%"}, {sum, sum, sum, 0, 0}, {"100%", "100%", "100%"}});
    }
    db.reopen();
    const std::vector<ExpectedMonth> division0 = {m202211, m202308, m202310, m202311};
    const struct {
        const char* yymm;
        int division;
        std::vector<ExpectedMonth> months;
    } cases[] = {
        // The months with data up to the chosen one, however far back, gaps left out.
        {"202311", 0, division0},
        // A month without data of its own: the months before it.
        {"202312", 0, division0},
        {"202510", 0, division0},
        {"202308", 0, {m202211, m202308}},
        {"202310", 0, {m202211, m202308, m202310}},
        {"202311", 1, {m202309}},
        // The last twelve of thirteen: 202309 is left out.
        {"202412", 1, year2024},
        {"202211", 1, {}},
        {"202210", 0, {}},
        {"202313", 0, {}}, // no month
        {"abc", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.yymm) + " division " + std::to_string(c.division));
        std::optional<std::vector<TrendMonth>> trend = computeTrend(db.connection(), inputsFor(c.yymm, c.division));
        ASSERT_TRUE(trend);
        ASSERT_EQ(trend->size(), c.months.size());
        for (std::size_t i = 0; i < c.months.size(); ++i) {
            const TrendMonth& got = (*trend)[i];
            const ExpectedMonth& want = c.months[i];
            EXPECT_EQ(got.yymm, want.yymm);
            for (int k = 0; k < 5; ++k) {
                EXPECT_EQ(got.t[k], want.t[k]) << got.yymm << " T" << k + 1;
                EXPECT_EQ(got.t3m[k], want.t3m[k]) << got.yymm << " three-month T" << k + 1;
            }
            EXPECT_EQ(got.labels, want.labels) << got.yymm;
            EXPECT_EQ(got.labels3m, want.labels3m) << got.yymm;
        }
    }
}

// Every month of a trend is what the calculator shows for that month, by either method,
// under every pair of conditions.
TEST(Trend, EachMonthEqualsTheCalculatorsRun)
{
    UsageDb db;
    fillFixture(db);
    db.reopen();
    const std::pair<Match, const char*> gaiModes[] = {
        {Match::Prefix, "処方料"}, {Match::Contains, "（外）"}, {Match::Code, "t"}};
    const std::pair<Match, const char*> nyuModes[] = {
        {Match::Prefix, "持◆"}, {Match::Contains, "薬"}, {Match::Code, "tc"}};
    int months = 0;
    for (auto [gai, gaiText] : gaiModes)
        for (auto [nyu, nyuText] : nyuModes)
            for (int division : {0, 1}) {
                RatioInputs in = inputsFor("202311", division);
                in.gaiMode = gai;
                in.gaiText = gaiText;
                in.nyuMode = nyu;
                in.nyuText = nyuText;
                std::optional<std::vector<TrendMonth>> trend = computeTrend(db.connection(), in, ",");
                ASSERT_TRUE(trend);
                for (const TrendMonth& month : *trend) {
                    RatioInputs one = in;
                    one.yymm = month.yymm;
                    for (Method method : {Method::Fast, Method::Literal}) {
                        RatioResult r = computeRatio(db.connection(), one, ",", method);
                        ASSERT_EQ(r.rows.size(), 5u);
                        for (int c = 0; c < 5; ++c)
                            EXPECT_EQ(month.t[c], r.rows[c].goukei)
                                << month.yymm << " modes " << int(gai) << int(nyu) << " T" << c + 1;
                        EXPECT_EQ(month.labels, r.labels) << month.yymm;
                    }
                    ++months;
                }
            }
    EXPECT_EQ(months, 9 * 5); // four months in division 0, one in division 1
}

// A progress sink that hands each report to a function; the scan's threads never ask it to
// process a window's input.
class Reports : public ProgressSink {
public:
    explicit Reports(std::function<void(std::int64_t maximum, std::int64_t position)> report)
        : report_(std::move(report))
    {
    }
    void setProgress(std::int64_t maximum, std::int64_t position) override { report_(maximum, position); }
    void processPendingInput() override { ADD_FAILURE() << "a scan's thread processing a window's input"; }

private:
    std::function<void(std::int64_t, std::int64_t)> report_;
};

// The trend reports each month slice it has read, and a report that throws ends the run.
TEST(Trend, ReportsItsSlicesAndStopsWhenTheReportThrows)
{
    UsageDb db;
    fillFixture(db);
    db.reopen();
    // 202211, 202308, 202310 and 202311 are shown; 202209 and 202210 are read for the
    // first three-month sum. The parts of their copies with rows are one piece each at
    // this size: efn of 202211, fg, efg and efn of 202308 and 202310, efn of 202311.
    std::mutex mutex;
    std::vector<std::int64_t> done;
    std::int64_t total = 0;
    Reports record([&](std::int64_t t, std::int64_t d) {
        std::lock_guard lock(mutex);
        done.push_back(d);
        total = t;
    });
    const std::optional<std::vector<TrendMonth>> trend =
        computeTrend(db.connection(), inputsFor("202311"), ".", &record);
    ASSERT_TRUE(trend);
    EXPECT_EQ(trend->size(), 4u);
    EXPECT_EQ(total, 8);
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    struct Stop { };
    std::atomic<int> reports{0};
    Reports stop([&](std::int64_t, std::int64_t) {
        ++reports;
        throw Stop{};
    });
    EXPECT_THROW(computeTrend(db.connection(), inputsFor("202311"), ".", &stop), Stop);
    EXPECT_GE(reports, 1);
    // No slice is begun after the first report: each thread reports at most the one it
    // was reading.
    EXPECT_LE(reports, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

TEST(Trend, RefusesAnEmptyConditionTextLikeTheCalculator)
{
    UsageDb db;
    fillFixture(db);
    RatioInputs gaiEmpty = inputsFor("202311");
    gaiEmpty.gaiMode = Match::Contains;
    gaiEmpty.gaiText = "";
    RatioInputs nyuEmpty = inputsFor("202311");
    nyuEmpty.nyuMode = Match::Code;
    nyuEmpty.nyuText = "";
    for (const RatioInputs& in : {gaiEmpty, nyuEmpty}) {
        EXPECT_FALSE(computeTrend(db.connection(), in));
        EXPECT_FALSE(computeCandidates(db.connection(), in));
        EXPECT_TRUE(computeRatio(db.connection(), in).refused);
    }
    RatioInputs blank = inputsFor("202311");
    blank.nyuText = " "; // blanks are text
    EXPECT_TRUE(computeTrend(db.connection(), blank));
}

// ---------------------------------------------------------------------------------------

struct ExpectedCandidate {
    const char* yjcode;
    const char* yakcode;
    const char* name;
    double gai, nyu;
    const char* rise;
};

void expectCandidates(const std::vector<Candidate>& got, const std::vector<ExpectedCandidate>& want, double t2)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].yjcode);
        EXPECT_EQ(got[i].yjcode, want[i].yjcode);
        EXPECT_EQ(got[i].yakcode, want[i].yakcode);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].gai, want[i].gai);
        EXPECT_EQ(got[i].nyu, want[i].nyu);
        EXPECT_EQ(got[i].total, want[i].gai + want[i].nyu);
        EXPECT_EQ(got[i].rise, want[i].rise);
        EXPECT_DOUBLE_EQ(got[i].riseValue, (want[i].gai + want[i].nyu) / t2 * 100);
    }
}

// 202310, T2 = 23. B1 counts twice (two acts in its visit); S1 only on the day its
// edition still classes it as a brand; X1 (excluded), G1 (generic), N1 (no generics) and
// the visit without an act are absent; B3 and S1 tie at 4 and go by code.
TEST(Candidates, RankedWithQuantitiesAndRise)
{
    UsageDb db;
    fillFixture(db);
    db.reopen();
    const std::vector<ExpectedCandidate> all = {
        {"B1", "kb1", "ブランド1", 6, 0, "+26.1"},                                        // 6 / 23 = 26.09 %
        {"B3", "kb3", "ブランド3", 0, 4, "+17.4"},                                        // 4 / 23 = 17.39 %
        {"S1", "ks1", "切替", 4, 0, "+17.4"}, {"B2", "kb2", "ブランド2", 0, 1.5, "+6.5"}, // 3 * 0.5 / 23 = 6.52 %
    };
    std::optional<std::vector<Candidate>> got = computeCandidates(db.connection(), inputsFor("202310"));
    ASSERT_TRUE(got);
    expectCandidates(*got, all, 23);

    got = computeCandidates(db.connection(), inputsFor("202310"), ".", 2);
    ASSERT_TRUE(got);
    expectCandidates(*got, {all[0], all[1]}, 23);

    // 202311: E1 under the temporary exclusion is still a brand with generics; T2 = 5
    // (each side rounded: 2.5 + 2.5).
    got = computeCandidates(db.connection(), inputsFor("202311"), ",");
    ASSERT_TRUE(got);
    expectCandidates(*got, {{"E1", "ke1", "出荷停止", 0, 2.5, "+50"}}, 5);

    // 202308 with the act condition by code: every act row of p1 has code 't', so its
    // rows count twice (gai T2 = 2 * (10 + 30) = 80); no inpatient row holds "x", so the
    // "持◆" row counts too (nyu T2 = 4 + 6 + 100 = 110): T2 = 190.
    RatioInputs byCode = inputsFor("202308");
    byCode.gaiMode = Match::Code;
    byCode.gaiText = "t";
    byCode.nyuMode = Match::Contains;
    byCode.nyuText = "x";
    got = computeCandidates(db.connection(), byCode);
    ASSERT_TRUE(got);
    expectCandidates(*got, {{"B1", "kb1", "ブランド1", 20, 0, "+10.5"}, {"B2", "kb2", "ブランド2", 0, 4, "+2.1"}}, 190);

    // The other division has no brand; an empty month has nothing.
    got = computeCandidates(db.connection(), inputsFor("202309", 1));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    got = computeCandidates(db.connection(), inputsFor("202401"));
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
}

// Quantities past the finite: a product or sum that the engine makes NULL (infinity times
// a coefficient of 0, infinity minus infinity) counts as nothing, as in the calculator's
// statement, in the candidates and the trend alike; the ranking stays a ranking.
TEST(Candidates, SumsTheEngineMakesNullCountAsNothing)
{
    const double inf = std::numeric_limits<double>::infinity();
    UsageDb db;
    for (auto [yj, code, flg] :
        {std::tuple{"B1", "kb1", "2"}, {"B2", "kb2", "2"}, {"B3", "kb3", "2"}, {"G1", "kg1", "3"}}) {
        db.yak("20230301", yj, code, yj);
        db.kyak("20220401", code, flg);
    }
    db.msYak("B1", 0, 0);
    // 202310: B1's infinite quantity times its coefficient 0 is NULL; T2 = B3 2 + G1 2.
    db.fg("p", "20231005", "t", "処方料", "202310", "0");
    db.efg("p", "B1", "20231005", inf, "202310", "0");
    db.efn("B3", "薬", "tc", "20231010", 2, "202310", "0");
    db.efn("G1", "薬", "tc", "20231010", 2, "202310", "0");
    // 202311: B2 infinite outpatient and minus infinite inpatient: its total is NULL, and
    // so is T2.
    db.fg("p", "20231105", "t", "処方料", "202311", "0");
    db.efg("p", "B2", "20231105", inf, "202311", "0");
    db.efn("B2", "薬", "tc", "20231110", -inf, "202311", "0");
    db.efn("B3", "薬", "tc", "20231110", 1, "202311", "0");
    // Division 1: plus infinity in one month, minus infinity in the next; their
    // three-month sum is NULL.
    db.efn("G1", "薬", "tc", "20230915", inf, "202309", "1");
    db.efn("G1", "薬", "tc", "20231015", -inf, "202310", "1");
    db.reopen();

    std::optional<std::vector<Candidate>> got = computeCandidates(db.connection(), inputsFor("202310"));
    ASSERT_TRUE(got);
    expectCandidates(*got, {{"B3", "kb3", "B3", 0, 2, "+50"}, {"B1", "kb1", "B1", 0, 0, "+0"}}, 4);

    got = computeCandidates(db.connection(), inputsFor("202311"));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].yjcode, "B3");
    EXPECT_EQ((*got)[1].yjcode, "B2");
    EXPECT_EQ((*got)[1].gai, inf);
    EXPECT_EQ((*got)[1].nyu, -inf);
    EXPECT_EQ((*got)[1].total, 0);
    for (const Candidate& c : *got) {
        EXPECT_EQ(c.rise, "") << c.yjcode << ": T2 is NULL";
        EXPECT_EQ(c.riseValue, 0) << c.yjcode;
    }

    // Each month's totals are those of the statement; the three-month sums add them by
    // the same rule.
    for (auto [month, division] : {std::pair{"202310", 0}, {"202311", 0}, {"202310", 1}}) {
        const std::optional<std::vector<TrendMonth>> trend = computeTrend(db.connection(), inputsFor(month, division));
        ASSERT_TRUE(trend);
        for (const TrendMonth& m : *trend) {
            const std::vector<RatioRow> literal = runLiteral(db.connection(), inputsFor(m.yymm, division));
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(m.t[c], literal[c].goukei) << m.yymm << " division " << division << " T" << c + 1;
        }
    }
    const std::optional<std::vector<TrendMonth>> trend = computeTrend(db.connection(), inputsFor("202310", 1));
    ASSERT_TRUE(trend);
    ASSERT_EQ(trend->size(), 2u);
    EXPECT_EQ(trend->back().t[0], -inf);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(trend->back().t3m[c], 0) << "T" << c + 1;
    EXPECT_EQ(trend->back().labels3m, Percentages{});

    // The command writes an infinity as null in JSON, as "∞" in a table or CSV.
    db.close();
    qorvel::testing::InFolder inFolder(db.dir().path());
    std::ostringstream out, err;
    ASSERT_EQ(qorvel::testing::runCommand(runHeadless, "usagecalc",
                  {"--month", "202310", "--pattern", "2", "--trend", "--format", "json"}, out, err),
        0)
        << err.str();
    EXPECT_NE(out.str().find("\"yymm\":\"202309\",\"totals\":[null,null,null,0,0]"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\"totals3m\":[0,0,0,0,0]"), std::string::npos) << out.str();
    out.str("");
    ASSERT_EQ(
        qorvel::testing::runCommand(runHeadless, "usagecalc", {"--month", "202311", "--candidates"}, out, err), 0);
    const std::string table = out.str();
    const std::size_t b2 = table.find("\nB2 ");
    ASSERT_NE(b2, std::string::npos) << table;
    const std::string line = table.substr(b2 + 1, table.find('\n', b2 + 1) - b2 - 1);
    EXPECT_NE(line.find(" ∞ "), std::string::npos) << line;
    EXPECT_NE(line.find(" -∞ "), std::string::npos) << line;
}

// ---------------------------------------------------------------------------------------

class TrendCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillFixture(db_);
        db_.close();
    }

    int run(std::vector<std::string> args)
    {
        out_.str("");
        err_.str("");
        return qorvel::testing::runCommand(runHeadless, "usagecalc", std::move(args), out_, err_);
    }

    UsageDb db_;
    qorvel::testing::InFolder inFolder_{db_.dir().path()}; // the command works on db_'s file
    std::ostringstream out_, err_;
};

TEST_F(TrendCommand, ShapesFormatsAndExitCodes)
{
    ASSERT_EQ(run({"--trend", "--month", "202410", "--format", "json"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "{\"months\":["
                          "{\"yymm\":\"202211\",\"totals\":[1000,1000,1000,0,0],\"cutoff\":\"100%\",\"kou\":\"100%\","
                          "\"koujyogai\":\"100%\",\"totals3m\":[1000,1000,1000,0,0],\"cutoff3m\":\"100%\","
                          "\"kou3m\":\"100%\",\"koujyogai3m\":\"100%\"},"
                          "{\"yymm\":\"202308\",\"totals\":[110,50,36,0,0],\"cutoff\":\"45.5%\",\"kou\":\"72%\","
                          "\"koujyogai\":\"72%\",\"totals3m\":[110,50,36,0,0],\"cutoff3m\":\"45.5%\","
                          "\"kou3m\":\"72%\",\"koujyogai3m\":\"72%\"},"
                          "{\"yymm\":\"202310\",\"totals\":[25,23,7,0,0],\"cutoff\":\"92%\",\"kou\":\"30.4%\","
                          "\"koujyogai\":\"30.4%\",\"totals3m\":[135,73,43,0,0],\"cutoff3m\":\"54.1%\","
                          "\"kou3m\":\"58.9%\",\"koujyogai3m\":\"58.9%\"},"
                          "{\"yymm\":\"202311\",\"totals\":[5,5,3,3,0],\"cutoff\":\"100%\","
                          "\"kou\":\"60%\",\"koujyogai\":\"150%\",\"totals3m\":[30,28,10,3,0],"
                          "\"cutoff3m\":\"93.3%\",\"kou3m\":\"35.7%\",\"koujyogai3m\":\"40%\"}]}\n");

    ASSERT_EQ(run({"--trend", "--month", "202311", "--pattern", "2", "--format", "csv"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\n202309,5,5,5,0,0,100%,100%,100%,5,5,5,0,0,100%,100%,100%\n"), std::string::npos)
        << out_.str();
    // The titles of the view's table, the totals' titles made the same way.
    EXPECT_EQ(out_.str().substr(0, out_.str().find('\n')),
        "年月,全医薬品,後発品の有る先発品＆後発品,後発品,(除外)後発品の有る先発品＆後発品,(除外)後発品,カットオフ値,"
        "後発医薬品割合,後発医薬品割合(除外),全医薬品(3か月),後発品の有る先発品＆後発品(3か月),後発品(3か月),"
        "(除外)後発品の有る先発品＆後発品(3か月),(除外)後発品(3か月),カットオフ値(3か月),後発医薬品割合(3か月),"
        "後発医薬品割合(除外)(3か月)");

    ASSERT_EQ(run({"--trend", "--month", "202311"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("202310"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("58.9%"), std::string::npos) << out_.str();

    ASSERT_EQ(run({"--candidates", "--month", "202310", "--limit", "2", "--format", "json"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "[{\"yjcode\":\"B1\",\"yakcode\":\"kb1\",\"name\":\"ブランド1\",\"gai\":6,\"nyu\":0,"
                          "\"total\":6,\"rise\":\"+26.1\",\"share_after\":\"56.5%\",\"reaches_tier\":null},"
                          "{\"yjcode\":\"B3\",\"yakcode\":\"kb3\",\"name\":\"ブランド3\",\"gai\":0,\"nyu\":4,"
                          "\"total\":4,\"rise\":\"+17.4\",\"share_after\":\"73.9%\",\"reaches_tier\":null}]\n");

    ASSERT_EQ(run({"--candidates", "--month", "202310", "--format", "csv"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\nB2,kb2,ブランド2,0,1.5,1.5,+6.5,97.8%,\n"), std::string::npos) << out_.str();

    ASSERT_EQ(run({"--candidates", "--month", "202310"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("ブランド2"), std::string::npos) << out_.str();

    EXPECT_EQ(run({"--trend", "--month", "202311", "--gai-contains", ""}), 1);
    EXPECT_EQ(err_.str(), std::string(kEmptyTextMessage) + "\n");
    EXPECT_TRUE(out_.str().empty());
    EXPECT_EQ(run({"--candidates", "--month", "202311", "--nyu-code", ""}), 1);

    EXPECT_EQ(run({"--trend", "--candidates", "--month", "202311"}), 2);
    EXPECT_EQ(run({"--trend", "--month", "202311", "--limit", "3"}), 2);
    EXPECT_EQ(run({"--candidates"}), 2);

    // An error in one of the slices read side by side ends the whole run with its message.
    {
        db::Connection connection(db::kDatabaseFileName);
        connection.exec("alter table efn rename to efn_gone");
    }
    EXPECT_EQ(run({"--candidates", "--month", "202310"}), 2);
    EXPECT_NE(err_.str().find("no such table: efn"), std::string::npos) << err_.str();
    EXPECT_TRUE(out_.str().empty());
    {
        db::Connection connection(db::kDatabaseFileName);
        connection.exec("alter table efn_gone rename to efn");
        connection.exec("drop table kyak");
    }
    EXPECT_EQ(run({"--trend", "--month", "202311"}), 2);
    EXPECT_NE(err_.str().find("no such table: kyak"), std::string::npos) << err_.str();
    EXPECT_EQ(run({"--candidates", "--month", "202311"}), 2);
}

// The tables show what the views show: the trend's table (年月 and the six percentages under
// the view's titles) and the candidates' (quantities as "#,##0": B2's 1.5 reads "2"),
// aligned as there.
TEST_F(TrendCommand, TablesShowTheViewsGrids)
{
    ASSERT_EQ(run({"--trend", "--month", "202311"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), " 年月   カットオフ値  後発医薬品割合  後発医薬品割合(除外)  カットオフ値(3か月)  "
                          "後発医薬品割合(3か月)  後発医薬品割合(除外)(3か月)\n"
                          "202211        100.0%          100.0%                100.0%               100.0%      "
                          "           100.0%                       100.0%\n"
                          "202308         45.5%           72.0%                 72.0%                45.5%      "
                          "            72.0%                        72.0%\n"
                          "202310         92.0%           30.4%                 30.4%                54.1%      "
                          "            58.9%                        58.9%\n"
                          "202311        100.0%           60.0%                150.0%                93.3%      "
                          "            35.7%                        40.0%\n");
    ASSERT_EQ(run({"--candidates", "--month", "202310"}), 0) << err_.str();
    EXPECT_EQ(out_.str(),
        "YJコード  薬価基準医薬品コード    名称     外来  入院  合計  後発医薬品割合の上昇(ポイント)  "
        "切替後の後発医薬品割合(累計)   次の加算\n"
        "B1        kb1                   ブランド1     6     0     6                           +26.1  "
        "                       56.5%\n"
        "B3        kb3                   ブランド3     0     4     4                           +17.4  "
        "                       73.9%\n"
        "S1        ks1                   切替          4     0     4                           +17.4  "
        "                       91.3%  加算3に到達\n"
        "B2        kb2                   ブランド2     0     2     2                            +6.5  "
        "                       97.8%\n");
}

} // namespace
} // namespace qorvel::usagecalc
