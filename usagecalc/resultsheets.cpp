/*
 * Turns each computed result into one workbook sheet: its figures become text grids, and
 * resultSheet joins them to the tab name for that kind of result and to the heading, split into
 * one line per text. The ratio, candidate and breakdown grids are requested without a Numbers
 * argument, so their quantities take the shown form, with separators.
 */
#include "usagecalc/resultsheets.h"

#include "usagecalc/checktext.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

namespace {

// The heading one text a line, so that each reads whole in the first column: what it is
// (bold), the month, the pattern and the two conditions.
GridRows headingLines(const GridRow& heading)
{
    GridRows lines;
    for (const std::string& text : heading)
        lines.push_back({text});
    return lines;
}

} // namespace

xlsx::BookSheet resultSheet(Result result, const GridRow& heading, std::vector<TextGrid> tables)
{
    // Indexed by the value of Result, so the order must follow the enum: Result::Check is 3 and
    // takes 点検.
    static const char* const names[] = {"計算結果", "推移", "切替候補", "点検", "内訳", "確定と今日"};
    return {names[static_cast<int>(result)], headingLines(heading), std::move(tables)};
}

xlsx::BookSheet ratioSheet(const RatioResult& result, const GridRow& heading)
{
    return resultSheet(
        Result::Ratio, heading, {ratioGrid(result.rows), percentageGrid(result.labels), tierGrid(result.standing)});
}

xlsx::BookSheet trendSheet(const std::vector<TrendMonth>& months, const GridRow& heading)
{
    return resultSheet(Result::Trend, heading, {trendGrid(months)});
}

xlsx::BookSheet candidatesSheet(const std::vector<Candidate>& list, const GridRow& heading)
{
    return resultSheet(Result::Candidates, heading, {candidateGrid(list)});
}

xlsx::BookSheet checkSheet(const MonthCheck& check, const GridRow& heading)
{
    return resultSheet(Result::Check, heading,
        {checkGrid(check), faultGrid(check), sliceGrid(check.overview), listGrid(check.overview)});
}

xlsx::BookSheet breakdownSheet(const Breakdown& breakdown, const GridRow& heading)
{
    return resultSheet(Result::Breakdown, heading, {breakdownGrid(breakdown)});
}

std::string breakdownTitle(GroupKind kind)
{
    // The first operand is made a std::string because two character pointers cannot be added.
    return std::string(kBreakdownTitle) + "（" + wordsOf(kind).caption + "別）";
}

} // namespace qorvel::usagecalc
