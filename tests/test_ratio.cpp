// The ratio computation: the reference statement's shape, the five totals on small
// databases written here (by both methods), the percentages, the refusal, the headless
// command, and the fast method against the reference statement on random databases.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <sstream>

#include "usagecalc/cli.h"
#include "usagecalc/exactsum.h"
#include "usagecalc/ratio.h"
#include "tests/testutil.h"
#include "tests/usagedb.h"
#include "shared/core/copyreader.h"
#include "shared/core/copywriter.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {
namespace {

using testing::TempDir;
using testing::UsageDb;

RatioInputs monthInputs(const std::string& yymm = "202310")
{
    RatioInputs in;
    in.yymm = yymm;
    return in;
}

// gai and nyu of the five rows, in order.
using Totals = std::array<std::pair<double, double>, 5>;

// Both methods give these totals, with goukei their sum and the labels in order.
void expectTotals(UsageDb& db, const RatioInputs& in, const Totals& expected)
{
    for (Method method : {Method::Fast, Method::Literal}) {
        SCOPED_TRACE(method == Method::Fast ? "fast" : "literal");
        RatioResult r = computeRatio(db.connection(), in, ".", method);
        ASSERT_FALSE(r.refused);
        ASSERT_EQ(r.rows.size(), 5u);
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(r.rows[c].flg, kCategoryLabels[c]);
            EXPECT_EQ(r.rows[c].gai, expected[c].first) << "row " << c + 1;
            EXPECT_EQ(r.rows[c].nyu, expected[c].second) << "row " << c + 1;
            EXPECT_EQ(r.rows[c].goukei, expected[c].first + expected[c].second) << "row " << c + 1;
        }
    }
}

// ---------------------------------------------------------------------------------------

TEST(RatioStatement, ReferenceStatementHasTheTenConditionLinesInPlace)
{
    struct Case {
        Match gai;
        Match nyu;
        const char* gaiLine;
        const char* nyuLine;
    } cases[] = {
        {Match::Prefix, Match::Prefix, "and f.meisyou like :gai", "and not (e.meisyou like :nyu)"},
        {Match::Contains, Match::Contains, "and f.meisyou like :gai", "and not (e.meisyou like :nyu)"},
        {Match::Code, Match::Code, "and f.tencode = :gai", "and not (e.tencode = :nyu)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = literalStatementLines(c.gai, c.nyu);
        ASSERT_EQ(lines.size(), 182u);
        auto trimmed = [&](int i) { return lines[i].substr(lines[i].find_first_not_of(' ')); };
        EXPECT_EQ(trimmed(0), "select");
        EXPECT_EQ(
            trimmed(2), "cast(round(ifnull(max(case when kou.kbn = '外来' then kou.shiyouryou end),0)) as real) gai,");
        EXPECT_EQ(trimmed(6), "FROM");
        EXPECT_EQ(
            trimmed(8), "select 1 sort,'外来' kbn,'全医薬品' flg,sum(e.shiyouryou*ifnull(msy.keisu,1)) shiyouryou");
        EXPECT_EQ(trimmed(179), ") kou");
        EXPECT_EQ(trimmed(181), "order by kou.sort");
        for (int n : {26, 47, 68, 90, 112})
            EXPECT_EQ(trimmed(n), c.gaiLine) << n;
        for (int n : {124, 137, 150, 164, 178})
            EXPECT_EQ(trimmed(n), c.nyuLine) << n;
        EXPECT_EQ(trimmed(80), "and ky.flg in ('2','3')");
        EXPECT_EQ(trimmed(81), "and ky.bikou4 = '1'");
        EXPECT_EQ(
            trimmed(114), "select 1 sort,'入院' kbn,'全医薬品' flg,sum(e.shiyouryou*ifnull(msy.keisu,1)) shiyouryou");
    }
}

TEST(RatioStatement, TypedTextsAreBoundAsPatterns)
{
    EXPECT_EQ(conditionParameter(Match::Prefix, "処方料"), "処方料%");
    EXPECT_EQ(conditionParameter(Match::Contains, "a'b"), "%a'b%");
    EXPECT_EQ(conditionParameter(Match::Code, "12345"), "12345");
    EXPECT_EQ(conditionParameter(Match::Prefix, "持◆"), "持◆%");
    EXPECT_EQ(conditionParameter(Match::Contains, "x"), "%x%");
    EXPECT_EQ(conditionParameter(Match::Code, "9"), "9");
}

// ---------------------------------------------------------------------------------------

TEST(RatioPercentages, RoundingZeroDivisorsAndSeparator)
{
    struct Case {
        std::array<double, 5> t;
        const char* separator;
        Percentages expected;
    } cases[] = {
        {{3, 2, 1, 0, 0}, ".", {"66.7%", "50%", "50%"}}, {{3, 2, 1, 0, 0}, ",", {"66,7%", "50%", "50%"}},
        {{16, 1, 0, 0, 0}, ".", {"6.2%", "0%", "0%"}},        // 62.5 per mille: ties to even
        {{16, 16, 3, 0, 0}, ".", {"100%", "18.8%", "18.8%"}}, // 187.5 per mille: ties to even
        {{10, 4, 2, 4, 1}, ".", {"40%", "50%", "0%"}},        // T2 = T4: the third stops
        {{5, 0, 0, 0, 0}, ".", {"0%", "0%", "0%"}},           // T2 = 0 stops at the second
        {{0, 0, 0, 0, 0}, ".", {"0%", "0%", "0%"}}, {{200, 1, 1, 0, 0}, ".", {"0.5%", "100%", "100%"}},
        {{1000, 1, 0, 0, 0}, ".", {"0.1%", "0%", "0%"}},
        {{2000, 1, 0, 0, 0}, ".", {"0%", "0%", "0%"}}, // 0.5 per mille rounds to 0
    };
    for (const Case& c : cases) {
        double t[5];
        std::copy(c.t.begin(), c.t.end(), t);
        EXPECT_EQ(computePercentages(t, c.separator), c.expected)
            << c.t[0] << " " << c.t[1] << " " << c.t[2] << " " << c.t[3] << " " << c.t[4];
    }
}

// ---------------------------------------------------------------------------------------

void addDrugs(UsageDb& db);

// Sums that plain addition rounds to the other side of a .5, depending on the order of
// their terms (0.1 + 0.1 + 0.1 is not 0.3); the exact sums as math.fsum gives them.
struct SumCase {
    std::vector<double> terms;
    double exact;
};
const SumCase kSumCases[] = {
    {{0.05, 0.3, 0.1, 1e8, 0.05}, 100000000.5},
    {{0.7, 0.1, 0.1, 1000000.5, 0.1}, 1000001.5},
    {{0.3, 0.3, 0.2, 0.2, 2.5}, 3.5},
    {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, -1.0}, 5.551115123125783e-17},
    {{1e308, 1e308, -1e308}, 1e308},                                   // beyond the largest double on the way
    {{1e308, 1e308, -1e300}, std::numeric_limits<double>::infinity()}, // beyond it at the end
    {{1e-300, 1e300, -1e300, 1e-300}, 2e-300},
};

TEST(ExactSums, TheSameTotalInEveryOrderOfTheTerms)
{
    for (const SumCase& c : kSumCases) {
        std::vector<double> terms = c.terms;
        std::sort(terms.begin(), terms.end());
        do {
            ExactSum sum;
            for (double t : terms)
                sum.add(t);
            ASSERT_EQ(sum.value(), c.exact) << "first term " << terms.front();
            // Halves summed apart and merged: the same.
            ExactSum first, second;
            for (std::size_t i = 0; i < terms.size(); ++i)
                (i % 2 ? first : second).add(terms[i]);
            first.merge(second);
            ASSERT_EQ(first.value(), c.exact);
        } while (std::next_permutation(terms.begin(), terms.end()));
        // A whole sum taken three times is every term taken three times.
        ExactSum once, thrice, each;
        for (double t : c.terms) {
            once.add(t);
            each.add(t, 3);
        }
        thrice.mergeTimes(once, 3);
        EXPECT_EQ(thrice.value(), each.value()) << c.terms.front();
    }
    // A term taken n times is n terms, not one rounded product: 0.1 × 3 beside halves.
    ExactSum times, repeated;
    for (auto [term, n] : {std::pair{0.1, 3}, {0.5, 3}, {0.2, 1}, {1.5, 3}}) {
        times.add(term, n);
        for (int i = 0; i < n; ++i)
            repeated.add(term);
    }
    EXPECT_EQ(times.value(), 6.5);
    EXPECT_EQ(repeated.value(), 6.5);
}

TEST(ExactSums, KeepTheEnginesTypes)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const struct {
        std::vector<double> terms;
        bool isNull;
        double value;
    } cases[] = {
        {{}, true, 0},                     // no value: NULL, read as 0
        {{nan, nan}, true, 0},             // products the engine makes NULL are passed over
        {{inf, 2, -inf}, true, 0},         // +∞ and −∞ together: NULL
        {{inf, 1e308, 1e308}, false, inf}, // one infinity: that infinity
        {{-inf, nan, 3}, false, -inf},
        {{0.5, nan, 2}, false, 2.5},
    };
    for (const auto& c : cases) {
        ExactSum sum;
        for (double t : c.terms)
            sum.add(t);
        EXPECT_EQ(sum.isNull(), c.isNull) << c.terms.size();
        EXPECT_EQ(sum.value(), c.value) << c.terms.size();
    }
}

// The same sums through the calculator: usage rows in two orders, of which plain
// addition gets one wrong. Inpatient rows of the generic G1; outpatient rows whose visits
// have as many act rows of the condition as the row counts times.
TEST(RatioTotals, AreTheExactSumsWhateverTheOrderOfTheRows)
{
    auto check = [](auto fill, double gai, double nyu, const char* what) {
        UsageDb db;
        addDrugs(db);
        fill(db);
        db.reopen();
        for (const std::vector<RatioRow>& rows :
            {runFast(db.connection(), monthInputs()), runLiteral(db.connection(), monthInputs())}) {
            EXPECT_EQ(rows[0].gai, gai) << what;
            EXPECT_EQ(rows[0].nyu, nyu) << what;
        }
    };
    for (const SumCase& c : {kSumCases[0], kSumCases[1]}) {
        std::vector<double> terms = c.terms;
        for (int order = 0; order < 2; ++order) {
            check(
                [&](UsageDb& db) {
                    for (double q : terms)
                        db.efn("G1", "薬", "t", "20231005", q);
                },
                0, scan::engineRound(c.exact), "inpatient");
            std::reverse(terms.begin(), terms.end());
        }
    }
    using Rows = std::vector<std::pair<double, int>>; // (quantity, act rows of its visit)
    for (const Rows& rows :
        {Rows{{0.1, 3}, {0.5, 3}, {0.2, 1}, {1.5, 3}}, Rows{{0.5, 3}, {0.2, 1}, {1.5, 3}, {0.1, 3}}})
        check(
            [&](UsageDb& db) {
                int visit = 0;
                for (auto [q, acts] : rows) {
                    const std::string day = "2023100" + std::to_string(++visit);
                    for (int a = 0; a < acts; ++a)
                        db.fg("p", day, "t", "処方料");
                    db.efg("p", "G1", day, q);
                }
            },
            7, 0, "outpatient"); // 6.5 exactly
}

// ---------------------------------------------------------------------------------------

TEST(RatioRefusal, EmptyTextRefusesBeforeAnyStatement)
{
    struct Case {
        Match gai;
        const char* gaiText;
        const char* nyuText;
        bool refused;
    } cases[] = {
        {Match::Contains, "", "持◆", true}, {Match::Prefix, "処方料", "", true}, {Match::Code, "", "", true},
        {Match::Prefix, " ", " ", false}, // blanks are text
    };
    TempDir dir;
    for (const Case& c : cases) {
        db::Connection noTables(dir.file("empty.sqlite3")); // any statement would fail here
        RatioInputs in = monthInputs();
        in.gaiMode = c.gai;
        in.gaiText = c.gaiText;
        in.nyuText = c.nyuText;
        if (c.refused) {
            RatioResult r = computeRatio(noTables, in);
            EXPECT_TRUE(r.refused);
            EXPECT_TRUE(r.rows.empty());
            EXPECT_EQ(r.labels, Percentages{});
            EXPECT_TRUE(r.statementText.empty());
        } else {
            EXPECT_THROW(computeRatio(noTables, in), db::Error);
        }
    }
}

// ---------------------------------------------------------------------------------------

// Drug D1 is a brand-name drug with generics, G1 a generic, N1 neither, X1 an excluded
// generic (bikou4 '1'); all in the one edition of 2023-04-01 of the latest drug list.
void addDrugs(UsageDb& db)
{
    db.yak("20230101", "D1", "old"); // an older list: never read
    for (auto [yj, code] : {std::pair{"D1", "d"}, {"G1", "g"}, {"N1", "n"}, {"X1", "x"}})
        db.yak("20230301", yj, code);
    db.kyak("20230401", "d", "2");
    db.kyak("20230401", "g", "3");
    db.kyak("20230401", "n", "1");
    db.kyak("20230401", "x", "3", "1");
}

TEST(RatioTotals, EmptyMonthGivesFiveZeroRows)
{
    UsageDb db;
    addDrugs(db);
    db.efn("G1", "薬", "t", "20231005", 7, "202309"); // another month
    expectTotals(db, monthInputs(), {});
    RatioResult r = computeRatio(db.connection(), monthInputs());
    EXPECT_EQ(r.labels, Percentages{});
    EXPECT_NE(r.statementText.find(":gai"), std::string::npos);
}

TEST(RatioTotals, CategoriesAndThePercentages)
{
    UsageDb db;
    addDrugs(db);
    db.fg("p", "20231005", "t", "処方料（院内）");
    db.efg("p", "D1", "20231005", 2);
    db.efg("p", "G1", "20231005", 1);
    db.efg("p", "N1", "20231005", 4);
    db.efg("p", "X1", "20231005", 8);
    db.efn("G1", "薬", "t", "20231005", 16);
    db.efn("G1", "薬", "t", "20231005", 5, "202310", "1"); // the other division
    expectTotals(db, monthInputs(), {{{15, 16}, {11, 16}, {9, 16}, {8, 0}, {8, 0}}});
    RatioResult r = computeRatio(db.connection(), monthInputs());
    EXPECT_EQ(r.labels, (Percentages{"87.1%", "92.6%", "89.5%"})); // 27/31, 25/27, 17/19
}

TEST(RatioTotals, OutpatientVisitCountsOncePerMatchingActRow)
{
    UsageDb db;
    addDrugs(db);
    db.fg("two", "20231005", "t", "処方料A");
    db.fg("two", "20231005", "t", "処方料B");
    db.fg("two", "20231005", "t", "調剤料");
    db.fg("none", "20231005", "t", "調剤料");
    db.fg("one", "20231005", "t", "処方料A");
    db.fg("one", "20231006", "t", "処方料A"); // another day: another visit
    db.efg("two", "G1", "20231005", 1);
    db.efg("none", "G1", "20231005", 10);
    db.efg("one", "G1", "20231005", 100);
    expectTotals(db, monthInputs(), {{{102, 0}, {102, 0}, {102, 0}, {0, 0}, {0, 0}}});
}

TEST(RatioTotals, ConditionTextsAreBoundNotPasted)
{
    UsageDb db;
    addDrugs(db);
    db.fg("a", "20231005", "123", "院内O'Brien処方");
    db.fg("b", "20231005", "456", "処方料");
    db.efg("a", "G1", "20231005", 1);
    db.efg("b", "G1", "20231005", 10);
    db.efn("G1", "持◆O'Brien", "777", "20231005", 100);
    db.efn("G1", "持っていく", "888", "20231005", 1000);
    db.efn("G1", std::nullopt, "999", "20231005", 10000); // null name: left out by a name test
    struct Case {
        Match gai;
        const char* gaiText;
        Match nyu;
        const char* nyuText;
        double gaiTotal, nyuTotal;
    } cases[] = {
        {Match::Contains, "O'Brien", Match::Contains, "O'Brien", 1, 1000},
        {Match::Prefix, "処%料", Match::Prefix, "持_", 10, 0},     // wildcards stay wildcards
        {Match::Prefix, "処方料", Match::Prefix, "持◆", 10, 1000}, // the defaults
        {Match::Contains, "%", Match::Prefix, "持◆%'", 11, 1000},
        {Match::Code, "123", Match::Code, "777", 1, 11000},
        {Match::Code, "12", Match::Code, "x' or '1'='1", 0, 11100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.gaiText) + " / " + c.nyuText);
        RatioInputs in = monthInputs();
        in.gaiMode = c.gai;
        in.gaiText = c.gaiText;
        in.nyuMode = c.nyu;
        in.nyuText = c.nyuText;
        Totals t{};
        t[0] = t[1] = t[2] = {c.gaiTotal, c.nyuTotal};
        expectTotals(db, in, t);
    }
}

TEST(RatioTotals, MasterCoefficientExclusionAndEditionInForce)
{
    UsageDb db;
    for (auto [yj, code] : {std::pair{"H1", "h"}, {"K1", "k"}, {"J1", "j"}})
        db.yak("20230301", yj, code);
    db.kyak("20230401", "h", "2");
    db.kyak("20231001", "h", "3");
    db.kyak("20230401", "k", "3");
    db.kyak("20231001", "k", "3");
    db.kyak("20230401", "j", "3");
    db.msYak("K1", 0.5, 0);
    db.msYak("J1", std::nullopt, 1);
    db.efn("H1", "a", "t", "20230930", 1);      // the April edition: brand-name
    db.efn("H1", "a", "t", "20231001", 10);     // the October edition: generic
    db.efn("H1", "a", "t", "20230331", 100);    // before every edition: nowhere
    db.efn("H1", "a", "t", std::nullopt, 1000); // no date: nowhere
    db.efn("H1", "a", "t", "20231001", 0);      // zero quantity
    db.efn("K1", "a", "t", "20231002", 30);     // coefficient 0.5
    db.efn("J1", "a", "t", "20230502", 5000);   // excluded drug
    db.efn("Z9", "a", "t", "20230502", 9000);   // not in the drug list
    expectTotals(db, monthInputs(), {{{0, 26}, {0, 26}, {0, 25}, {0, 0}, {0, 0}}});
}

TEST(RatioTotals, EachSideIsRoundedHalfAwayFromZeroBeforeTheSum)
{
    UsageDb db;
    addDrugs(db);
    db.fg("p", "20231005", "t", "処方料");
    db.efg("p", "G1", "20231005", 2.5);
    db.efn("G1", "薬", "t", "20231005", 2.5);
    db.efn("D1", "薬", "t", "20231005", -1.5);
    expectTotals(db, monthInputs(), {{{3, 1}, {3, 1}, {3, 3}, {0, 0}, {0, 0}}});
}

// ---------------------------------------------------------------------------------------

// Random small databases: duplicate act rows and duplicate list rows, several editions,
// master rows, NULL dates and names, zero quantities, both divisions, other months. With
// extremes, now and then a quantity or a coefficient past the finite, or one whose
// products overflow: infinite sums, and products and sums that the engine makes NULL
// (infinity times 0, infinity minus infinity).
void fillRandom(UsageDb& db, std::mt19937& rng, bool extremes = false)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const double inf = std::numeric_limits<double>::infinity();
    const double extremeQuantities[] = {inf, -inf, 1e308, -1e308};
    const double extremeCoefficients[] = {0, inf, 1e308};
    auto quantity = [&](double usual) { return extremes && pick(60) == 0 ? extremeQuantities[pick(4)] : usual; };
    const char* editions[] = {"20220401", "20221001", "20230401"};
    const char* lists[] = {"20220301", "20230301"};
    const char* flags[] = {"1", "2", "3", "", "3"};
    const double quantities[] = {0.1, 0.2, 0.3, 0.5, 1, 1.5, 2.25, 1.0 / 3, 0, -0.7, 3.7, 12.5};
    const char* names[] = {"処方料", "処方料（外）", "持◆薬", "薬持◆", "調剤料", "O'Brien", "100%"};
    db.connection().exec("BEGIN");
    for (int d = 0; d < 30; ++d) {
        std::string yj = "Y" + std::to_string(d);
        std::string code = "C" + std::to_string(d % 25);
        for (const char* list : lists)
            if (pick(5) > 0)
                db.yak(list, yj, code);
        if (d % 13 == 0)
            db.yak(lists[1], yj, "C" + std::to_string(d + 1)); // duplicate in the latest list
        if (pick(4) == 0) {
            std::optional<double> keisu;
            if (pick(3) != 0)
                keisu = extremes && pick(3) == 0 ? extremeCoefficients[pick(3)] : 0.3 * (1 + pick(3));
            db.msYak(yj, keisu, pick(5) == 0);
        }
    }
    // Master values no editor writes, as other tools might store them: a coefficient
    // that is text, flags that are text or real.
    const char* oddMaster[] = {
        "('Y26', 'abc', 0)", "('Y27', '1.5x', 0)", "('Y28', 2, 'x')", "('Y29', 2, 0.0)", "('Y25', 0.5, '0')"};
    db.connection().exec(std::string("insert or replace into ms_yak values ") + oddMaster[pick(5)]);
    for (int c = 0; c < 25; ++c)
        for (const char* ed : editions)
            for (int k = pick(8) == 0 ? 2 : 1; k > 0; --k) // now and then a duplicate
                if (pick(6) > 0)
                    db.kyak(ed, "C" + std::to_string(c), flags[pick(5)], pick(3) == 0 ? "1" : "");
    auto day = [&]() -> std::optional<std::string> {
        const char* days[] = {"20220315", "20220401", "20220930", "20221001", "20230331", "20230401", "20231015"};
        if (pick(15) == 0)
            return std::nullopt;
        return days[pick(7)];
    };
    auto month = [&]() { return pick(6) == 0 ? std::string("202309") : std::string("202310"); };
    auto kbn = [&]() { return pick(5) == 0 ? std::string("1") : std::string("0"); };
    for (int v = 0; v < 60; ++v)
        for (int k = pick(4); k > 0; --k)
            db.fg("p" + std::to_string(v % 40), "2023100" + std::to_string(v % 3), std::to_string(pick(3)),
                names[pick(7)], month(), kbn());
    for (int i = 0; i < 400; ++i) {
        std::string yj = "Y" + std::to_string(pick(32));
        std::optional<double> qty =
            pick(20) == 0 ? std::nullopt : std::optional<double>(quantity(quantities[pick(12)]));
        int v = pick(60);
        std::optional<std::string> when = day();
        db.efg("p" + std::to_string(v % 40), yj, when, qty, month(), kbn());
        // efg() takes the visit day from the date of use; the act rows use 2023100x.
        db.connection().exec("update efg set gairaiymd = '2023100" + std::to_string(v % 3) + "'"
                             + (pick(30) == 0 ? ", birthday = null" : "") + " where rowid = last_insert_rowid()");
        std::optional<std::string> name;
        if (pick(12) > 0)
            name = names[pick(7)];
        db.efn(yj, name, std::to_string(pick(3)), day(),
            pick(20) == 0 || !qty ? std::nullopt : std::optional<double>(quantity(*qty)), month(), kbn());
    }
    // Names and codes stored as blobs now and then, as other tools might write them: a blob
    // matches a like-pattern by its bytes but never equals a text.
    db.connection().exec("update fg set meisyou = cast(meisyou as blob) where rowid % 11 = 0;"
                         "update fg set tencode = cast(tencode as blob) where rowid % 5 = 0;"
                         "update efn set tencode = cast(tencode as blob) where rowid % 7 = 0;"
                         "update efn set meisyou = cast(meisyou as blob) where rowid % 9 = 0");
    db.connection().exec("COMMIT");
}

// The months' usage copies, as an import's derivation writes them, in pieces of a few
// records.
void writeCopies(UsageDb& db, std::int64_t pieceRecords = 5)
{
    db.connection().exec("BEGIN");
    for (const char* yymm : {"202309", "202310"})
        for (int division : {0, 1})
            usagecopy::writeCopy(db.connection(), {yymm, division}, pieceRecords);
    db.connection().exec("COMMIT");
    db.reopen();
}

TEST(RatioFastMethod, EqualsTheReferenceStatementOnRandomDatabases)
{
    std::mt19937 rng(20231001);
    const std::pair<Match, const char*> gaiModes[] = {
        {Match::Prefix, "処方料"}, {Match::Contains, "料"}, {Match::Code, "1"}};
    const std::pair<Match, const char*> nyuModes[] = {
        {Match::Prefix, "持◆"}, {Match::Contains, "持◆"}, {Match::Code, "2"}};
    int nonZero = 0, infinite = 0;
    for (int round = 0; round < 16; ++round) {
        UsageDb db;
        fillRandom(db, rng, round >= 8);
        db.reopen();
        // First from copies built in memory for the run, then from the copies in the file.
        for (bool copied : {false, true}) {
            if (copied)
                writeCopies(db);
            const std::string where = "round " + std::to_string(round) + (copied ? " from the file" : " from memory");
            for (auto [gai, gaiText] : gaiModes)
                for (auto [nyu, nyuText] : nyuModes)
                    for (int division : {0, 1}) {
                        RatioInputs in = monthInputs();
                        in.yymmkbn = division;
                        in.gaiMode = gai;
                        in.gaiText = gaiText;
                        in.nyuMode = nyu;
                        in.nyuText = nyuText;
                        ASSERT_EQ(usagecopy::findCopy(db.connection(), {in.yymm, division}).has_value(), copied);
                        std::vector<RatioRow> expected = runLiteral(db.connection(), in);
                        ASSERT_EQ(runFast(db.connection(), in), expected)
                            << where << " modes " << int(gai) << int(nyu) << " division " << division;
                        // Copies built in pieces of a few records, read on all cores: the
                        // same sums.
                        const scan::MonthSums pieces =
                            scan::monthSums(db.connection(), in, {in.yymm}, nullptr, 7).front();
                        ASSERT_EQ(totalRows(pieces.gai, pieces.nyu), expected) << where << " in pieces";
                        for (const RatioRow& row : expected) {
                            nonZero += row.gai != 0 && row.nyu != 0;
                            infinite += std::isinf(row.goukei);
                        }
                    }
        }
    }
    EXPECT_GT(nonZero, 200); // the databases do exercise the totals
    EXPECT_GT(infinite, 40); // and the infinite ones
}

// A month of three visits, with its copy written in pieces of two records.
void writeSmallMonth(UsageDb& db)
{
    addDrugs(db);
    for (int visit = 1; visit <= 3; ++visit) {
        const std::string day = "2023100" + std::to_string(visit);
        db.fg("p", day, "t", visit == 2 ? "処方料" : "処方料（院内）");
        for (double q : {1.5, 2.25, 3.0})
            db.efg("p", visit == 3 ? "D1" : "G1", day, q * visit);
    }
    for (double q : {2.0, 0.5, 7.25})
        db.efn("D1", "薬", "t", "20231005", q);
    writeCopies(db, 2);
}

// A copy in the file damaged in any way: the month is read from a copy built in memory,
// with the right figures, and the file's copy is listed as one to write again.
TEST(RatioFastMethod, ADamagedCopyIsReadAgainFromMemory)
{
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"a piece cut by 7 bytes", "update usagecopy_piece set records = substr(records, 1, length(records) - 7) "
                                   "where part = 2"},
        {"a whole record cut off a piece", "update usagecopy_piece set records = substr(records, 1, "
                                           "length(records) / 2) where part = 1 and piece = 1"},
        {"a piece zeroed", "update usagecopy_piece set records = zeroblob(length(records)) where part = 1"},
        {"a code number out of range", "update usagecopy_piece set records = x'ffffffff' || substr(records, 5) "
                                       "where part = 1"},
        {"a visit number out of range", "update usagecopy_piece set records = x'ffffffff' || substr(records, 5) "
                                        "where part = 0"},
        {"a piece that is no blob", "update usagecopy_piece set records = 'text' where part = 2"},
        {"a piece missing", "delete from usagecopy_piece where part = 1 and piece = 0"},
        {"the names gone", "delete from usagecopy_name"},
        {"a list of codes cut short", "update usagecopy_part set codes = substr(codes, 1, length(codes) - 1) "
                                      "where part = 2"},
        {"a list of quantities cut short",
            "update usagecopy_part set quantities = substr(quantities, 1, length(quantities) - 8) where part = 1"},
        {"a part missing", "delete from usagecopy_part where part = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UsageDb db;
        writeSmallMonth(db);
        db.connection().exec(c.sql);
        ASSERT_GT(db.connection().changes(), 0);
        db.reopen();
        EXPECT_EQ(usagecopy::monthsWithoutCopy(db.connection()), (std::vector<MonthSlice>{{"202310", 0}}));
        const std::vector<RatioRow> expected = runLiteral(db.connection(), monthInputs());
        EXPECT_EQ(runFast(db.connection(), monthInputs()), expected);
        EXPECT_EQ(expected[0].gai, 41) << "the month is what the test means it to be"; // (6.75 + 13.5 + 20.25)
    }
}

// The pieces of an earlier copy of the month put back under the heads of a later one, with
// the same count of records, the same widths and every number within the later lists (one
// quantity of two alike made a new one): they are refused (a piece is read only under the
// head it was written with), never read as the later copy's.
TEST(RatioFastMethod, PiecesOfAnEarlierCopyAreNeverReadUnderALaterHead)
{
    UsageDb db;
    writeSmallMonth(db);
    const std::vector<RatioRow> before = runFast(db.connection(), monthInputs());
    db.connection().exec(
        "create table earlier as select * from usagecopy_piece;"
        "update efg set shiyouryou = 3.5 where rowid = (select max(rowid) from efg where shiyouryou = 3)");
    writeCopies(db, 2);
    db.connection().exec("delete from usagecopy_piece; insert into usagecopy_piece select * from earlier");
    db.reopen();
    EXPECT_EQ(usagecopy::monthsWithoutCopy(db.connection()), (std::vector<MonthSlice>{{"202310", 0}}));
    const std::vector<RatioRow> expected = runLiteral(db.connection(), monthInputs());
    EXPECT_NE(expected, before) << "the change moves the figures";
    EXPECT_EQ(runFast(db.connection(), monthInputs()), expected);
}

// ---------------------------------------------------------------------------------------

class UsagecalcCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        addDrugs(db_);
        db_.fg("p", "20231005", "t", "処方料");
        db_.efg("p", "G1", "20231005", 1234.4);
        db_.efg("p", "N1", "20231005", 1);
        db_.efn("D1", "薬", "t", "20231005", 2);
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

TEST_F(UsagecalcCommand, FormatsExitCodesAndMessages)
{
    ASSERT_EQ(run({"--month", "202310", "--format", "json"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "{\"rows\":[{\"flg\":\"全医薬品\",\"gai\":1235,\"nyu\":2,\"goukei\":1237},"
                          "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":1234,\"nyu\":2,\"goukei\":1236},"
                          "{\"flg\":\"後発品\",\"gai\":1234,\"nyu\":0,\"goukei\":1234},"
                          "{\"flg\":\"(除外)後発品の有る先発品＆後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0},"
                          "{\"flg\":\"(除外)後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0}],"
                          "\"cutoff\":\"99.9%\",\"kou\":\"99.8%\",\"koujyogai\":\"99.8%\","
                          "\"tier\":1,\"to_next_tier\":null}\n");

    ASSERT_EQ(run({"--month", "202310", "--format", "csv", "--pattern", "1"}), 0);
    EXPECT_NE(out_.str().find("後発品,1234,0,1234\n"), std::string::npos) << out_.str();

    ASSERT_EQ(run({"--month", "202310"}), 0);
    EXPECT_NE(out_.str().find("1,235"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("99.9%"), std::string::npos);

    EXPECT_EQ(run({"--month", "202310", "--gai-code", "t", "--nyu-contains", "x", "--format", "json"}), 0);
    EXPECT_NE(out_.str().find("\"gai\":1235,\"nyu\":2"), std::string::npos) << out_.str();

    EXPECT_EQ(run({"--month", "202310", "--nyu-contains", ""}), 1);
    EXPECT_EQ(err_.str(), std::string(kEmptyTextMessage) + "\n");
    EXPECT_TRUE(out_.str().empty());

    EXPECT_EQ(run({"--month", "202310", "--gai-prefix", "a", "--gai-code", "1"}), 2);
    EXPECT_EQ(run({"--month", "202310", "--pattern", "3"}), 2);
    EXPECT_EQ(run({"--pattern", "1"}), 2);

    {
        db::Connection connection(db_.path());
        connection.exec("drop table kyak");
    }
    EXPECT_EQ(run({"--month", "202310"}), 2);
    EXPECT_NE(err_.str().find("no such table: kyak"), std::string::npos) << err_.str();
}

// The table shows what the window shows: the grid under its titles (centred), the labels
// left and the quantities right, then the three percentages, each under its caption, then
// the incentive tier the month reaches and what it takes to reach the next.
TEST_F(UsagecalcCommand, TheTableShowsTheWindowsGridAndPercentages)
{
    ASSERT_EQ(run({"--month", "202310"}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "              区分                外来   入院  合計\n"
                          "全医薬品                          1,235     2  1,237\n"
                          "後発品の有る先発品＆後発品        1,234     2  1,236\n"
                          "後発品                            1,234     0  1,234\n"
                          "(除外)後発品の有る先発品＆後発品      0     0      0\n"
                          "(除外)後発品                          0     0      0\n"
                          "\n"
                          "カットオフ値          99.9%\n"
                          "後発医薬品割合        99.8%\n"
                          "後発医薬品割合(除外)  99.8%\n"
                          "\n"
                          "後発医薬品使用体制加算  加算1\n"
                          "次の加算までの切替数量     ―\n");
    EXPECT_TRUE(err_.str().empty()) << err_.str();

    // Percentages of different widths stand right-aligned, as in their labels.
    ASSERT_EQ(run({"--month", "202310", "--gai-prefix", "該当なし"}), 0) << err_.str();
    const std::string table = out_.str();
    EXPECT_EQ(table.substr(table.find("\n\n") + 2), "カットオフ値          100%\n"
                                                    "後発医薬品割合          0%\n"
                                                    "後発医薬品割合(除外)    0%\n"
                                                    "\n"
                                                    "後発医薬品使用体制加算            なし\n"
                                                    "次の加算までの切替数量  2（加算3まで）\n");
}

// --show-sql writes the statements run for the chosen conditions and the values bound,
// on the error stream, and the result as usual; nothing when the run is refused.
TEST_F(UsagecalcCommand, ShowSqlWritesTheStatementsAndTheBoundValues)
{
    ASSERT_EQ(run({"--month", "202310", "--show-sql"}), 0) << err_.str();
    EXPECT_EQ(err_.str(), statementText(Match::Prefix, Match::Prefix, Method::Fast)
                              + "-- :yymm = 202310\n-- :yymmkbn = 0\n-- :gai = 処方料%\n-- :nyu = 持◆%\n");
    EXPECT_NE(out_.str().find("99.9%"), std::string::npos) << out_.str();

    ASSERT_EQ(run({"--month", "202310", "--pattern", "2", "--gai-code", "t", "--nyu-contains", "x'y", "--show-sql",
                  "--format", "json"}),
        0)
        << err_.str();
    const std::string sql = err_.str();
    EXPECT_NE(sql.find("\n  and f.tencode = :gai;\n"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\n  and not (e.meisyou like :nyu);\n"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("x'y"), sql.find("-- :nyu = %x'y%\n") + 11) << sql; // bound, never pasted
    EXPECT_NE(sql.find("-- :yymm = 202310\n-- :yymmkbn = 1\n-- :gai = t\n"), std::string::npos) << sql;
    EXPECT_EQ(out_.str().rfind("{\"rows\":", 0), 0u) << out_.str();

    EXPECT_EQ(run({"--month", "202310", "--show-sql", "--gai-contains", ""}), 1);
    EXPECT_EQ(err_.str(), std::string(kEmptyTextMessage) + "\n");
    EXPECT_EQ(run({"--month", "202310", "--show-sql", "--trend"}), 2);
    EXPECT_EQ(run({"--month", "202310", "--show-sql", "--candidates"}), 2);
}

// Totals past the finite and past 63 digits, in every format: an infinity shows as "∞"
// for people and as null in JSON; a whole number is written with every digit.
TEST(UsagecalcNumbers, InfiniteAndHugeTotalsInEveryFormat)
{
    UsageDb db;
    addDrugs(db);
    db.fg("p", "20231005", "t", "処方料");
    db.efg("p", "G1", "20231005", std::numeric_limits<double>::infinity());
    db.efn("D1", "薬", "t", "20231005", 1e70);
    db.close();
    qorvel::testing::InFolder inFolder(db.dir().path());
    std::ostringstream out, err;
    auto run = [&](const std::string& format) {
        out.str("");
        return qorvel::testing::runCommand(
            runHeadless, "usagecalc", {"--month", "202310", "--format", format}, out, err);
    };
    const std::string e70 = "10000000000000000725314363815292351261583744096465219555182101554790400";
    const std::string e70Grouped = "10,000,000,000,000,000,725,314,363,815,292,351,261,583,744,096,465,219,555,182,"
                                   "101,554,790,400";

    ASSERT_EQ(run("json"), 0) << err.str();
    EXPECT_EQ(out.str(), "{\"rows\":[{\"flg\":\"全医薬品\",\"gai\":null,\"nyu\":" + e70
                             + ",\"goukei\":null},"
                               "{\"flg\":\"後発品の有る先発品＆後発品\",\"gai\":null,\"nyu\":"
                             + e70
                             + ",\"goukei\":null},"
                               "{\"flg\":\"後発品\",\"gai\":null,\"nyu\":0,\"goukei\":null},"
                               "{\"flg\":\"(除外)後発品の有る先発品＆後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0},"
                               "{\"flg\":\"(除外)後発品\",\"gai\":0,\"nyu\":0,\"goukei\":0}],"
                               "\"cutoff\":\"0%\",\"kou\":\"0%\",\"koujyogai\":\"0%\","
                               "\"tier\":null,\"to_next_tier\":null}\n");
    ASSERT_EQ(run("csv"), 0);
    EXPECT_NE(out.str().find("\n全医薬品,∞," + e70 + ",∞\n"), std::string::npos) << out.str();
    ASSERT_EQ(run("table"), 0);
    EXPECT_NE(out.str().find("∞  " + e70Grouped + "  "), std::string::npos) << out.str();
}

} // namespace
} // namespace qorvel::usagecalc
