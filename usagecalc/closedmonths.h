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
#include "usagecalc/monthcheck.h"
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
// The marks in the trend of a closed month whose record is damaged (counted with today's
// totals) and of one closed before seals were kept.
inline constexpr const char* kDamagedMark = "確定記録破損";
inline constexpr const char* kUnsealedMark = "確定（封印なし）";
// Said in place of a closed month's figures when what was kept of it has changed since
// the closing or cannot be read: the figures shown are today's.
inline constexpr const char* kDamagedMessage =
    "確定時の記録が壊れています（確定後に書き換えられたか、欠けています）。表示しているのは今日のデータでの数値です。";
// The same in a few words, where a line or a caption says it.
inline constexpr const char* kDamagedShort = "確定時の記録が壊れています（今日のデータでの数値）";
// Said beside the kept figures of a month closed before seals were kept.
inline constexpr const char* kUnsealedNote =
    "確定時の記録に封印がありません（封印を始める前の確定のため、書き換えられていないことは確かめられません）。";
// Said under 確定後に変わったこと when today's figures differ and nothing kept says why.
inline constexpr const char* kUnknownChangeLine = "変わったデータを特定できませんでした";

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

// What a month's rows were as the closing read them: per part of its usage copy (act
// rows, outpatient and inpatient usage rows), usagecopy::copyDigests.
using UsageDigests = std::array<std::uint64_t, 3>;

// How far what is kept of a closed month can be trusted.
enum class Seal {
    Whole,   // as the closing kept it: it matches its seal
    Missing, // closed before seals were kept; whole in form, but not proven unchanged
    Damaged, // changed since the closing, or not readable as kept: no approved figures
};

// A closed month as the file keeps it.
struct ClosedMonth {
    RatioInputs inputs;   // the month slice and the conditions it was closed under
    std::string closedAt; // "YYYY-MM-DD HH:MM", local time
    std::vector<RatioRow> rows;
    std::array<std::vector<ClosedGroup>, 3> groups; // by GroupKind
    MadeWith madeWith;
    SliceRowCounts counts;
    std::optional<UsageDigests> usage; // none for a month closed before seals
    Seal seal = Seal::Whole;           // as found when read

    // Its figures are not the approved ones: show today's, and say so.
    bool damaged() const { return seal == Seal::Damaged; }
};

// The seal of what is kept of a closed month: sixteen hex digits over all of it.
std::string sealOf(const ClosedMonth& closed);

// Whether two runs' conditions are the same (the slice aside).
bool sameConditions(const RatioInputs& a, const RatioInputs& b);

// Unfit: the month has no usage row, or a side of it is incomplete (unfitForClosing says
// why); zeros or one side's figures are never approved.
enum class CloseOutcome { Closed, AlreadyClosed, Refused, Unfit };

// Why the month cannot be closed, in words ("" when it can): it has no usage row, or it
// has incomplete sides (a line each).
std::string unfitForClosing(db::Connection& connection, const MonthSlice& slice);

// Computes the month's figures and breakdowns under inputs and keeps them, with what they
// were made with, in one transaction. closedAt is "YYYY-MM-DD HH:MM". Refused: an empty
// condition text (as the calculator refuses it). A database error is thrown as db::Error.
CloseOutcome closeMonth(db::Connection& connection, const RatioInputs& inputs, std::string_view closedAt);
// Removes what was kept of the month; false when it was not closed.
bool reopenMonth(db::Connection& connection, const MonthSlice& slice);
// What is kept of the month, or none when it is open; its seal says whether it is as the
// closing kept it (a damaged record's figures and groups are as read, not to be shown).
std::optional<ClosedMonth> findClosed(db::Connection& connection, const MonthSlice& slice);

// The closed month's figures as a run gives them: its rows, their percentages, and the tier
// by the thresholds in the file now.
RatioResult closedResult(
    db::Connection& connection, const ClosedMonth& closed, std::string_view decimalSeparator = ".");

// What has changed since the month was closed, one Japanese line each: the master's
// settings, the Y list, the ministry's editions, the slice's row counts, and the rows
// themselves where their counts are the same (by the digests kept at the closing, when it
// kept them).
std::vector<std::string> changesSince(
    const ClosedMonth& closed, const MadeWith& now, const SliceRowCounts& nowCounts, const UsageDigests& nowUsage);

// The figures a month is shown with.
struct ShownFigures {
    RatioResult result;                 // the stored figures of a month closed under these conditions, else today's
    std::optional<ClosedMonth> closed;  // the kept month, when closed under these conditions and whole in form
    std::optional<ClosedMonth> damaged; // closed, but what was kept is damaged: result is today's
    bool closedOtherwise = false;       // closed under other conditions: result is today's
    std::optional<RatioResult> today;   // closed, and today's rows differ from the stored ones
    std::vector<std::string> changed;   // with today: what has changed since the closing (never empty)
    std::vector<IncompleteSide> incomplete; // of today's rows: the figures are not the month's
};
ShownFigures monthFigures(
    db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator = ".");

// The breakdown a month is shown with: a month closed under these conditions gives the one it
// kept (closedAt set; names as kept), any other today's (computeBreakdown); a closed month
// whose record is damaged gives today's, marked closedDamaged.
Breakdown shownBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator = ".");

// The month slice as the messages of closing name it: "2024年5月（パターン１）".
std::string sliceCaption(const MonthSlice& slice);
// "確定済み（2024-05-10 14:30 確定）"
std::string closedLine(std::string_view closedAt);
// What is said of a closed month whose kept figures are shown: closedLine, and for a month
// closed before seals, kUnsealedNote on a line of its own.
std::string closedLines(const ClosedMonth& closed);
// The conditions in one line, as the confirmation names them: "外来：名称の先頭に…「処方料」　入院：…「持◆」".
std::string conditionsLine(const RatioInputs& inputs);

} // namespace qorvel::usagecalc
