// The month list of the import and calculator windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel {

// Six months as "yyyymm": the given month, then the five before it (calendar months).
// The windows select the second entry, the previous month.
std::vector<std::string> monthList(std::chrono::year_month current);

// A month text "yyyymm" (six digits, mm 01 to 12) as a month, or none; and back.
std::optional<std::chrono::year_month> parseMonth(std::string_view yyyymm);
std::string monthText(std::chrono::year_month month);

// "2023年10月" for a month text; a text that is no month as it was typed.
std::string monthCaption(std::string_view yyyymm);

// The month division as every statement binds it: "0" for the first pattern, "1" otherwise.
inline const char* divisionText(int yymmkbn)
{
    return yymmkbn == 0 ? "0" : "1";
}

// The month division as the windows' radio buttons name it.
inline const char* divisionCaption(int yymmkbn)
{
    return yymmkbn == 0 ? "パターン１" : "パターン２";
}

// The division with what it means, where a heading or a report names it: a month can hold
// two sets of data side by side.
inline const char* divisionExplained(int yymmkbn)
{
    return yymmkbn == 0 ? "パターン１（同じ年月のデータ2組のうち1組目）"
                        : "パターン２（同じ年月のデータ2組のうち2組目）";
}

// The current local month.
std::chrono::year_month currentLocalMonth();

// The current local date as "yyyymmdd".
std::string currentLocalDate();

} // namespace qorvel
