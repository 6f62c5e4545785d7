// The month list of the import and calculator windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The division's texts and captions, with the month slice they belong to.
#include "shared/core/monthslice.h"

namespace qorvel {

// Six months as "yyyymm": the given month, then the five before it (calendar months).
// The windows select the second entry, the previous month.
std::vector<std::string> monthList(std::chrono::year_month current);

// A month text "yyyymm" (six digits, mm 01 to 12) as a month, or none; and back.
std::optional<std::chrono::year_month> parseMonth(std::string_view yyyymm);
std::string monthText(std::chrono::year_month month);

// "2023年10月" for a month text; a text that is no month as it was typed.
std::string monthCaption(std::string_view yyyymm);

// The current local month.
std::chrono::year_month currentLocalMonth();

// The current local date as "yyyymmdd".
std::string currentLocalDate();

// The current local moment as "YYYY-MM-DD HH:MM".
std::string currentLocalMinute();

} // namespace qorvel
