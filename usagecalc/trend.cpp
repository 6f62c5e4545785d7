#include "trend.h"

#include <cstdio>

#include "usagescan.h"

namespace qorvel::usagecalc {

namespace {

// A month "yyyymm" as a count of months (year * 12 + month - 1), or none.
std::optional<int> monthNumber(std::string_view yymm)
{
    if (yymm.size() != 6)
        return std::nullopt;
    for (char c : yymm)
        if (c < '0' || c > '9')
            return std::nullopt;
    int year = std::stoi(std::string(yymm.substr(0, 4)));
    int month = std::stoi(std::string(yymm.substr(4, 2)));
    if (month < 1 || month > 12)
        return std::nullopt;
    return year * 12 + month - 1;
}

std::string monthText(int number)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d%02d", number / 12, number % 12 + 1);
    return buffer;
}

// Whether a month has usage rows in the division, on either side.
constexpr const char* kMonthHasRows =
    "select exists(select 1 from efg where yymm = :yymm and yymmkbn = :yymmkbn)\n"
    "or exists(select 1 from efn where yymm = :yymm and yymmkbn = :yymmkbn)";

} // namespace

std::optional<std::vector<TrendMonth>> computeTrend(db::Connection& connection, const RatioInputs& inputs,
                                                    std::string_view decimalSeparator)
{
    if (refuses(inputs))
        return std::nullopt;
    std::vector<TrendMonth> trend;
    const std::optional<int> last = monthNumber(inputs.yymm);
    if (!last)
        return trend;

    std::vector<int> shown;
    {
        db::Statement s(connection, kMonthHasRows);
        for (int m = *last - static_cast<int>(kTrendMonths) + 1; m <= *last; ++m) {
            s.bindText(":yymm", monthText(m));
            s.bindText(":yymmkbn", divisionText(inputs.yymmkbn));
            if (s.step() && s.columnInt(0) != 0)
                shown.push_back(m);
            s.reset();
        }
    }
    if (shown.empty())
        return trend;

    // One pass over each usage table, from two months before the first month shown (for
    // its three-month sums) to the chosen month; each row goes to its month's sums.
    const int first = shown.front() - 2;
    scan::Months months;
    for (int m = first; m <= *last; ++m)
        months.list.push_back(monthText(m));
    std::vector<scan::CategorySums> gai(static_cast<std::size_t>(*last - first + 1));
    std::vector<scan::CategorySums> nyu(gai.size());
    // The rows come month by month: a month's text is parsed once.
    auto into = [first, lastText = std::string(), slot = -1](std::vector<scan::CategorySums>& sums,
                                                             const scan::UsageRow& row) mutable {
        if (row.yymm != lastText) {
            lastText = row.yymm;
            std::optional<int> m = monthNumber(row.yymm);
            slot = m ? *m - first : -1;
        }
        if (slot >= 0 && slot < static_cast<int>(sums.size()))
            sums[static_cast<std::size_t>(slot)].add(row);
    };
    const scan::DrugClasses classes(connection);
    scan::forEachOutpatientRow(connection, classes, inputs, months,
                               [&](const scan::UsageRow& row) { into(gai, row); });
    scan::forEachInpatientRow(connection, classes, inputs, months,
                              [&](const scan::UsageRow& row) { into(nyu, row); });

    // The five totals of every month read, as the calculator computes them.
    std::vector<std::array<double, 5>> totals(gai.size());
    for (std::size_t i = 0; i < gai.size(); ++i) {
        std::vector<RatioRow> rows = scan::totalRows(gai[i], nyu[i]);
        for (int c = 0; c < 5; ++c)
            totals[i][c] = rows[c].goukei;
    }

    for (int m : shown) {
        TrendMonth month;
        month.yymm = monthText(m);
        const auto slot = static_cast<std::size_t>(m - first);
        for (int c = 0; c < 5; ++c) {
            month.t[c] = totals[slot][c];
            month.t3m[c] = totals[slot - 2][c] + totals[slot - 1][c] + totals[slot][c];
        }
        month.labels = computePercentages(month.t, decimalSeparator);
        month.labels3m = computePercentages(month.t3m, decimalSeparator);
        trend.push_back(std::move(month));
    }
    return trend;
}

} // namespace qorvel::usagecalc
