// Closing a month: the pharmacy committee approves a month's figures, and later changes to
// the drug lists, the master or the month's rows must not move them. A closed month keeps,
// in the database file, its five category rows under the conditions it was closed under,
// its breakdown by department, ward and doctor, the moment it was closed, and what the
// figures were made with, so that a later run can show the approved figures beside today's
// and say what has changed since. Percentages and the tier are always worked out anew from
// the stored totals. Plain C++; the command line and the calculator window both use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "usagecalc/breakdown.h"
#include "usagecalc/ratio.h"
#include "usagecalc/report.h"

namespace qorvel::usagecalc {

// What is said when a month cannot be closed or reopened.
inline constexpr const char* kAlreadyClosedMessage =
    "この月はすでに確定されています。確定し直すには、先に確定を解除してください。";
inline constexpr const char* kNotClosedMessage = "この月は確定されていません。";
// Said beside today's figures of a month closed under other conditions.
inline constexpr const char* kClosedOtherwiseNote =
    "この月は別の条件で確定されています。表示しているのは今日のデータでの数値です。";
// The mark of a closed month in the trend.
inline constexpr const char* kClosedMark = "確定";

// How many rows the month slice holds in each of the tables its figures come from.
struct SliceRowCounts {
    std::int64_t fg = 0;  // outpatient F rows
    std::int64_t efg = 0; // outpatient usage rows
    std::int64_t efn = 0; // inpatient usage rows
    std::int64_t en = 0;  // inpatient act rows
    std::int64_t eg = 0;  // outpatient act rows

    bool operator==(const SliceRowCounts&) const = default;
};
SliceRowCounts countSliceRows(db::Connection& connection, const MonthSlice& slice);

// One group of a closed month's breakdown.
struct ClosedGroup {
    std::optional<std::string> code; // none: "(不明)"
    std::string name;
    std::vector<RatioRow> rows;

    bool operator==(const ClosedGroup&) const = default;
};

// A closed month as the file keeps it.
struct ClosedMonth {
    RatioInputs inputs;   // the month slice and the conditions it was closed under
    std::string closedAt; // "YYYY-MM-DD HH:MM", local time
    std::vector<RatioRow> rows;
    std::array<std::vector<ClosedGroup>, 3> groups; // by GroupKind
    MadeWith madeWith;
    SliceRowCounts counts;
};

// Whether two runs' conditions are the same (the slice aside).
bool sameConditions(const RatioInputs& a, const RatioInputs& b);

enum class CloseOutcome { Closed, AlreadyClosed, Refused };

// Computes the month's figures and breakdowns under inputs and keeps them, with what they
// were made with, in one transaction. closedAt is "YYYY-MM-DD HH:MM". Refused: an empty
// condition text (as the calculator refuses it). A database error is thrown as db::Error.
CloseOutcome closeMonth(db::Connection& connection, const RatioInputs& inputs, std::string_view closedAt);
// Removes what was kept of the month; false when it was not closed.
bool reopenMonth(db::Connection& connection, const MonthSlice& slice);
// What is kept of the month, or none when it is open.
std::optional<ClosedMonth> findClosed(db::Connection& connection, const MonthSlice& slice);

// The closed month's figures as a run gives them: its rows, their percentages, and the tier
// by the thresholds in the file now.
RatioResult closedResult(
    db::Connection& connection, const ClosedMonth& closed, std::string_view decimalSeparator = ".");

// What has changed since the month was closed, one Japanese line each: the master's
// settings, the Y list, the ministry's editions, the slice's row counts.
std::vector<std::string> changesSince(const ClosedMonth& closed, const MadeWith& now, const SliceRowCounts& nowCounts);

// The figures a month is shown with.
struct ShownFigures {
    RatioResult result;                // the stored figures of a month closed under these conditions, else today's
    std::optional<ClosedMonth> closed; // the kept month, when closed under these conditions
    bool closedOtherwise = false;      // closed under other conditions: result is today's
    std::optional<RatioResult> today;  // closed, and today's rows differ from the stored ones
    std::vector<std::string> changed;  // with today: what has changed since the closing
};
ShownFigures monthFigures(
    db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator = ".");

// The breakdown a month is shown with: a month closed under these conditions gives the one it
// kept (closedAt set; names as kept), any other today's (computeBreakdown).
Breakdown shownBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator = ".");

// The month slice as the messages of closing name it: "2024年5月（パターン１）".
std::string sliceCaption(const MonthSlice& slice);
// "確定済み（2024-05-10 14:30 確定）"
std::string closedLine(std::string_view closedAt);
// The conditions in one line, as the confirmation names them: "外来：名称の先頭に…「処方料」　入院：…「持◆」".
std::string conditionsLine(const RatioInputs& inputs);

} // namespace qorvel::usagecalc
