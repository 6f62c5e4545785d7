#include "usagescan.h"

#include <algorithm>

namespace qorvel::usagecalc::scan {

namespace {

// Distinct edition dates, in text order.
constexpr const char* kEditions = "select distinct kk.ymd from kyak kk where kk.ymd is not null order by kk.ymd";

// Per drug of the latest list and per edition: how many (yak, kyak) pairs match in each
// category.
constexpr const char* kDrugs =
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

// The month term of a table alias: one month by equality, several by an `in` list of
// as many parameters (:yymm, :yymm1, :yymm2, ...). Either way the month index gives the
// rows month by month, each month in row order.
std::string monthTerm(const char* alias, std::size_t months)
{
    std::string term = std::string("where ") + alias + ".yymm ";
    if (months == 1)
        return term + "= :yymm\n";
    term += "in (:yymm";
    for (std::size_t i = 1; i < months; ++i)
        term += ", :yymm" + std::to_string(i);
    return term + ")\n";
}

std::string rowOrder(std::size_t months)
{
    return months == 1 ? "order by e.rowid" : "order by e.yymm, e.rowid";
}

// The months' act rows that satisfy the outpatient condition, counted per visit.
std::string visitsStatement(OutpatientMode mode, std::size_t months)
{
    return "select f.yymm, f.scode, f.dscode, f.birthday, f.gairaiymd, count(*)\n"
           "from fg f\n" +
           monthTerm("f", months) +
           "and f.yymmkbn = :yymmkbn\n"
           "and f.scode is not null and f.dscode is not null\n"
           "and f.birthday is not null and f.gairaiymd is not null\n" +
           gaiConditionLine(mode) +
           "\n"
           "group by f.yymm, f.scode, f.dscode, f.birthday, f.gairaiymd";
}

std::string outpatientStatement(std::size_t months)
{
    return "select e.yymm, e.rdcode, e.jisymd, e.scode, e.dscode, e.birthday, e.gairaiymd,\n"
           "e.shiyouryou*ifnull(msy.keisu,1)\n"
           "from efg e left outer join ms_yak msy on e.rdcode = msy.yjcode\n" +
           monthTerm("e", months) +
           "and e.yymmkbn = :yymmkbn\n"
           "and e.shiyouryou <> 0\n"
           "and ifnull(msy.jyogaiflg,0) = 0\n"
           "and e.rdcode is not null and e.jisymd is not null\n"
           "and e.scode is not null and e.dscode is not null\n"
           "and e.birthday is not null and e.gairaiymd is not null\n" +
           rowOrder(months);
}

std::string inpatientStatement(InpatientMode mode, std::size_t months)
{
    return "select e.yymm, e.rdcode, e.jisymd,\n"
           "e.shiyouryou*ifnull(msy.keisu,1)\n"
           "from efn e left outer join ms_yak msy on e.rdcode = msy.yjcode\n" +
           monthTerm("e", months) +
           "and e.yymmkbn = :yymmkbn\n"
           "and e.shiyouryou <> 0\n"
           "and ifnull(msy.jyogaiflg,0) = 0\n"
           "and e.rdcode is not null and e.jisymd is not null\n" +
           nyuConditionLine(mode) + "\n" + rowOrder(months);
}

void bindMonths(db::Statement& s, const RatioInputs& in, const Months& months)
{
    for (std::size_t i = 0; i < months.list.size(); ++i)
        s.bindText((i == 0 ? std::string(":yymm") : ":yymm" + std::to_string(i)).c_str(), months.list[i]);
    s.bindText(":yymmkbn", divisionText(in.yymmkbn));
}

// Appends one key field, length first, so that no two field lists share a key.
void appendKeyField(std::string& key, std::string_view field)
{
    auto n = static_cast<std::uint32_t>(field.size());
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append(field);
}

} // namespace

DrugClasses::DrugClasses(db::Connection& connection)
{
    {
        db::Statement s(connection, kEditions);
        while (s.step())
            editions_.emplace_back(s.columnText(0));
        std::sort(editions_.begin(), editions_.end());
    }
    db::Statement s(connection, kDrugs);
    while (s.step()) {
        std::string_view ymd = s.columnText(1);
        auto it = std::lower_bound(editions_.begin(), editions_.end(), ymd,
                                   [](const std::string& e, std::string_view d) { return std::string_view(e) < d; });
        if (it == editions_.end() || *it != ymd)
            continue;
        auto [drug, added] = drugs_.try_emplace(std::string(s.columnText(0)), counts_.size());
        if (added)
            counts_.resize(counts_.size() + editions_.size(), Counts{});
        Counts& counts = counts_[drug->second + static_cast<std::size_t>(it - editions_.begin())];
        for (int c = 0; c < 5; ++c)
            counts[c] = s.columnInt(2 + c);
    }
}

const Counts* DrugClasses::countsOf(std::string_view rdcode, std::string_view jisymd) const
{
    auto drug = drugs_.find(rdcode);
    if (drug == drugs_.end())
        return nullptr;
    // The edition in force: the greatest date not after the day of use.
    auto it = std::upper_bound(editions_.begin(), editions_.end(), jisymd,
                               [](std::string_view d, const std::string& e) { return d < std::string_view(e); });
    if (it == editions_.begin())
        return nullptr;
    const Counts& counts = counts_[drug->second + static_cast<std::size_t>(it - editions_.begin()) - 1];
    return counts[0] > 0 ? &counts : nullptr;
}

void forEachOutpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
                          const Months& months, const RowSink& sink)
{
    std::string key;
    StringMap<std::int64_t> visits;
    {
        db::Statement s(connection, visitsStatement(inputs.gaiMode, months.list.size()));
        bindMonths(s, inputs, months);
        s.bindText(":gai", gaiParameter(inputs.gaiMode, inputs.gaiText));
        while (s.step()) {
            key.clear();
            for (int c = 0; c < 5; ++c)
                appendKeyField(key, s.columnText(c));
            visits.emplace(key, s.columnInt(5));
        }
    }

    std::string lastKey;
    std::int64_t actRows = 0;
    db::Statement e(connection, outpatientStatement(months.list.size()));
    bindMonths(e, inputs, months);
    while (e.step()) {
        std::string_view rdcode = e.columnText(1);
        const Counts* counts = classes.countsOf(rdcode, e.columnText(2));
        if (!counts)
            continue;
        key.clear();
        appendKeyField(key, e.columnText(0));
        for (int c = 3; c < 7; ++c)
            appendKeyField(key, e.columnText(c));
        // The rows of a visit mostly follow each other: look a visit up once.
        if (key != lastKey) {
            auto visit = visits.find(std::string_view(key));
            actRows = visit == visits.end() ? 0 : visit->second;
            lastKey.swap(key);
        }
        if (actRows == 0)
            continue;
        sink({e.columnText(0), rdcode, counts, e.columnDouble(7), actRows});
    }
}

void forEachInpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
                         const Months& months, const RowSink& sink)
{
    db::Statement e(connection, inpatientStatement(inputs.nyuMode, months.list.size()));
    bindMonths(e, inputs, months);
    e.bindText(":nyu", nyuParameter(inputs.nyuMode, inputs.nyuText));
    while (e.step()) {
        std::string_view rdcode = e.columnText(1);
        const Counts* counts = classes.countsOf(rdcode, e.columnText(2));
        if (!counts)
            continue;
        sink({e.columnText(0), rdcode, counts, e.columnDouble(3), 1});
    }
}

double engineRound(double r)
{
    if (r < -4503599627370496.0 || r > 4503599627370496.0)
        return r;
    return static_cast<double>(static_cast<std::int64_t>(r + (r < 0 ? -0.5 : +0.5)));
}

std::vector<RatioRow> totalRows(const CategorySums& gai, const CategorySums& nyu)
{
    std::vector<RatioRow> rows;
    for (int c = 0; c < 5; ++c) {
        double g = engineRound(gai.category[c].value());
        double n = engineRound(nyu.category[c].value());
        rows.push_back({kCategoryLabels[c], g, n, g + n});
    }
    return rows;
}

std::vector<std::string> singleMonthStatements(OutpatientMode gaiMode, InpatientMode nyuMode)
{
    return {kEditions, kDrugs, visitsStatement(gaiMode, 1), outpatientStatement(1),
            inpatientStatement(nyuMode, 1)};
}

} // namespace qorvel::usagecalc::scan
