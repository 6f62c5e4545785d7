// The month slice: the rows of one month and one division. A month can hold two sets of
// data side by side (the first and the second pattern); every month table keys its rows
// by the month text (yymm, "yyyymm") and the division (yymmkbn, "0" or "1").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shared/core/db.h"

namespace qorvel {

// The division as every statement binds it: "0" for the first pattern, "1" otherwise.
inline const char* divisionText(int yymmkbn)
{
    return yymmkbn == 0 ? "0" : "1";
}

// The division as the windows' radio buttons name it.
inline const char* divisionCaption(int yymmkbn)
{
    return yymmkbn == 0 ? "パターン１" : "パターン２";
}

// The division with what it means, where a heading or a report names it.
inline const char* divisionExplained(int yymmkbn)
{
    return yymmkbn == 0 ? "パターン１（同じ年月のデータ2組のうち1組目）"
                        : "パターン２（同じ年月のデータ2組のうち2組目）";
}

struct MonthSlice {
    std::string yymm; // "yyyymm" as typed: bound as it is, not validated
    int yymmkbn = 0;  // 0 for the first pattern, 1 for the second

    // From the command lines' --month and --pattern: pattern 1 is the first, any other the second.
    static MonthSlice fromPattern(std::string yymm, int pattern);
    // From a window: the month box's text and whether the first pattern's button is checked.
    static MonthSlice fromWindow(std::string yymm, bool firstPattern);
    // From the texts of a stored row; none when the division is neither "0" nor "1".
    static std::optional<MonthSlice> fromStored(std::string yymm, std::string_view division);

    const char* division() const { return divisionText(yymmkbn); }
    // The number the command lines' --pattern takes: 1 or 2.
    int pattern() const { return yymmkbn == 0 ? 1 : 2; }

    // Binds :yymm and :yymmkbn, by the binding rule.
    void bind(db::Statement& statement) const;

    bool operator==(const MonthSlice&) const = default;
};

} // namespace qorvel
