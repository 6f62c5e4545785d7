// The check of a month as text: its grids, which the check view and the command line show
// alike, the short lines the monthly report prints, and the JSON of the command line.
// Plain C++.
#pragma once

#include <string>
#include <vector>

#include "shared/core/gridtext.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

// What the Counted line's quantity is, said beside it in the grid, and at length.
inline constexpr const char* kCountedNote = "「全医薬品」の合計（係数・重複込み）";
inline constexpr const char* kCountedNoteLong =
    "集計対象の数量は「全医薬品」の合計と同じ：係数を掛け、外来の行は受診の条件に合う行為の行の数だけ重ねて数える。"
    "ほかの行の数量は使用量テーブルの数量（係数なし）。";
// Said beside the lines of F rows without usage rows.
inline constexpr const char* kUnderivedNote = "使用行の外：F行の数（数量は回数を掛ける前）";
inline constexpr const char* kNoFaultText = "データの不備はありません";

// The lines: 理由, 種類 (集計, 選択 or データの不備), rows and quantities per side, 備考; the
// counted rows whose act row is gone under the Counted line when there are any; then the
// rows of the whole month, which the lines add up to; then the F rows that gave no usage
// rows, by why.
TextGrid checkGrid(const MonthCheck& check, Numbers numbers = Numbers::Shown);

// The drugs of the data faults, fault by fault, each largest first: 不備, YJコード,
// 薬価基準医薬品コード, 名称, 外来, 入院, 合計.
TextGrid faultGrid(const MonthCheck& check, Numbers numbers = Numbers::Shown);

// One line per incomplete side (incompleteSideText), then one per data fault
// ("最新のYファイルにないコード: 2品目 15行 数量 1,234"), or the one line kNoFaultText.
std::vector<std::string> faultSummary(const MonthCheck& check);

// The overview: the month slices with their rows per table (named by the files the rows came
// from; the JSON keeps the table names) and a remark where a month or
// division cannot be one the windows choose, or where the usage rows are missing; the
// editions of the two lists with their rows, the Y list the totals use marked.
TextGrid sliceGrid(const DatabaseOverview& overview, Numbers numbers = Numbers::Shown);
TextGrid listGrid(const DatabaseOverview& overview, Numbers numbers = Numbers::Shown);

// Everything as lines for a copy or a CSV file: the four grids, a blank line between them.
GridRows checkLines(const MonthCheck& check, Numbers numbers);

// {"month":…,"pattern":1|2,"all_rows":{"gai":N,"nyu":N},
//  "lines":[{"reason":…,"counted":…,"fault":…,"gai_rows":N,"nyu_rows":N,"gai":Q,"nyu":Q},…],
//  "underived":[{"reason":…,"fault":…,"gai_rows":N,"nyu_rows":N,"gai":Q,"nyu":Q},…],
//  "counted_note":…,"has_fault":…,"incomplete_sides":["inpatient",…],"incomplete_reasons":[…],
//  "faults":[{"reason":…,"counted":…,"gai_rows":…,"nyu_rows":…,"gai":…,"nyu":…,
//             "drugs":[{"yjcode":…,"yakcode":…,"name":…,"gai":…,"nyu":…,"total":…},…]},…],
//  "overview":{"slices":[{"yymm":…,"yymmkbn":…,"month_ok":…,"rows":{"En":N,…}},…],
//              "ministry":[{"ymd":…,"rows":N},…],"drug_lists":[{"ymd":…,"rows":N,"used":…},…]}}
std::string checkJson(const MonthCheck& check);

} // namespace qorvel::usagecalc
