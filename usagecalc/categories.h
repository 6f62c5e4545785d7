// The five categories of the totals, in row order: what a drug must be, by its row of
// the ministry edition in force (alias ky), to count in each. The reference statement
// writes them as its branches' lines, the drug classes as their counts.
#pragma once

#include <array>

namespace qorvel::usagecalc {

struct Category {
    const char* label;
    std::array<const char*, 2> conditions; // on ky, all to hold; null where there are fewer
};

inline constexpr std::array<Category, 5> kCategories = {{
    {"全医薬品", {}},
    {"後発品の有る先発品＆後発品", {"ky.flg in ('2','3')"}},
    {"後発品", {"ky.flg in ('3')"}},
    {"(除外)後発品の有る先発品＆後発品", {"ky.flg in ('2','3')", "ky.bikou4 = '1'"}},
    {"(除外)後発品", {"ky.flg in ('3')", "ky.bikou4 = '1'"}},
}};

// The category labels, in row order.
inline constexpr std::array<const char*, 5> kCategoryLabels = {
    kCategories[0].label, kCategories[1].label, kCategories[2].label, kCategories[3].label, kCategories[4].label};

} // namespace qorvel::usagecalc
