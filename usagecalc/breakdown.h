// The month's figures by clinical department, ward or doctor: where the generic share is
// lost. Each usage row belongs to the act E row the derivation used for it, and so to that
// row's department (snk), ward (byotocode) and doctor (drcode); a row without one, or
// whose act row lacks the code (NULL or empty), goes under "(不明)". By ward, the outpatient
// rows without one are a group of their own, "外来（病棟なし）": an outpatient act has no
// ward by nature, which is no fault of the data. Per group: the five totals, the three
// percentages and the quantity that could still switch (brand-name drugs with generics),
// from the same rows and the same exact sums as the month's figures. The groups listed are
// those with at least one counted row: a usage row of the month that the conditions keep
// and that counts in a category (as the month's figures count it). A group whose rows all
// count in no category, or whose acts have no usage row, is not listed, whatever the order
// of the acts; today's breakdown and the one a closing keeps alike. Plain C++.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "usagecalc/ratio.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {

enum class GroupKind { Department = 0, Ward = 1, Doctor = 2 };

// What each kind is called: on the command line (--by), in the windows and the file's
// names ("診療科", "病棟", "医師").
struct GroupKindWords {
    GroupKind kind;
    const char* option;
    const char* caption;
};
inline constexpr std::array<GroupKindWords, 3> kGroupKinds = {{
    {GroupKind::Department, "department", "診療科"},
    {GroupKind::Ward, "ward", "病棟"},
    {GroupKind::Doctor, "doctor", "医師"},
}};
const GroupKindWords& wordsOf(GroupKind kind);
std::optional<GroupKind> groupKindOf(std::string_view option);

// The group of the usage rows without an act row or without the code.
inline constexpr const char* kUnknownGroup = "(不明)";
// By ward, the group of the outpatient rows without one.
inline constexpr const char* kOutpatientWithoutWard = "外来（病棟なし）";
// What the total row under the groups is called.
inline constexpr const char* kBreakdownTotal = "合計";

// One group's figures.
struct GroupFigures {
    std::optional<std::string> code; // none: "(不明)" (or, by ward, "外来（病棟なし）")
    std::string name;                // from the names kept in the file; "" when it has none
    // The five totals, each side a whole number as the calculator's: the groups' add up to the
    // month's, each within one of its exact sum (the month's rounding shared out by the
    // largest fractions, never by the order of rows).
    std::vector<RatioRow> rows;
    Percentages labels;          // each with one decimal: "67.0%"
    double switchable = 0;       // brand-name drugs with generics: T2 − T3 of the rows
    scan::CategorySums gai, nyu; // the exact sums the rows are rounded from
};

// A group's code as shown: the code, or for a group without one "(不明)"; by ward, the one
// of the outpatient rows "外来（病棟なし）". Which of the two groups without a ward a group is,
// is read from its totals (a closed month keeps no more): the outpatient one has outpatient
// quantities and no inpatient ones.
std::string codeText(const GroupFigures& group, GroupKind kind);

struct Breakdown {
    bool refused = false; // an empty condition text
    bool noRows = false;  // the slice holds no usage row
    // The closed month's kept breakdown ("YYYY-MM-DD HH:MM" of its closing), or none: today's.
    std::optional<std::string> closedAt;
    // The month is closed, but what was kept of it is damaged: the groups are today's.
    bool closedDamaged = false;
    GroupKind kind = GroupKind::Department;
    std::vector<GroupFigures> groups; // by switchable quantity descending, then by code ("(不明)" first)
};

// The breakdown of inputs' month under its conditions. A database error is thrown as
// db::Error.
Breakdown computeBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator = ".");

// Groups with their totals as they are shown, given their percentages (one decimal) and
// switchable quantity and sorted by it (those equal in the order given).
std::vector<GroupFigures> shownGroups(std::vector<GroupFigures> groups, std::string_view decimalSeparator = ".");

// The breakdowns by the kinds given (in the array's place of each kind; all three by
// default) from one reading of the month: closing a month keeps all three.
std::array<Breakdown, 3> computeBreakdowns(db::Connection& connection, const RatioInputs& inputs,
    std::string_view decimalSeparator = ".",
    std::initializer_list<GroupKind> kinds = {GroupKind::Department, GroupKind::Ward, GroupKind::Doctor});

// The month's figures as the groups add up to them, for the total row under them: each
// total the sum of the groups' (the month's, which the groups' are shared out of), the
// percentages of those sums with one decimal, and what could switch. Code and name empty.
GroupFigures breakdownTotal(const Breakdown& breakdown, std::string_view decimalSeparator = ".");

// The groups of the lowest generic share (後発医薬品割合), lowest first, at most `count`;
// groups whose share cannot be computed (no drug with generics) are left out.
std::vector<const GroupFigures*> lowestShares(const Breakdown& breakdown, std::size_t count);

} // namespace qorvel::usagecalc
