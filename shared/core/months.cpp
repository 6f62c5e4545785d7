#include "months.h"

#include <cstdio>
#include <ctime>

namespace qorvel {

std::vector<std::string> monthList(std::chrono::year_month current)
{
    std::vector<std::string> list;
    for (int back = 0; back < 6; ++back) {
        std::chrono::year_month ym = current - std::chrono::months(back);
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
        list.emplace_back(text);
    }
    return list;
}

namespace {
std::tm localNow()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}
} // namespace

std::chrono::year_month currentLocalMonth()
{
    std::tm tm = localNow();
    return std::chrono::year(tm.tm_year + 1900) / std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1));
}

std::string currentLocalDate()
{
    std::tm tm = localNow();
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

} // namespace qorvel
