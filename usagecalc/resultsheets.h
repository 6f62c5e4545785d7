// The calculator's results as workbook sheets: the same grids the windows and the command
// line show, under the heading their take-aways carry, for a spreadsheet.
#pragma once

#include <vector>

#include "shared/xlsx/resultbook.h"
#include "usagecalc/breakdown.h"
#include "usagecalc/candidates.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/ratio.h"
#include "usagecalc/trend.h"

namespace qorvel::usagecalc {

// What each result is, as its window's title and its take-away's heading name it.
inline constexpr const char* kRatioTitle = "後発品使用計算ツール";
inline constexpr const char* kTrendTitle = "後発品使用率の推移";
inline constexpr const char* kCandidatesTitle = "切替候補";
inline constexpr const char* kCheckTitle = "集計から外れた使用行の点検";
inline constexpr const char* kBreakdownTitle = "内訳";
inline constexpr const char* kClosedComparisonTitle = "確定時と今日の数値";

// Which result a sheet holds.
enum class Result { Ratio, Trend, Candidates, Check, Breakdown, ClosedComparison };

// A sheet of the tables a view shows, its tab named as the view (計算結果, 推移, 切替候補,
// 点検, 内訳, 確定と今日), under heading (takeAwayHeading's line).
xlsx::BookSheet resultSheet(Result result, const GridRow& heading, std::vector<TextGrid> tables);

// The sheets of results as computed.
xlsx::BookSheet ratioSheet(const RatioResult& result, const GridRow& heading);
xlsx::BookSheet trendSheet(const std::vector<TrendMonth>& months, const GridRow& heading);
xlsx::BookSheet candidatesSheet(const std::vector<Candidate>& list, const GridRow& heading);
xlsx::BookSheet checkSheet(const MonthCheck& check, const GridRow& heading);
xlsx::BookSheet breakdownSheet(const Breakdown& breakdown, const GridRow& heading);

// What the breakdown's take-away heading names: "内訳（診療科別）".
std::string breakdownTitle(GroupKind kind);

} // namespace qorvel::usagecalc
