/*
 * Builds month slices from command line, window and stored values, and binds them to statements;
 * only fromStored can refuse its input.
 */
#include "shared/core/monthslice.h"

#include <utility>

namespace qorvel {

MonthSlice MonthSlice::fromPattern(std::string yymm, int pattern)
{
    return {std::move(yymm), pattern == 1 ? 0 : 1};
}

MonthSlice MonthSlice::fromWindow(std::string yymm, bool firstPattern)
{
    return {std::move(yymm), firstPattern ? 0 : 1};
}

std::optional<MonthSlice> MonthSlice::fromStored(std::string yymm, std::string_view division)
{
    // Compared as whole texts, so "01" or an empty text gives none instead of a default division.
    if (division != "0" && division != "1")
        return std::nullopt;
    return MonthSlice{std::move(yymm), division == "1" ? 1 : 0};
}

void MonthSlice::bind(db::Statement& statement) const
{
    statement.bindText(":yymm", yymm);
    statement.bindText(":yymmkbn", division());
}

} // namespace qorvel
