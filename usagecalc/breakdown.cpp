#include "usagecalc/breakdown.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "shared/core/copyformat.h"
#include "usagecalc/groupnames.h"

namespace qorvel::usagecalc {

namespace {

// A side's sums per act group, by the number the copy gives the group: none for a group
// none of whose rows counted, however the groups are numbered.
struct GroupSlice : scan::SliceSums {
    std::vector<std::optional<scan::CategorySums>> byGroup;

    void add(const scan::UsageRow& row) override
    {
        if (row.group >= byGroup.size())
            byGroup.resize(row.group + 1);
        if (!byGroup[row.group])
            byGroup[row.group].emplace();
        byGroup[row.group]->add(row);
    }
    void merge(const SliceSums& other) override
    {
        const auto& theirs = static_cast<const GroupSlice&>(other).byGroup;
        if (theirs.size() > byGroup.size())
            byGroup.resize(theirs.size());
        for (std::size_t g = 0; g < theirs.size(); ++g)
            if (theirs[g]) {
                if (!byGroup[g])
                    byGroup[g].emplace();
                byGroup[g]->merge(*theirs[g]);
            }
    }
};

// The code of a kind in an act group: its field, none when the row had no act row or the
// act row lacks it (NULL or empty: an outpatient act has no ward).
std::optional<std::string> codeOf(const usagecopy::ActGroup& group, GroupKind kind)
{
    const std::optional<std::string>& code = kind == GroupKind::Department ? group.department
                                             : kind == GroupKind::Ward     ? group.ward
                                                                           : group.doctor;
    return code && !code->empty() ? code : std::nullopt;
}

// Whole numbers that add up to a whole: each value rounded down or up, the ones with the
// largest fractions up (the first of equal ones first), as many as the whole takes. None
// when a value or the whole is no finite number, or the whole cannot be reached so.
std::optional<std::vector<double>> apportioned(const std::vector<double>& values, double whole)
{
    constexpr double kLargest = 4503599627370496.0; // 2^52: every double above is whole
    if (!(std::fabs(whole) < kLargest))
        return std::nullopt;
    std::vector<double> floors;
    double sum = 0;
    for (double v : values) {
        if (!(std::fabs(v) < kLargest))
            return std::nullopt;
        floors.push_back(std::floor(v));
        sum += floors.back();
    }
    const double up = whole - sum;
    if (up < 0 || up > static_cast<double>(values.size()))
        return std::nullopt;
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return values[a] - floors[a] > values[b] - floors[b]; });
    for (std::size_t i = 0; i < static_cast<std::size_t>(up); ++i)
        floors[order[i]] += 1;
    return floors;
}

// The groups' totals as whole numbers, as the month's are, that add up to the month's: per
// side and category, the month's total is the groups' exact sums merged, rounded as the
// calculator rounds it, and is shared out among the groups by their exact sums
// (apportioned). Where it cannot be (an infinite total), each group's is rounded alone.
void wholeTotals(std::vector<GroupFigures>& groups)
{
    for (GroupFigures& g : groups)
        g.rows = totalRows(g.gai, g.nyu);
    for (int c = 0; c < 5; ++c)
        for (bool outpatient : {true, false}) {
            ExactSum month;
            std::vector<double> exact;
            for (const GroupFigures& g : groups) {
                const ExactSum sum = (outpatient ? g.gai : g.nyu).category(c);
                month.merge(sum);
                exact.push_back(sum.value());
            }
            const std::optional<std::vector<double>> whole = apportioned(exact, scan::engineRound(month.value()));
            if (!whole)
                continue;
            for (std::size_t i = 0; i < groups.size(); ++i)
                (outpatient ? groups[i].rows[c].gai : groups[i].rows[c].nyu) = (*whole)[i];
        }
    for (GroupFigures& g : groups)
        for (RatioRow& row : g.rows)
            row.goukei = scan::engineValue(row.gai + row.nyu);
}

// The percentages as the breakdown shows them: always with one decimal.
Percentages shownPercentages(const double (&totals)[5], std::string_view decimalSeparator)
{
    Percentages labels = computePercentages(totals, decimalSeparator);
    for (std::string* label : {&labels.cutoff, &labels.kou, &labels.koujyogai})
        *label = withOneDecimal(*label, decimalSeparator);
    return labels;
}

// Percentages and what could switch from a group's totals.
void measure(GroupFigures& figures, std::string_view decimalSeparator)
{
    double totals[5];
    for (int c = 0; c < 5; ++c)
        totals[c] = figures.rows[c].goukei;
    figures.labels = shownPercentages(totals, decimalSeparator);
    figures.switchable = scan::engineValue(totals[1] - totals[2]);
}

// T3 / T2 of a group, for comparing shares; none when T2 is 0.
std::optional<long double> shareOf(const GroupFigures& g)
{
    const long double t2 = g.rows[1].goukei, t3 = g.rows[2].goukei;
    if (t2 == 0 || !std::isfinite(static_cast<double>(t2)) || !std::isfinite(static_cast<double>(t3)))
        return std::nullopt;
    return t3 / t2;
}

// The month read once: each side's sums per act group, whatever kind they are then
// gathered by.
scan::ScannedMonth scanGroups(db::Connection& connection, const RatioInputs& inputs)
{
    const scan::DrugClasses classes(connection);
    return std::move(scan::scanMonths(connection, classes, inputs, {inputs.yymm}, [] {
        return std::make_unique<GroupSlice>();
    }).front());
}

// The breakdown by one kind of the groups of a scanned month.
std::vector<GroupFigures> groupsOf(const scan::ScannedMonth& month, GroupKind kind,
    const std::map<std::string, std::string>& names, std::string_view decimalSeparator)
{
    // The sides' act groups merged by the kind's code: several groups (a department's
    // wards and doctors) share one. Only groups with a counted row are listed (see the
    // header): an act without usage rows, or whose rows count in no category, lists none.
    // By ward, the outpatient rows without one are kept apart from the inpatient ones.
    std::map<std::pair<std::optional<std::string>, bool>, GroupFigures> byCode;
    for (int side = 0; side < 2; ++side) {
        const auto& sums = static_cast<const GroupSlice&>(*month.side[side]).byGroup;
        for (std::size_t g = 0; g < sums.size(); ++g) {
            if (!sums[g])
                continue;
            const std::optional<usagecopy::ActGroup> group = usagecopy::unpackGroup(month.groups[side].at(g));
            const std::optional<std::string> code = group ? codeOf(*group, kind) : std::nullopt;
            const bool outpatient = side == static_cast<int>(scan::Side::Outpatient);
            GroupFigures& figures = byCode[{code, kind == GroupKind::Ward && !code && outpatient}];
            figures.code = code;
            (outpatient ? figures.gai : figures.nyu).merge(*sums[g]);
        }
    }
    std::vector<GroupFigures> groups;
    for (auto& [key, figures] : byCode) {
        if (figures.code)
            if (auto name = names.find(*figures.code); name != names.end())
                figures.name = name->second;
        groups.push_back(std::move(figures));
    }
    wholeTotals(groups);
    return shownGroups(std::move(groups), decimalSeparator);
}

} // namespace

const GroupKindWords& wordsOf(GroupKind kind)
{
    return kGroupKinds[static_cast<std::size_t>(kind)];
}

std::optional<GroupKind> groupKindOf(std::string_view option)
{
    for (const GroupKindWords& words : kGroupKinds)
        if (option == words.option)
            return words.kind;
    return std::nullopt;
}

Breakdown computeBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator)
{
    return computeBreakdowns(connection, inputs, decimalSeparator, {kind})[static_cast<std::size_t>(kind)];
}

std::array<Breakdown, 3> computeBreakdowns(db::Connection& connection, const RatioInputs& inputs,
    std::string_view decimalSeparator, std::initializer_list<GroupKind> kinds)
{
    std::array<Breakdown, 3> breakdowns;
    for (const GroupKindWords& words : kGroupKinds)
        breakdowns[static_cast<std::size_t>(words.kind)].kind = words.kind;
    if (refuses(inputs)) {
        for (Breakdown& b : breakdowns)
            b.refused = true;
        return breakdowns;
    }
    const scan::ScannedMonth month = scanGroups(connection, inputs);
    const bool noRows = !sliceHasUsageRows(connection, inputs);
    for (GroupKind kind : kinds) {
        Breakdown& b = breakdowns[static_cast<std::size_t>(kind)];
        b.groups = groupsOf(month, kind, namesByCode(connection, kind), decimalSeparator);
        b.noRows = noRows;
    }
    return breakdowns;
}

std::vector<GroupFigures> shownGroups(std::vector<GroupFigures> groups, std::string_view decimalSeparator)
{
    for (GroupFigures& figures : groups)
        measure(figures, decimalSeparator);
    // In the order given among equals.
    std::stable_sort(groups.begin(), groups.end(),
        [](const GroupFigures& a, const GroupFigures& b) { return a.switchable > b.switchable; });
    return groups;
}

std::string codeText(const GroupFigures& group, GroupKind kind)
{
    if (group.code)
        return *group.code;
    const bool outpatientOnly = std::all_of(group.rows.begin(), group.rows.end(), [](const RatioRow& r) {
        return r.nyu == 0;
    }) && std::any_of(group.rows.begin(), group.rows.end(), [](const RatioRow& r) { return r.gai != 0; });
    return kind == GroupKind::Ward && outpatientOnly ? kOutpatientWithoutWard : kUnknownGroup;
}

GroupFigures breakdownTotal(const Breakdown& breakdown, std::string_view decimalSeparator)
{
    GroupFigures total;
    total.rows = totalRows({}, {});
    for (const GroupFigures& g : breakdown.groups)
        for (std::size_t c = 0; c < total.rows.size() && c < g.rows.size(); ++c) {
            total.rows[c].gai = scan::engineValue(total.rows[c].gai + g.rows[c].gai);
            total.rows[c].nyu = scan::engineValue(total.rows[c].nyu + g.rows[c].nyu);
            total.rows[c].goukei = scan::engineValue(total.rows[c].goukei + g.rows[c].goukei);
        }
    measure(total, decimalSeparator);
    return total;
}

std::vector<const GroupFigures*> lowestShares(const Breakdown& breakdown, std::size_t count)
{
    std::vector<std::pair<long double, const GroupFigures*>> shares;
    for (const GroupFigures& g : breakdown.groups)
        if (const std::optional<long double> share = shareOf(g))
            shares.emplace_back(*share, &g);
    std::stable_sort(shares.begin(), shares.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const GroupFigures*> lowest;
    for (std::size_t i = 0; i < shares.size() && i < count; ++i)
        lowest.push_back(shares[i].second);
    return lowest;
}

} // namespace qorvel::usagecalc
