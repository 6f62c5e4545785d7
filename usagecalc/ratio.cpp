/*
 * Turns one month's usage rows into five category totals and the percentage labels made from them.
 * computeRatio is the way in: a refused run returns before it touches the database; otherwise
 * runFast or runLiteral gives the rows, and their goukei values feed both computePercentages and
 * tierStanding. The two methods have to agree row by row, so totalRows rounds and adds the scan's
 * sums in the same order as the outer select of the reference statement. The label helpers work on
 * text alone, and a label can be read back only with the separator it was written with.
 */
#include "usagecalc/ratio.h"

#include "usagecalc/exactsum.h"
#include "shared/core/months.h"
#include "usagecalc/usagescan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace qorvel::usagecalc {

namespace {

// ---------------------------------------------------------------------------------------
// The reference statement.

// The lines a branch adds for its category.
void addCategoryLines(std::vector<std::string>& l, const Category& c)
{
    // Null entries are skipped, so a category may fill fewer places than the array has.
    for (const char* condition : c.conditions)
        if (condition)
            l.push_back(std::string("  and ") + condition);
}

// Each branch sums the quantities weighted by the drug's keisu; a drug without a value there
// counts with 1. The sum has no group by, so a branch yields one row even when nothing matches,
// with a NULL sum.
std::string branchHead(int sort, const char* kbn, const char* label)
{
    return "  select " + std::to_string(sort) + " sort,'" + kbn + "' kbn,'" + label
           + "' flg,sum(e.shiyouryou*ifnull(msy.keisu,1)) shiyouryou";
}

} // namespace

std::vector<std::string> literalStatementLines(Match gaiMode, Match nyuMode)
{
    std::vector<std::string> l;
    l.reserve(182);
    l.push_back("select");
    l.push_back("kou.flg,");
    // max(case ...) picks the one branch row of that side out of the group, and ifnull turns the
    // NULL of an empty branch into 0. Thus a category without usage still gets its row.
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '外来' then kou.shiyouryou end),0)) as real) gai,");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '入院' then kou.shiyouryou end),0)) as real) nyu,");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '外来' then kou.shiyouryou end),0)) as real) +");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '入院' then kou.shiyouryou end),0)) as real) goukei");
    l.push_back("FROM");
    l.push_back("(");
    for (int sort = 1; sort <= 5; ++sort) {
        const Category& c = kCategories[sort - 1];
        if (sort > 1)
            l.push_back(sort % 2 == 0 ? "  union ALL" : "  union all");
        l.push_back(branchHead(sort, "外来", c.label));
        l.push_back("  from efg e,kyak ky,fg f,yak y left outer join ms_yak msy on y.yjcode = msy.yjcode");
        l.push_back("  where e.yymm = :yymm");
        l.push_back("  and e.yymmkbn = :yymmkbn");
        l.push_back("  and e.shiyouryou <> 0");
        l.push_back("  and ifnull(msy.jyogaiflg,0) = 0");
        l.push_back("  and e.rdcode = y.yjcode");
        l.push_back("  and y.yakcode = ky.code");
        // Picks the newest edition not later than the row's own date: with editions 20240401 and
        // 20250401, a row of 20241105 is judged by 20240401. A row older than every edition
        // compares with NULL and drops out.
        l.push_back("  and ky.ymd = (select max(kk.ymd) from kyak kk where kk.ymd <= e.jisymd)");
        l.push_back("  and y.ymd = (select max(ymd) from yak)");
        addCategoryLines(l, c);
        l.push_back("  and f.yymm = e.yymm");
        l.push_back("  and f.yymmkbn = e.yymmkbn");
        l.push_back("  and f.scode = e.scode");
        l.push_back("  and f.dscode = e.dscode");
        l.push_back("  and f.birthday = e.birthday");
        l.push_back("  and f.gairaiymd = e.gairaiymd");
        l.push_back("  and f.yymm = :yymm");
        l.push_back("  and f.yymmkbn = :yymmkbn");
        l.push_back(gaiConditionLine(gaiMode));
    }
    // The inpatient branches reuse the same sort numbers and labels, which is what lets the outer
    // group by put both sides of a category in one row. They read efn and have no join to fg.
    for (int sort = 1; sort <= 5; ++sort) {
        const Category& c = kCategories[sort - 1];
        l.push_back("  union all");
        l.push_back(branchHead(sort, "入院", c.label));
        l.push_back("  from efn e,kyak ky,yak y left outer join ms_yak msy on y.yjcode = msy.yjcode");
        l.push_back("  where e.yymm = :yymm");
        l.push_back("  and e.yymmkbn = :yymmkbn");
        l.push_back("  and e.shiyouryou <> 0");
        l.push_back("  and ifnull(msy.jyogaiflg,0) = 0");
        l.push_back("  and e.rdcode = y.yjcode");
        l.push_back("  and y.yakcode = ky.code");
        l.push_back("  and ky.ymd = (select max(kk.ymd) from kyak kk where kk.ymd <= e.jisymd)");
        l.push_back("  and y.ymd = (select max(yk.ymd) from yak yk)");
        addCategoryLines(l, c);
        l.push_back(nyuConditionLine(nyuMode));
    }
    l.push_back(") kou");
    l.push_back("group by kou.flg");
    // sort is not in the group by; this works because every row of a group carries the same
    // number.
    l.push_back("order by kou.sort");
    return l;
}

std::string literalStatement(Match gaiMode, Match nyuMode)
{
    std::string text;
    for (const std::string& line : literalStatementLines(gaiMode, nyuMode)) {
        text += line;
        text += '\n';
    }
    return text;
}

namespace {

// Binds the values shared by all branches once by name, then each side's condition text. All of it
// has to happen before the first step.
void bindAll(db::Statement& s, const RatioInputs& in)
{
    in.bind(s);
    bindGai(s, in);
    bindNyu(s, in);
}

} // namespace

// ---------------------------------------------------------------------------------------

std::vector<RatioRow> runLiteral(db::Connection& connection, const RatioInputs& inputs)
{
    // With exact sums: the engine's plain sum() gives a total that depends on the order in
    // which the plan visits the rows.
    useExactSumInStatements(connection);
    db::Statement s(connection, literalStatement(inputs.gaiMode, inputs.nyuMode));
    bindAll(s, inputs);
    std::vector<RatioRow> rows;
    // The columns are read by position, so they must stay in the order the outer select lists
    // them: flg, gai, nyu, goukei.
    while (s.step())
        rows.push_back({std::string(s.columnText(0)), s.columnDouble(1), s.columnDouble(2), s.columnDouble(3)});
    return rows;
}

// The fast path. Instead of ten branches that each re-read the month, it reads the
// month's usage copy once, in pieces on all cores, and adds every qualifying row's
// quantity to the category totals once per match, exactly as the reference statement's
// joins multiply it, into exact sums (usagescan.h).
std::vector<RatioRow> runFast(
    db::Connection& connection, const RatioInputs& inputs, std::array<std::uint64_t, 3>* readDigests)
{
    // One month is asked for, so front() is its result.
    const scan::MonthSums sums = scan::monthSums(connection, inputs, {inputs.yymm}).front();
    if (readDigests)
        *readDigests = sums.digests;
    return totalRows(sums.gai, sums.nyu);
}

// Rounding comes before adding, as in the reference statement: 10.4 and 20.4 give 10 + 20 = 30,
// where rounding their sum would give 31. Row c is category c + 1, the order computePercentages
// relies on.
std::vector<RatioRow> totalRows(const scan::CategorySums& gai, const scan::CategorySums& nyu)
{
    std::vector<RatioRow> rows;
    for (int c = 0; c < 5; ++c) {
        double g = scan::engineRound(gai.category(c).value());
        double n = scan::engineRound(nyu.category(c).value());
        rows.push_back({kCategoryLabels[c], g, n, scan::engineValue(g + n)});
    }
    return rows;
}

std::string statementText(Match gaiMode, Match nyuMode, Method method)
{
    if (method == Method::Literal)
        return literalStatement(gaiMode, nyuMode);
    std::string text;
    for (const std::string& part : scan::singleMonthStatements(gaiMode, nyuMode)) {
        text += part;
        text += ";\n\n";
    }
    return text;
}

// Keeps one decimal of the percentage by rounding at a thousandth of the quotient. For 0.0625 the
// scaled value 62.5 goes to the even 62 and the text is "6.2%"; 0.1875 gives 187.5, then 188 and
// "18.8%".
std::optional<std::string> formatPercent(long double p, std::string_view decimalSeparator)
{
    // Rounds by the current floating-point mode, which is to even by default. The range test that
    // follows is written negated so that a NaN, for which every comparison is false, is turned
    // away too.
    long double scaled = std::nearbyintl(p * 1000.0L);
    // The rounded value must fit a 64-bit integer; otherwise the computation fails.
    if (!(std::fabs(scaled) < 9223372036854775808.0L))
        return std::nullopt;
    auto tenths = static_cast<std::int64_t>(scaled);
    long double shown = static_cast<long double>(tenths) / 10.0L;

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.15Lg", shown);
    std::string digits(buffer);
    std::string text;
    // Scientific form as "1.5E17" / "1E-5": no '+', no leading zeros in the exponent.
    std::string exponent;
    // The value shown is either 0 or at least 0.1 in size, so %g turns to an exponent only for
    // large values: "1.5e+17" is split into "1.5" and "17".
    if (auto e = digits.find('e'); e != std::string::npos) {
        std::string exp = digits.substr(e + 1);
        digits.resize(e);
        bool negative = exp[0] == '-';
        exp.erase(0, 1);
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        exponent = std::string("E") + (negative ? "-" : "") + exp;
    }
    for (char ch : digits) {
        if (ch == '.')
            text += decimalSeparator;
        else
            text += ch;
    }
    return text + exponent + "%";
}

// Totals 1000, 800, 600, 100, 50 give 800/1000 = "80%", 600/800 = "75%" and (600 - 50)/(800 - 100)
// = 0.7857, shown as "78.6%".
Percentages computePercentages(const double (&t)[5], std::string_view decimalSeparator)
{
    Percentages labels;
    const long double t1 = t[0], t2 = t[1], t3 = t[2], t4 = t[3], t5 = t[4];
    struct Quotient {
        long double dividend;
        long double divisor;
        std::string* label;
    } quotients[] = {
        {t2, t1, &labels.cutoff},
        {t3, t2, &labels.kou},
        {t3 - t5, t2 - t4, &labels.koujyogai},
    };
    // In order; the first that cannot be computed ends the computation, and its label
    // and the later ones keep "0%".
    for (const Quotient& q : quotients) {
        // A zero T1 leaves all three labels at "0%", even if T3 / T2 could be computed. When only
        // T2 equals T4, just the last label stays.
        if (q.divisor == 0)
            break;
        std::optional<std::string> text = formatPercent(q.dividend / q.divisor, decimalSeparator);
        if (!text)
            break;
        *q.label = *text;
    }
    return labels;
}

std::string withOneDecimal(std::string_view label, std::string_view decimalSeparator)
{
    const bool percent = !label.empty() && label.back() == '%';
    const std::string_view number = percent ? label.substr(0, label.size() - 1) : label;
    // Only signs and digits may occur, with a digit last. "66.7" and "1.5E17" fail on the point or
    // the E, and a lone "+" fails on its end.
    const bool plainWhole = !number.empty() && std::isdigit(static_cast<unsigned char>(number.back()))
                            && number.find_first_not_of("+-0123456789") == std::string_view::npos;
    if (!plainWhole)
        return std::string(label);
    return std::string(number) + std::string(decimalSeparator) + "0" + (percent ? "%" : "");
}

double percentNumber(std::string_view label, std::string_view decimalSeparator)
{
    // An empty separator must stop here: the replacing loop would find it at every position and
    // keep inserting points without end.
    if (!label.ends_with('%') || decimalSeparator.empty())
        return 0;
    label.remove_suffix(1);
    std::string text(label);
    // The search goes on behind the point just written, so it also ends when the separator is "."
    // itself.
    for (std::size_t at = text.find(decimalSeparator); at != std::string::npos;
         at = text.find(decimalSeparator, at + 1))
        text.replace(at, decimalSeparator.size(), ".");
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must have been read; a leftover character gives 0 rather than the number
    // before it.
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Looks only at month and division, not at the run's conditions. A month whose rows all fail the
// conditions therefore has zero totals but still counts as having data.
bool sliceHasUsageRows(db::Connection& connection, const MonthSlice& slice)
{
    db::Statement s(connection, "select exists(select 1 from EFg where yymm = :yymm and yymmkbn = :yymmkbn)"
                                " or exists(select 1 from EFn where yymm = :yymm and yymmkbn = :yymmkbn)");
    slice.bind(s);
    return s.step() && s.columnInt(0) != 0;
}

RatioResult computeRatio(
    db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator, Method method)
{
    RatioResult result;
    if (refuses(inputs)) {
        result.refused = true;
        return result;
    }
    result.statementText = statementText(inputs.gaiMode, inputs.nyuMode, method);
    result.rows =
        method == Method::Fast ? runFast(connection, inputs, &result.readDigests) : runLiteral(connection, inputs);
    double totals[5] = {};
    // Rows that are absent leave their totals at 0, which computePercentages takes as a divisor
    // that stops it.
    for (std::size_t i = 0; i < 5 && i < result.rows.size(); ++i)
        totals[i] = result.rows[i].goukei;
    result.labels = computePercentages(totals, decimalSeparator);
    result.standing = tierStanding(totals, readTierThresholds(connection));
    result.noRows = !sliceHasUsageRows(connection, inputs);
    return result;
}

std::string noRowsText(const std::string& yymm)
{
    return monthCaption(yymm) + "のデータはありません";
}

} // namespace qorvel::usagecalc
