/*
 * Converts between month texts, calendar months and captions, and reads the local clock.
 * parseMonth decides what counts as a month text; monthCaption goes through it and gives back
 * unchanged what it refuses. The functions for the current month, date and minute each take a
 * single reading from localNow, so their parts belong to the same moment.
 */
#include "shared/core/months.h"

#include <cstdio>
#include <ctime>

namespace qorvel {

std::vector<std::string> monthList(std::chrono::year_month current)
{
    // Month arithmetic carries over the year: from 202402 the list is 202402, 202401, 202312,
    // 202311, 202310, 202309.
    std::vector<std::string> list;
    for (int back = 0; back < 6; ++back)
        list.push_back(monthText(current - std::chrono::months(back)));
    return list;
}

std::optional<std::chrono::year_month> parseMonth(std::string_view yyyymm)
{
    if (yyyymm.size() != 6)
        return std::nullopt;
    int digits[6];
    for (std::size_t i = 0; i < 6; ++i) {
        if (yyyymm[i] < '0' || yyyymm[i] > '9')
            return std::nullopt;
        digits[i] = yyyymm[i] - '0';
    }
    // "202310" gives ((2*10+0)*10+2)*10+3 = 2023 and 1*10+0 = 10. Only the month is checked for
    // range, so the year "0000" passes.
    const int year = ((digits[0] * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3];
    const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
    if (month < 1 || month > 12)
        return std::nullopt;
    return std::chrono::year(year) / std::chrono::month(month);
}

std::string monthText(std::chrono::year_month month)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
    return text;
}

namespace {
std::tm localNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Fills the tm given here, not a buffer shared between calls.
    localtime_r(&now, &tm);
    return tm;
}
} // namespace

std::chrono::year_month currentLocalMonth()
{
    std::tm tm = localNow();
    // tm_year counts from 1900 and tm_mon from 0.
    return std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1));
}

std::string currentLocalDate()
{
    std::tm tm = localNow();
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

std::string currentLocalMinute()
{
    std::tm tm = localNow();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
        tm.tm_hour, tm.tm_min);
    return text;
}

std::string monthCaption(std::string_view yyyymm)
{
    const auto month = parseMonth(yyyymm);
    if (!month)
        return std::string(yyyymm);
    // The month loses its leading zero: "202304" gives "2023年4月".
    return std::to_string(static_cast<int>(month->year())) + "年" + std::to_string(unsigned(month->month())) + "月";
}

} // namespace qorvel
