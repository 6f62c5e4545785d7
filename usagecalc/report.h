// The monthly report: a page for the pharmacy committee with the month and division, the
// conditions, the five totals and the three percentages, the trend of the last twelve
// months with data (a chart with its figures), the ten largest switch candidates, the data
// faults of the month and the date of printing. A closed month shows its kept figures
// everywhere, says so, and sets today's beside them when they differ. Plain C++: this is
// what goes on the page, as texts and numbers; reportpaint lays it out and paints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usagecalc/breakdown.h"
#include "usagecalc/candidates.h"
#include "shared/core/db.h"
#include "shared/core/gridtext.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/ratio.h"
#include "usagecalc/trend.h"

namespace qorvel::usagecalc {

// How many switch candidates the page lists.
inline constexpr std::size_t kReportCandidates = 10;
// How many drugs of each data fault the page names at most, largest first, and how many
// lines its faults section has room for.
inline constexpr std::size_t kReportFaultDrugs = 3;
inline constexpr std::size_t kReportFaultLines = 10;

// The page's title and the headings of its sections.
inline constexpr const char* kReportTitle = "後発医薬品使用率 月次報告";
inline constexpr const char* kReportTotalsHeading = "使用量と後発医薬品割合";
inline constexpr const char* kReportTrendHeading = "後発医薬品割合の推移（データのある直近12か月）";
inline constexpr const char* kReportCandidatesHeading = "切替候補（使用量の多い後発品の有る先発品 10品目）";
inline constexpr const char* kReportFaultsHeading = "データの不備";
// How many departments of the lowest generic share the page names, and its heading.
inline constexpr std::size_t kReportLowestGroups = 5;
inline constexpr const char* kReportLowestHeading = "後発医薬品割合の低い診療科（5件）";

// One month of the chart: its three percentages as numbers, in the order of Percentages.
struct ChartMonth {
    std::string yymm;
    double percent[3] = {};

    bool operator==(const ChartMonth&) const = default;
};

// What the figures were made with beyond the month's own rows: the drug list, the
// ministry's editions and the master's settings. A later run that finds other settings may
// give other figures for the same month.
struct MadeWith {
    std::string drugList;          // the date of the newest Y list ("" without one)
    std::int64_t editions = 0;     // ministry editions in the file
    std::string newestEdition;     // the date of the newest
    std::int64_t coefficients = 0; // drugs with a coefficient kept in the master (1 too: a closing compares it)
    std::int64_t exclusions = 0;   // drugs excluded in the master
    std::string digest;            // eight hex digits over every master row
    std::int64_t scaled = 0;       // drugs whose coefficient is other than 1: those it changes (not kept by a closing)

    bool operator==(const MadeWith&) const = default;
};
MadeWith readMadeWith(db::Connection& connection);
// "集計の前提　Yファイル取込日 2024年3月1日　厚労省リスト 3版（最新 20240401）　係数（1以外） 12品目　除外 3品目
// マスタ要約 1a2b3c4d": a drug excluded with its coefficient left at 1 counts once, as excluded.
std::string madeWithLine(const MadeWith& madeWith);

// Said beside the headline figures of a month whose check finds data faults.
inline constexpr const char* kReportFaultMark = "⚠ この月にはデータの不備があります（下欄「データの不備」）";

// A closed month whose kept figures differ from what today's data gives: the heading of
// the two side by side, and the note under the candidates (their drugs and quantities are
// today's; the closing keeps no drugs).
inline constexpr const char* kReportComparisonHeading = "確定時と今日のデータでの数値";
inline constexpr const char* kReportCandidatesClosedNote =
    "確定月：品目と数量は今日のデータ、上昇幅は確定時の合計に対する値です。";
// Said, in place of the closed line, of a closed month whose kept record fails its check.
inline constexpr const char* kReportClosedDamaged = "⚠ 確定時の記録が壊れています。今日のデータでの数値を示しています";

struct ReportPage {
    std::string heading;                 // "対象年月　2023年10月　　区分　パターン１（…）"
    std::string hospital;                // the hospital's name from the settings, or ""
    std::vector<std::string> approvers;  // a stamp box per title, from the settings
    std::string faultMark;               // kReportFaultMark when the check finds faults, else ""
    std::string madeWith;                // madeWithLine
    std::vector<std::string> conditions; // the outpatient condition, then the inpatient one
    TextGrid totals;                     // the calculator's grid of the five categories
    TextGrid percentages;                // the three percentages, caption and value
    std::string tier;                    // tierLine: the incentive tier and what the next one takes
    std::vector<ChartMonth> chart;       // the trend's months, oldest first
    TextGrid trend;                      // the chart's figures: a column per month
    TextGrid candidates;                 // the largest switch candidates
    TextGrid lowestGroups;               // lowestGroupsGrid of the month's departments
    std::vector<std::string> faults;     // reportFaultLines' lines
    std::string printed;                 // "印刷日　2025年1月5日"

    // A closed month: closedLine of its closing ("" when open), or closedDamaged when its
    // kept record fails its check; closedNote is kClosedOtherwiseNote when the month is
    // closed under other conditions than the page's.
    std::string closed;
    bool closedDamaged = false;
    std::string closedNote;
    TextGrid comparison;              // closedComparisonGrid when today's data differs, else empty
    std::vector<std::string> changed; // what has changed since the closing, with comparison
    std::string candidatesNote;       // kReportCandidatesClosedNote with comparison, else ""
};

// The groups of the lowest generic share (kReportLowestGroups of them, lowest first): code,
// name, the share with one decimal, what could still switch.
TextGrid lowestGroupsGrid(const Breakdown& breakdown, std::string_view decimalSeparator = ".");

// The page from the results of one month and its conditions. today is "yyyymmdd";
// decimalSeparator the one the percentage texts were written with. Every percentage on the
// page has one decimal. The hospital, the approvers and what the figures were made with
// are left for the caller (buildReport reads them from the file), as is the breakdown's
// lowest groups (buildReport computes them).
ReportPage reportPage(const RatioInputs& inputs, const RatioResult& ratio, const std::vector<TrendMonth>& trend,
    const std::vector<Candidate>& candidates, const MonthCheck& check, std::string_view today,
    std::string_view decimalSeparator = ".");

// The approvers' titles of the setting: split at commas (ASCII or Japanese), blanks around
// each title dropped, empty titles left out.
std::vector<std::string> approverTitles(std::string_view setting);

// The data faults of a month's check as the page lists them: each fault's summary line
// with its largest drugs under it (code, name, quantities) and how many more there are;
// the check's one line when there are none. Within kReportFaultLines every fault keeps its
// summary line, and the faults naming the most drugs give up one first, the later ones
// before the earlier.
std::vector<std::string> reportFaultLines(const MonthCheck& check);

// Computes the month's results on the connection and makes its page: a month closed under
// the same conditions with its kept figures (totals, trend, lowest departments, and the
// candidates' rises measured against the kept totals) and today's beside them when they
// differ. std::nullopt when the run is refused (an empty condition text, as the calculator
// refuses it). A database error is thrown as db::Error.
std::optional<ReportPage> buildReport(db::Connection& connection, const RatioInputs& inputs, std::string_view today,
    std::string_view decimalSeparator = ".");

} // namespace qorvel::usagecalc
