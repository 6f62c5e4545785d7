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

xlsx::BookSheet ratioSheet(const RatioResult& result, const GridRow& heading)
{
    return {"計算結果", headingLines(heading),
        {ratioGrid(result.rows), percentageGrid(result.labels), tierGrid(result.standing)}};
}

xlsx::BookSheet trendSheet(const std::vector<TrendMonth>& months, const GridRow& heading)
{
    return {"推移", headingLines(heading), {trendGrid(months)}};
}

xlsx::BookSheet candidatesSheet(const std::vector<Candidate>& list, const GridRow& heading)
{
    return {"切替候補", headingLines(heading), {candidateGrid(list)}};
}

xlsx::BookSheet checkSheet(const MonthCheck& check, const GridRow& heading)
{
    return {"点検", headingLines(heading),
        {checkGrid(check), faultGrid(check), sliceGrid(check.overview), listGrid(check.overview)}};
}

} // namespace qorvel::usagecalc
