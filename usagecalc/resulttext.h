// The calculator's results as text. For people, each result is one grid of titles and cell
// texts, which the windows' tables and the command line's tables show alike: the category
// totals with the three percentages, the trend and the switch candidates. For programs,
// the command line writes CSV lines of plain numbers and JSON in fixed shapes. Plain C++.
#pragma once

#include <string>
#include <vector>

#include "usagecalc/breakdown.h"
#include "usagecalc/candidates.h"
#include "usagecalc/closedmonths.h"
#include "shared/core/gridtext.h"
#include "usagecalc/ratio.h"
#include "usagecalc/trend.h"

namespace qorvel::usagecalc {

// How a quantity is written in a grid: as the windows show it ("#,##0"), or as data for
// another program (every digit, no separator; a quantity that need not be whole in its
// shortest exact form).
enum class Numbers { Shown, Data };

// The captions of the three percentages, in the order of Percentages' fields.
inline constexpr const char* kPercentageTitles[3] = {"カットオフ値", "後発医薬品割合", "後発医薬品割合(除外)"};

// The captions of the tier and of what it takes to reach the next one.
inline constexpr const char* kTierTitles[2] = {"後発医薬品使用体制加算", "次の加算までの切替数量"};

// The title of a column over the three months ending with each month: "カットオフ値(3か月)".
std::string threeMonthTitle(const std::string& title);

// The calculator's grid: 区分, 外来, 入院, 合計, one row per category.
TextGrid ratioGrid(const std::vector<RatioRow>& rows, Numbers numbers = Numbers::Shown);

// The three percentages, caption and value, value right-aligned as the labels show it.
TextGrid percentageGrid(const Percentages& labels);

// The tier the totals reach and what it takes to reach the next: 後発医薬品使用体制加算
// "加算2" (or "なし", with why), and the quantity to switch "1,234（加算1まで）" (or "―").
TextGrid tierGrid(const TierStanding& standing);

// The same in one line beside the calculator's buttons: "加算：加算2（加算1まで 1,234 の切替）",
// "加算：なし（カットオフ値が基準未満）", "加算：加算1".
std::string tierLine(const TierStanding& standing);

// What the calculator's "コピー" and "CSV保存" take away, and its command line's CSV: the
// grid's titles and rows, then one caption-value line per percentage.
GridRows ratioLines(const RatioResult& result, Numbers numbers);

// The trend's table: 年月 (with " 確定" after a closed month, kUnsealedMark or kDamagedMark), the three percentages of the month and those of the three months
// ending with it, each with one decimal.
TextGrid trendGrid(const std::vector<TrendMonth>& months, std::string_view decimalSeparator = ".");

// The trend as data: 年月, the month's five totals and three percentages, then those of the
// three months ending with it.
GridRows trendDataLines(const std::vector<TrendMonth>& months);

// The title over the share once a candidate and every one above it are switched.
inline constexpr const char* kShareAfterTitle = "切替後の後発医薬品割合(累計)";

// The candidates' table: YJコード, 薬価基準医薬品コード, 名称, 外来, 入院, 合計, the rise
// of the generic share, the share after switching down to the row, and 次の加算 ("加算2に
// 到達" on the first row whose switch reaches the tier the month misses). As shown, 合計 is the sum of the two whole numbers shown beside it
// (so that a row adds up) and the rise has one decimal; as data, every value as it is.
// The report's page, narrower, leaves the last two out (SwitchPath::Left).
enum class SwitchPath { Shown, Left };
TextGrid candidateGrid(const std::vector<Candidate>& list, Numbers numbers = Numbers::Shown,
    std::string_view decimalSeparator = ".", SwitchPath path = SwitchPath::Shown);

// The line above what the windows' コピー and CSV保存 take away: what it is, the month, the
// pattern explained, and the two conditions as chosen ("外来(院内処方条件)：名称の先頭に
// 下記文字が含まれたRp「処方料」").
GridRow takeAwayHeading(const std::string& what, const RatioInputs& inputs);

// The JSON of each result, one line with its end:
// {"rows":[{"flg":…,"gai":…,"nyu":…,"goukei":…}, ×5],"cutoff":…,"kou":…,"koujyogai":…,
//  "tier":1|2|3|null,"to_next_tier":…|null}
std::string ratioJson(const RatioResult& result);
// The same for the figures a month is shown with: an open month's as ratioJson; a closed
// month's stored figures followed by "closed":true (and "closed_unsealed":true when it was
// closed before seals), and when today's rows differ,
// "today":{"rows":[…],"cutoff":…,"kou":…,"koujyogai":…} and "changed":[…lines…]. A closed
// month whose record is damaged: today's figures followed by "closed_damaged":true, and no
// "closed", which has always meant that the figures are the approved ones.
std::string shownJson(const ShownFigures& shown);
// The month's figures as a table: the grids, and for a closed month its line, and when
// today's rows differ, today's grids and what has changed; for a closed month whose record
// is damaged, today's grids and kDamagedMessage.
std::string shownTable(const ShownFigures& shown);
// A closed month's kept figures beside today's: 区分, then 外来, 入院 and 合計 as kept
// ("(確定時)") and as today's data gives them ("(今日)"); below the five categories, the
// three percentages in the 合計 columns.
TextGrid closedComparisonGrid(const RatioResult& kept, const RatioResult& today);
// What has changed since the closing, one line each under the title 確定後に変わったこと.
TextGrid changedGrid(const std::vector<std::string>& changed);
// The line under which the take-aways of a closed month go: "後発品使用計算ツール　確定済み（… 確定）".
std::string closedTitle(const std::string& what, const ShownFigures& shown);
// {"months":[{"yymm":…,"totals":[×5],"cutoff":…,"kou":…,"koujyogai":…,"totals3m":[×5],
// "cutoff3m":…,"kou3m":…,"koujyogai3m":…[,"closed":true[,"closed_unsealed":true]]
// [,"closed_damaged":true]}, …]}
std::string trendJson(const std::vector<TrendMonth>& months);
// [{"yjcode":…,"yakcode":…,"name":…,"gai":…,"nyu":…,"total":…,"rise":…,"share_after":…,
//   "reaches_tier":1|2|3|null}, …]
std::string candidatesJson(const std::vector<Candidate>& list);

// The title over what could still switch: the brand-name drugs with generics.
inline constexpr const char* kSwitchableTitle = "切替可能な数量";

// The breakdown's table: the group's code (codeText) and name, its five totals (合計 of
// each category), its three percentages (one decimal) and what could still switch; as
// data, every digit. Under the groups, when there are any, the total row "合計"
// (breakdownTotal, its percentages written with decimalSeparator).
TextGrid breakdownGrid(
    const Breakdown& breakdown, Numbers numbers = Numbers::Shown, std::string_view decimalSeparator = ".");

// {"by":"department","month":…,"groups":[{"code":…|null,"name":…,"rows":[…as ratioJson…],
//  "cutoff":…,"kou":…,"koujyogai":…,"switchable":…}, …],"total":{"name":"合計","rows":[…],
//  "cutoff":…,"kou":…,"koujyogai":…,"switchable":…}}, percentages with one decimal; a group
// without a code has code null and its code text as name ("(不明)", "外来（病棟なし）"); the
// total is there even without groups (all 0). A closed month's kept breakdown ends with
// "closed":true; today's breakdown of a closed month whose record is damaged, with
// "closed_damaged":true.
std::string breakdownJson(const Breakdown& breakdown, const std::string& yymm);

} // namespace qorvel::usagecalc
