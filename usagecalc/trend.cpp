#include "usagecalc/trend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <set>

#include "shared/core/months.h"
#include "usagecalc/closedmonths.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {

namespace {

// The latest month text before :before with usage rows on either side, in either
// division. Both halves are answered from the month indexes without a scan.
constexpr const char* kLatestMonthBefore = "select max(m) from (select max(yymm) m from efg where yymm < :before\n"
                                           "union all select max(yymm) m from efn where yymm < :before)";

// The last kTrendMonths months up to and including `last` that have usage rows in the
// division, oldest first. Each step back is a pair of index lookups, however many months
// the tables hold.
std::vector<std::chrono::year_month> monthsWithData(
    db::Connection& connection, std::chrono::year_month last, int yymmkbn)
{
    std::vector<std::chrono::year_month> months;
    db::Statement latest(connection, kLatestMonthBefore);
    std::string before = monthText(last + std::chrono::months(1));
    while (months.size() < kTrendMonths) {
        latest.bindText(":before", before);
        if (!latest.step() || latest.isNull(0))
            break;
        const std::string found(latest.columnText(0));
        latest.reset();
        before = found;
        // A month text is "yyyymm"; rows under any other text are no month of the trend.
        const std::optional<std::chrono::year_month> month = parseMonth(found);
        if (!month)
            continue;
        if (sliceHasUsageRows(connection, {found, yymmkbn}))
            months.push_back(*month);
    }
    std::reverse(months.begin(), months.end());
    return months;
}

} // namespace

std::optional<std::vector<TrendMonth>> computeTrend(
    db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator, ProgressSink* progress)
{
    if (refuses(inputs))
        return std::nullopt;
    std::vector<TrendMonth> trend;
    const std::optional<std::chrono::year_month> last = parseMonth(inputs.yymm);
    if (!last)
        return trend;
    const std::vector<std::chrono::year_month> shown = monthsWithData(connection, *last, inputs.yymmkbn);
    if (shown.empty())
        return trend;

    // Every month with data from the first shown month to the last is shown; the
    // three-month sums also need the two calendar months before the first.
    using std::chrono::months;
    std::vector<std::chrono::year_month> read = {shown.front() - months(2), shown.front() - months(1)};
    read.insert(read.end(), shown.begin(), shown.end());
    std::vector<std::string> texts;
    for (std::chrono::year_month m : read)
        texts.push_back(monthText(m));
    const std::vector<scan::MonthSums> sums = scan::monthSums(connection, inputs, texts, progress);

    // The five totals of every month read, as the calculator computes them.
    std::map<std::chrono::year_month, std::array<double, 5>> totals;
    for (std::size_t i = 0; i < read.size(); ++i) {
        std::vector<RatioRow> rows = totalRows(sums[i].gai, sums[i].nyu);
        for (int c = 0; c < 5; ++c)
            totals[read[i]][c] = rows[c].goukei;
    }
    // A month closed under these conditions counts with the totals it was closed with; one
    // whose record is damaged, with today's.
    std::set<std::chrono::year_month> closed, unsealed, damaged;
    for (std::chrono::year_month m : read) {
        const std::optional<ClosedMonth> kept = findClosed(connection, {monthText(m), inputs.yymmkbn});
        if (kept && kept->damaged())
            damaged.insert(m);
        if (!kept || kept->damaged() || !sameConditions(kept->inputs, inputs))
            continue;
        closed.insert(m);
        if (kept->seal == Seal::Missing)
            unsealed.insert(m);
        for (int c = 0; c < 5 && c < static_cast<int>(kept->rows.size()); ++c)
            totals[m][c] = kept->rows[c].goukei;
    }
    auto totalOf = [&](std::chrono::year_month month, int c) {
        auto it = totals.find(month);
        return it == totals.end() ? 0.0 : it->second[c];
    };

    for (std::chrono::year_month m : shown) {
        TrendMonth month;
        month.yymm = monthText(m);
        month.closed = closed.contains(m);
        month.closedUnsealed = unsealed.contains(m);
        month.closedDamaged = damaged.contains(m);
        month.incomplete = incompleteSides(connection, {month.yymm, inputs.yymmkbn});
        for (int c = 0; c < 5; ++c) {
            month.t[c] = totalOf(m, c);
            month.t3m[c] = scan::engineValue(totalOf(m - months(2), c) + totalOf(m - months(1), c) + totalOf(m, c));
        }
        month.labels = computePercentages(month.t, decimalSeparator);
        month.labels3m = computePercentages(month.t3m, decimalSeparator);
        trend.push_back(std::move(month));
    }
    return trend;
}

} // namespace qorvel::usagecalc
