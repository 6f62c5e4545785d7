#include "ratio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <unordered_map>

namespace qorvel::usagecalc {

namespace {

// ---------------------------------------------------------------------------------------
// The reference statement.

struct Category {
    int sort;
    const char* label;
    std::vector<const char*> lines; // the category lines of its branches
};

const std::array<Category, 5>& categories()
{
    static const std::array<Category, 5> list = {{
        {1, kCategoryLabels[0], {}},
        {2, kCategoryLabels[1], {"and ky.flg in ('2','3')"}},
        {3, kCategoryLabels[2], {"and ky.flg in ('3')"}},
        {4, kCategoryLabels[3], {"and ky.flg in ('2','3')", "and ky.bikou4 = '1'"}},
        {5, kCategoryLabels[4], {"and ky.flg in ('3')", "and ky.bikou4 = '1'"}},
    }};
    return list;
}

std::string branchHead(int sort, const char* kbn, const char* label)
{
    return "  select " + std::to_string(sort) + " sort,'" + kbn + "' kbn,'" + label +
           "' flg,sum(e.shiyouryou*ifnull(msy.keisu,1)) shiyouryou";
}

} // namespace

std::string gaiConditionLine(OutpatientMode mode)
{
    return mode == OutpatientMode::GRB3 ? "  and f.tencode = :gai" : "  and f.meisyou like :gai";
}

std::string nyuConditionLine(InpatientMode mode)
{
    return mode == InpatientMode::NRB3 ? "  and not (e.tencode = :nyu)" : "  and not (e.meisyou like :nyu)";
}

std::string gaiParameter(OutpatientMode mode, std::string_view text)
{
    switch (mode) {
    case OutpatientMode::GRB1: return std::string(text) + "%";
    case OutpatientMode::GRB2: return "%" + std::string(text) + "%";
    case OutpatientMode::GRB3: break;
    }
    return std::string(text);
}

std::string nyuParameter(InpatientMode mode, std::string_view text)
{
    switch (mode) {
    case InpatientMode::NRB1: return std::string(text) + "%";
    case InpatientMode::NRB2: return "%" + std::string(text) + "%";
    case InpatientMode::NRB3: break;
    }
    return std::string(text);
}

std::vector<std::string> literalStatementLines(OutpatientMode gaiMode, InpatientMode nyuMode)
{
    std::vector<std::string> l;
    l.reserve(182);
    l.push_back("select");
    l.push_back("kou.flg,");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '外来' then kou.shiyouryou end),0)) as real) gai,");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '入院' then kou.shiyouryou end),0)) as real) nyu,");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '外来' then kou.shiyouryou end),0)) as real) +");
    l.push_back("cast(round(ifnull(max(case when kou.kbn = '入院' then kou.shiyouryou end),0)) as real) goukei");
    l.push_back("FROM");
    l.push_back("(");
    for (const Category& c : categories()) {
        if (c.sort > 1)
            l.push_back(c.sort % 2 == 0 ? "  union ALL" : "  union all");
        l.push_back(branchHead(c.sort, "外来", c.label));
        l.push_back("  from efg e,kyak ky,fg f,yak y left outer join ms_yak msy on y.yjcode = msy.yjcode");
        l.push_back("  where e.yymm = :yymm");
        l.push_back("  and e.yymmkbn = :yymmkbn");
        l.push_back("  and e.shiyouryou <> 0");
        l.push_back("  and ifnull(msy.jyogaiflg,0) = 0");
        l.push_back("  and e.rdcode = y.yjcode");
        l.push_back("  and y.yakcode = ky.code");
        l.push_back("  and ky.ymd = (select max(kk.ymd) from kyak kk where kk.ymd <= e.jisymd)");
        l.push_back("  and y.ymd = (select max(ymd) from yak)");
        for (const char* line : c.lines)
            l.push_back(std::string("  ") + line);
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
    for (const Category& c : categories()) {
        l.push_back("  union all");
        l.push_back(branchHead(c.sort, "入院", c.label));
        l.push_back("  from efn e,kyak ky,yak y left outer join ms_yak msy on y.yjcode = msy.yjcode");
        l.push_back("  where e.yymm = :yymm");
        l.push_back("  and e.yymmkbn = :yymmkbn");
        l.push_back("  and e.shiyouryou <> 0");
        l.push_back("  and ifnull(msy.jyogaiflg,0) = 0");
        l.push_back("  and e.rdcode = y.yjcode");
        l.push_back("  and y.yakcode = ky.code");
        l.push_back("  and ky.ymd = (select max(kk.ymd) from kyak kk where kk.ymd <= e.jisymd)");
        l.push_back("  and y.ymd = (select max(yk.ymd) from yak yk)");
        for (const char* line : c.lines)
            l.push_back(std::string("  ") + line);
        l.push_back(nyuConditionLine(nyuMode));
    }
    l.push_back(") kou");
    l.push_back("group by kou.flg");
    l.push_back("order by kou.sort");
    return l;
}

std::string literalStatement(OutpatientMode gaiMode, InpatientMode nyuMode)
{
    std::string text;
    for (const std::string& line : literalStatementLines(gaiMode, nyuMode)) {
        text += line;
        text += '\n';
    }
    return text;
}

bool refuses(const RatioInputs& inputs)
{
    // Outpatient first; a text of blanks is not empty.
    return inputs.gaiText.empty() || inputs.nyuText.empty();
}

namespace {

std::string divisionText(int yymmkbn)
{
    return yymmkbn == 0 ? "0" : "1";
}

void bindCommon(db::Statement& s, const RatioInputs& in, bool gai, bool nyu)
{
    s.bindText(":yymm", in.yymm);
    s.bindText(":yymmkbn", divisionText(in.yymmkbn));
    if (gai)
        s.bindText(":gai", gaiParameter(in.gaiMode, in.gaiText));
    if (nyu)
        s.bindText(":nyu", nyuParameter(in.nyuMode, in.nyuText));
}

// ---------------------------------------------------------------------------------------
// The engine's arithmetic, reproduced where the fast path totals outside the engine.

// sum() as the engine computes it for real values: a double accumulated in row order
// by plain addition; no value gives NULL. The quantities are products of REAL columns,
// so every value is a real.
struct EngineSum {
    double sum = 0;
    std::int64_t count = 0;

    void add(double v, std::int64_t times)
    {
        for (std::int64_t i = 0; i < times; ++i)
            sum += v;
        count += times;
    }
    // ifnull(sum, 0)
    double value() const { return count == 0 ? 0.0 : sum; }
};

// round(x) with no digits: halves away from zero, as the engine does it.
double engineRound(double r)
{
    if (r < -4503599627370496.0 || r > 4503599627370496.0)
        return r;
    return static_cast<double>(static_cast<std::int64_t>(r + (r < 0 ? -0.5 : +0.5)));
}

} // namespace

// ---------------------------------------------------------------------------------------

std::vector<RatioRow> runLiteral(db::Connection& connection, const RatioInputs& inputs)
{
    db::Statement s(connection, literalStatement(inputs.gaiMode, inputs.nyuMode));
    bindCommon(s, inputs, true, true);
    std::vector<RatioRow> rows;
    while (s.step())
        rows.push_back({std::string(s.columnText(0)), s.columnDouble(1), s.columnDouble(2), s.columnDouble(3)});
    return rows;
}

namespace {

// The fast path. Instead of ten branches that each re-read the month, it reads each
// usage table once, in the order the reference statement reads it (the month index,
// that is rowid order), and adds every qualifying row's quantity to the category totals
// once per match, exactly as the reference statement's joins multiply it. The small
// tables (edition dates, the latest drug list against the ministry list, the month's
// qualifying act rows per visit) are read first into memory.

// Distinct edition dates, in text order.
constexpr const char* kFastEditions =
    "select distinct kk.ymd from kyak kk where kk.ymd is not null order by kk.ymd";

// Per drug of the latest list and per edition: how many (yak, kyak) pairs match in each
// category. More than one pair only when a list holds duplicate rows.
constexpr const char* kFastDrugs =
    "select y.yjcode, ky.ymd, count(*),\n"
    "count(case when ky.flg in ('2','3') then 1 end),\n"
    "count(case when ky.flg in ('3') then 1 end),\n"
    "count(case when ky.flg in ('2','3') and ky.bikou4 = '1' then 1 end),\n"
    "count(case when ky.flg in ('3') and ky.bikou4 = '1' then 1 end)\n"
    "from yak y, kyak ky\n"
    "where y.ymd = (select max(yk.ymd) from yak yk)\n"
    "and y.yakcode = ky.code\n"
    "and y.yjcode is not null and ky.ymd is not null\n"
    "group by y.yjcode, ky.ymd";

// The month's act rows that satisfy the outpatient condition, counted per visit.
std::string fastVisits(OutpatientMode mode)
{
    return "select f.scode, f.dscode, f.birthday, f.gairaiymd, count(*)\n"
           "from fg f\n"
           "where f.yymm = :yymm\n"
           "and f.yymmkbn = :yymmkbn\n"
           "and f.scode is not null and f.dscode is not null\n"
           "and f.birthday is not null and f.gairaiymd is not null\n" +
           gaiConditionLine(mode) +
           "\n"
           "group by f.scode, f.dscode, f.birthday, f.gairaiymd";
}

constexpr const char* kFastOutpatientRows =
    "select e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd,\n"
    "e.shiyouryou*ifnull(msy.keisu,1)\n"
    "from efg e left outer join ms_yak msy on e.rdcode = msy.yjcode\n"
    "where e.yymm = :yymm\n"
    "and e.yymmkbn = :yymmkbn\n"
    "and e.shiyouryou <> 0\n"
    "and ifnull(msy.jyogaiflg,0) = 0\n"
    "and e.rdcode is not null and e.jisymd is not null\n"
    "and e.scode is not null and e.dscode is not null\n"
    "and e.birthday is not null and e.gairaiymd is not null\n"
    "order by e.rowid";

std::string fastInpatientRows(InpatientMode mode)
{
    return "select e.rdcode, e.jisymd,\n"
           "e.shiyouryou*ifnull(msy.keisu,1)\n"
           "from efn e left outer join ms_yak msy on e.rdcode = msy.yjcode\n"
           "where e.yymm = :yymm\n"
           "and e.yymmkbn = :yymmkbn\n"
           "and e.shiyouryou <> 0\n"
           "and ifnull(msy.jyogaiflg,0) = 0\n"
           "and e.rdcode is not null and e.jisymd is not null\n" +
           nyuConditionLine(mode) +
           "\n"
           "order by e.rowid";
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

using Counts = std::array<std::int64_t, 5>;

// Appends one key field, length first, so that no two field lists share a key.
void appendKeyField(std::string& key, std::string_view field)
{
    std::uint32_t n = static_cast<std::uint32_t>(field.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(field);
}

// The edition in force on a day: index of the greatest date not after it, -1 for none.
int editionOn(const std::vector<std::string>& editions, std::string_view day)
{
    auto it = std::upper_bound(editions.begin(), editions.end(), day,
                               [](std::string_view d, const std::string& e) { return d < std::string_view(e); });
    return static_cast<int>(it - editions.begin()) - 1;
}

} // namespace

std::vector<RatioRow> runFast(db::Connection& connection, const RatioInputs& inputs)
{
    std::vector<std::string> editions;
    {
        db::Statement s(connection, kFastEditions);
        while (s.step())
            editions.emplace_back(s.columnText(0));
        std::sort(editions.begin(), editions.end());
    }

    // Per drug of the latest list, one Counts per edition (all zero: not in that edition).
    StringMap<std::size_t> drugs;
    std::vector<Counts> drugCounts;
    {
        db::Statement s(connection, kFastDrugs);
        while (s.step()) {
            std::string_view ymd = s.columnText(1);
            auto it = std::lower_bound(editions.begin(), editions.end(), ymd,
                                       [](const std::string& e, std::string_view d) { return std::string_view(e) < d; });
            if (it == editions.end() || *it != ymd)
                continue;
            auto [drug, added] = drugs.try_emplace(std::string(s.columnText(0)), drugCounts.size());
            if (added)
                drugCounts.resize(drugCounts.size() + editions.size(), Counts{});
            Counts& counts = drugCounts[drug->second + static_cast<std::size_t>(it - editions.begin())];
            for (int c = 0; c < 5; ++c)
                counts[c] = s.columnInt(2 + c);
        }
    }
    // The counts of a usage row's drug in the edition in force on its day, or none.
    auto countsOf = [&](std::string_view rdcode, std::string_view jisymd) -> const Counts* {
        auto drug = drugs.find(rdcode);
        if (drug == drugs.end())
            return nullptr;
        int edition = editionOn(editions, jisymd);
        if (edition < 0)
            return nullptr;
        const Counts& counts = drugCounts[drug->second + static_cast<std::size_t>(edition)];
        return counts[0] > 0 ? &counts : nullptr;
    };

    EngineSum gai[5];
    EngineSum nyu[5];
    std::string key;

    {
        StringMap<std::int64_t> visits;
        db::Statement s(connection, fastVisits(inputs.gaiMode));
        bindCommon(s, inputs, true, false);
        while (s.step()) {
            key.clear();
            for (int c = 0; c < 4; ++c)
                appendKeyField(key, s.columnText(c));
            visits.emplace(key, s.columnInt(4));
        }

        std::string lastKey;
        std::int64_t actRows = 0;
        db::Statement e(connection, kFastOutpatientRows);
        bindCommon(e, inputs, false, false);
        while (e.step()) {
            const Counts* counts = countsOf(e.columnText(0), e.columnText(1));
            if (!counts)
                continue;
            key.clear();
            for (int c = 2; c < 6; ++c)
                appendKeyField(key, e.columnText(c));
            // The rows of a visit mostly follow each other: look a visit up once.
            if (key != lastKey) {
                auto visit = visits.find(std::string_view(key));
                actRows = visit == visits.end() ? 0 : visit->second;
                lastKey.swap(key);
            }
            if (actRows == 0)
                continue;
            double v = e.columnDouble(6);
            for (int c = 0; c < 5; ++c)
                gai[c].add(v, (*counts)[c] * actRows);
        }
    }

    {
        db::Statement e(connection, fastInpatientRows(inputs.nyuMode));
        bindCommon(e, inputs, false, true);
        while (e.step()) {
            const Counts* counts = countsOf(e.columnText(0), e.columnText(1));
            if (!counts)
                continue;
            double v = e.columnDouble(2);
            for (int c = 0; c < 5; ++c)
                nyu[c].add(v, (*counts)[c]);
        }
    }

    std::vector<RatioRow> rows;
    for (int c = 0; c < 5; ++c) {
        double g = engineRound(gai[c].value());
        double n = engineRound(nyu[c].value());
        rows.push_back({kCategoryLabels[c], g, n, g + n});
    }
    return rows;
}

std::string statementText(OutpatientMode gaiMode, InpatientMode nyuMode, Method method)
{
    if (method == Method::Literal)
        return literalStatement(gaiMode, nyuMode);
    std::string text;
    for (const std::string& part : {std::string(kFastEditions), std::string(kFastDrugs), fastVisits(gaiMode),
                                    std::string(kFastOutpatientRows), fastInpatientRows(nyuMode)}) {
        text += part;
        text += ";\n\n";
    }
    return text;
}

std::optional<std::string> formatPercent(long double p, std::string_view decimalSeparator)
{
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
        if (q.divisor == 0)
            break;
        std::optional<std::string> text = formatPercent(q.dividend / q.divisor, decimalSeparator);
        if (!text)
            break;
        *q.label = *text;
    }
    return labels;
}

RatioResult computeRatio(db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator,
                         Method method)
{
    RatioResult result;
    if (refuses(inputs)) {
        result.refused = true;
        return result;
    }
    result.statementText = statementText(inputs.gaiMode, inputs.nyuMode, method);
    result.rows = method == Method::Fast ? runFast(connection, inputs) : runLiteral(connection, inputs);
    double totals[5] = {};
    for (std::size_t i = 0; i < 5 && i < result.rows.size(); ++i)
        totals[i] = result.rows[i].goukei;
    result.labels = computePercentages(totals, decimalSeparator);
    return result;
}

} // namespace qorvel::usagecalc
