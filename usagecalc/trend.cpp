#include "trend.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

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

// The latest month text before :before with usage rows on either side, in either
// division. Both halves are answered from the month indexes without a scan.
constexpr const char* kLatestMonthBefore = "select max(m) from (select max(yymm) m from efg where yymm < :before\n"
                                           "union all select max(yymm) m from efn where yymm < :before)";

// Whether a month has usage rows in the division, on either side.
constexpr const char* kMonthHasRows = "select exists(select 1 from efg where yymm = :yymm and yymmkbn = :yymmkbn)\n"
                                      "or exists(select 1 from efn where yymm = :yymm and yymmkbn = :yymmkbn)";

// The last kTrendMonths months up to and including `last` that have usage rows in the
// division, oldest first. Each step back is a pair of index lookups, however many months
// the tables hold.
std::vector<int> monthsWithData(db::Connection& connection, int last, int yymmkbn)
{
    std::vector<int> months;
    db::Statement latest(connection, kLatestMonthBefore);
    db::Statement hasRows(connection, kMonthHasRows);
    std::string before = monthText(last + 1);
    while (months.size() < kTrendMonths) {
        latest.bindText(":before", before);
        if (!latest.step() || latest.isNull(0))
            break;
        const std::string found(latest.columnText(0));
        latest.reset();
        before = found;
        // A month text is "yyyymm"; rows under any other text are no month of the trend.
        const std::optional<int> month = monthNumber(found);
        if (!month || monthText(*month) != found)
            continue;
        hasRows.bindText(":yymm", found);
        hasRows.bindText(":yymmkbn", divisionText(yymmkbn));
        if (hasRows.step() && hasRows.columnInt(0) != 0)
            months.push_back(*month);
        hasRows.reset();
    }
    std::reverse(months.begin(), months.end());
    return months;
}

} // namespace

std::optional<std::vector<TrendMonth>> computeTrend(db::Connection& connection, const RatioInputs& inputs,
    std::string_view decimalSeparator, const TrendProgress& progress)
{
    if (refuses(inputs))
        return std::nullopt;
    std::vector<TrendMonth> trend;
    const std::optional<int> last = monthNumber(inputs.yymm);
    if (!last)
        return trend;
    const std::vector<int> shown = monthsWithData(connection, *last, inputs.yymmkbn);
    if (shown.empty())
        return trend;

    // Every month with data from the first shown month to the last is shown; the
    // three-month sums also need the two calendar months before the first.
    std::vector<int> read = {shown.front() - 2, shown.front() - 1};
    read.insert(read.end(), shown.begin(), shown.end());
    std::vector<std::string> texts;
    for (int m : read)
        texts.push_back(monthText(m));
    const std::vector<scan::MonthSums> sums = scan::monthSums(connection, inputs, texts, progress);

    // The five totals of every month read, as the calculator computes them.
    std::map<int, std::array<double, 5>> totals;
    for (std::size_t i = 0; i < read.size(); ++i) {
        std::vector<RatioRow> rows = scan::totalRows(sums[i].gai, sums[i].nyu);
        for (int c = 0; c < 5; ++c)
            totals[read[i]][c] = rows[c].goukei;
    }
    auto totalOf = [&](int month, int c) {
        auto it = totals.find(month);
        return it == totals.end() ? 0.0 : it->second[c];
    };

    for (int m : shown) {
        TrendMonth month;
        month.yymm = monthText(m);
        for (int c = 0; c < 5; ++c) {
            month.t[c] = totalOf(m, c);
            month.t3m[c] = scan::engineValue(totalOf(m - 2, c) + totalOf(m - 1, c) + totalOf(m, c));
        }
        month.labels = computePercentages(month.t, decimalSeparator);
        month.labels3m = computePercentages(month.t3m, decimalSeparator);
        trend.push_back(std::move(month));
    }
    return trend;
}

} // namespace qorvel::usagecalc
