#include "usagecalc/resultsheets.h"

#include "usagecalc/checktext.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

xlsx::BookSheet ratioSheet(const RatioResult& result, const GridRow& heading)
{
    return {"計算結果", {heading}, {ratioGrid(result.rows), percentageGrid(result.labels)}};
}

xlsx::BookSheet trendSheet(const std::vector<TrendMonth>& months, const GridRow& heading)
{
    return {"推移", {heading}, {trendGrid(months)}};
}

xlsx::BookSheet candidatesSheet(const std::vector<Candidate>& list, const GridRow& heading)
{
    return {"切替候補", {heading}, {candidateGrid(list)}};
}

xlsx::BookSheet checkSheet(const MonthCheck& check, const GridRow& heading)
{
    return {
        "点検", {heading}, {checkGrid(check), faultGrid(check), sliceGrid(check.overview), listGrid(check.overview)}};
}

} // namespace qorvel::usagecalc
