#include "usagecalc/closedmonths.h"

#include "shared/core/format.h"
#include "shared/core/months.h"
#include "shared/core/schema.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

namespace {

void bindRow(db::Statement& s, int position, const RatioRow& row)
{
    s.bindInt(":position", position);
    s.bindText(":flg", row.flg);
    s.bindDouble(":gai", row.gai);
    s.bindDouble(":nyu", row.nyu);
    s.bindDouble(":goukei", row.goukei);
}

// The row whose columns flg, gai, nyu and goukei start at column `first`.
RatioRow readRow(const db::Statement& s, int first)
{
    return {std::string(s.columnText(first)), s.columnDouble(first + 1), s.columnDouble(first + 2),
        s.columnDouble(first + 3)};
}

void store(db::Connection& connection, const ClosedMonth& closed)
{
    const MonthSlice& slice = closed.inputs;
    const MadeWith& made = closed.madeWith;
    const SliceRowCounts& counts = closed.counts;
    db::Statement month(connection,
        "insert into closedmonth values (:yymm, :yymmkbn, :gaimode, :gaitext, :nyumode, :nyutext, :closedat, "
        ":druglist, :editions, :newest, :coefficients, :exclusions, :digest, :fg, :efg, :efn, :en, :eg)");
    slice.bind(month);
    month.bindInt(":gaimode", static_cast<int>(closed.inputs.gaiMode));
    month.bindText(":gaitext", closed.inputs.gaiText);
    month.bindInt(":nyumode", static_cast<int>(closed.inputs.nyuMode));
    month.bindText(":nyutext", closed.inputs.nyuText);
    month.bindText(":closedat", closed.closedAt);
    month.bindText(":druglist", made.drugList);
    month.bindInt(":editions", made.editions);
    month.bindText(":newest", made.newestEdition);
    month.bindInt(":coefficients", made.coefficients);
    month.bindInt(":exclusions", made.exclusions);
    month.bindText(":digest", made.digest);
    month.bindInt(":fg", counts.fg);
    month.bindInt(":efg", counts.efg);
    month.bindInt(":efn", counts.efn);
    month.bindInt(":en", counts.en);
    month.bindInt(":eg", counts.eg);
    month.run();

    db::Statement row(
        connection, "insert into closedrow values (:yymm, :yymmkbn, :position, :flg, :gai, :nyu, :goukei)");
    slice.bind(row);
    for (std::size_t i = 0; i < closed.rows.size(); ++i) {
        bindRow(row, static_cast<int>(i), closed.rows[i]);
        row.run();
        row.reset();
    }

    db::Statement group(connection, "insert into closedgroup values (:yymm, :yymmkbn, :kind, :seq, :code, :name, "
                                    ":position, :flg, :gai, :nyu, :goukei)");
    slice.bind(group);
    for (int kind = 0; kind < 3; ++kind) {
        group.bindInt(":kind", kind);
        const std::vector<ClosedGroup>& groups = closed.groups[kind];
        for (std::size_t seq = 0; seq < groups.size(); ++seq) {
            group.bindInt(":seq", static_cast<std::int64_t>(seq));
            groups[seq].code ? group.bindText(":code", *groups[seq].code) : group.bindNull(group.index(":code"));
            group.bindText(":name", groups[seq].name);
            for (std::size_t i = 0; i < groups[seq].rows.size(); ++i) {
                bindRow(group, static_cast<int>(i), groups[seq].rows[i]);
                group.run();
                group.reset();
            }
        }
    }
}

void readRowsAndGroups(db::Connection& connection, ClosedMonth& closed)
{
    db::Statement rows(connection, "select flg, gai, nyu, goukei from closedrow where yymm = :yymm and yymmkbn = "
                                   ":yymmkbn order by position");
    closed.inputs.bind(rows);
    while (rows.step())
        closed.rows.push_back(readRow(rows, 0));

    db::Statement groups(connection, "select kind, seq, code, name, flg, gai, nyu, goukei from closedgroup where "
                                     "yymm = :yymm and yymmkbn = :yymmkbn order by kind, seq, position");
    closed.inputs.bind(groups);
    std::int64_t lastKind = -1, lastSeq = -1;
    while (groups.step()) {
        const std::int64_t kind = groups.columnInt(0), seq = groups.columnInt(1);
        if (kind < 0 || kind > 2)
            continue;
        std::vector<ClosedGroup>& list = closed.groups[kind];
        if (kind != lastKind || seq != lastSeq) {
            ClosedGroup group;
            if (!groups.isNull(2))
                group.code = std::string(groups.columnText(2));
            group.name = std::string(groups.columnText(3));
            list.push_back(std::move(group));
            lastKind = kind;
            lastSeq = seq;
        }
        list.back().rows.push_back(readRow(groups, 4));
    }
}

// "外来 1,234 → 1,240" when a count has changed.
void addCountChange(std::vector<std::string>& parts, const char* what, std::int64_t before, std::int64_t now)
{
    if (before != now)
        parts.push_back(std::string(what) + " " + groupThousands(static_cast<double>(before)) + " → "
                        + groupThousands(static_cast<double>(now)));
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "、") + part;
    return text;
}

} // namespace

SliceRowCounts countSliceRows(db::Connection& connection, const MonthSlice& slice)
{
    auto count = [&](const char* table) {
        db::Statement s(
            connection, std::string("select count(*) from ") + table + " where yymm = :yymm and yymmkbn = :yymmkbn");
        slice.bind(s);
        return s.step() ? s.columnInt(0) : std::int64_t{0};
    };
    return {count("Fg"), count("EFg"), count("EFn"), count("En"), count("Eg")};
}

bool sameConditions(const RatioInputs& a, const RatioInputs& b)
{
    return a.gaiMode == b.gaiMode && a.gaiText == b.gaiText && a.nyuMode == b.nyuMode && a.nyuText == b.nyuText;
}

CloseOutcome closeMonth(db::Connection& connection, const RatioInputs& inputs, std::string_view closedAt)
{
    if (refuses(inputs))
        return CloseOutcome::Refused;
    if (findClosed(connection, inputs))
        return CloseOutcome::AlreadyClosed;
    ClosedMonth closed;
    closed.inputs = inputs;
    closed.closedAt = std::string(closedAt);
    closed.rows = computeRatio(connection, inputs).rows;
    const std::array<Breakdown, 3> breakdowns = computeBreakdowns(connection, inputs);
    for (const Breakdown& breakdown : breakdowns)
        for (const GroupFigures& figures : breakdown.groups)
            closed.groups[static_cast<int>(breakdown.kind)].push_back({figures.code, figures.name, figures.rows});
    closed.madeWith = readMadeWith(connection);
    closed.counts = countSliceRows(connection, inputs);

    if (!db::hasTable(connection, "closedmonth"))
        db::ensureSchema(connection); // a file made before closed months gets their tables
    db::Transaction transaction(connection);
    if (findClosed(connection, inputs))
        return CloseOutcome::AlreadyClosed; // closed meanwhile by another workstation
    store(connection, closed);
    transaction.commit();
    return CloseOutcome::Closed;
}

bool reopenMonth(db::Connection& connection, const MonthSlice& slice)
{
    if (!db::hasTable(connection, "closedmonth"))
        return false;
    db::Transaction transaction(connection);
    db::Statement month(connection, "delete from closedmonth where yymm = :yymm and yymmkbn = :yymmkbn");
    slice.bind(month);
    month.run();
    if (connection.changes() == 0)
        return false;
    for (const char* table : {"closedrow", "closedgroup"}) {
        db::Statement s(connection, std::string("delete from ") + table + " where yymm = :yymm and yymmkbn = :yymmkbn");
        slice.bind(s);
        s.run();
    }
    transaction.commit();
    return true;
}

std::optional<ClosedMonth> findClosed(db::Connection& connection, const MonthSlice& slice)
{
    if (!db::hasTable(connection, "closedmonth"))
        return std::nullopt;
    db::Statement s(connection, "select gaimode, gaitext, nyumode, nyutext, closedat, druglist, editions, "
                                "newestedition, coefficients, exclusions, digest, fgrows, efgrows, efnrows, enrows, "
                                "egrows from closedmonth where yymm = :yymm and yymmkbn = :yymmkbn");
    slice.bind(s);
    if (!s.step())
        return std::nullopt;
    ClosedMonth closed;
    static_cast<MonthSlice&>(closed.inputs) = slice;
    closed.inputs.gaiMode = static_cast<Match>(s.columnInt(0));
    closed.inputs.gaiText = std::string(s.columnText(1));
    closed.inputs.nyuMode = static_cast<Match>(s.columnInt(2));
    closed.inputs.nyuText = std::string(s.columnText(3));
    closed.closedAt = std::string(s.columnText(4));
    closed.madeWith = {std::string(s.columnText(5)), s.columnInt(6), std::string(s.columnText(7)), s.columnInt(8),
        s.columnInt(9), std::string(s.columnText(10))};
    closed.counts = {s.columnInt(11), s.columnInt(12), s.columnInt(13), s.columnInt(14), s.columnInt(15)};
    readRowsAndGroups(connection, closed);
    return closed;
}

RatioResult closedResult(db::Connection& connection, const ClosedMonth& closed, std::string_view decimalSeparator)
{
    RatioResult result;
    result.rows = closed.rows;
    result.statementText = statementText(closed.inputs.gaiMode, closed.inputs.nyuMode, Method::Fast);
    double totals[5] = {};
    for (std::size_t i = 0; i < 5 && i < closed.rows.size(); ++i)
        totals[i] = closed.rows[i].goukei;
    result.labels = computePercentages(totals, decimalSeparator);
    result.standing = tierStanding(totals, readTierThresholds(connection));
    result.noRows = closed.counts.efg == 0 && closed.counts.efn == 0;
    return result;
}

std::vector<std::string> changesSince(const ClosedMonth& closed, const MadeWith& now, const SliceRowCounts& nowCounts)
{
    std::vector<std::string> lines;
    const MadeWith& then = closed.madeWith;
    if (then.coefficients != now.coefficients || then.exclusions != now.exclusions || then.digest != now.digest)
        lines.push_back("マスタ設定（係数・除外）が変わりました");
    if (then.drugList != now.drugList)
        lines.push_back("Yファイルが変わりました（" + then.drugList + " → " + now.drugList + "）");
    if (then.editions != now.editions || then.newestEdition != now.newestEdition)
        lines.push_back("厚労省リストの版が変わりました（" + std::to_string(then.editions) + "版 最新 "
                        + then.newestEdition + " → " + std::to_string(now.editions) + "版 最新 " + now.newestEdition
                        + "）");
    const SliceRowCounts& before = closed.counts;
    std::vector<std::string> usage, acts;
    addCountChange(usage, "外来", before.efg, nowCounts.efg);
    addCountChange(usage, "入院", before.efn, nowCounts.efn);
    addCountChange(acts, "外来F", before.fg, nowCounts.fg);
    addCountChange(acts, "外来E", before.eg, nowCounts.eg);
    addCountChange(acts, "入院E", before.en, nowCounts.en);
    if (!usage.empty())
        lines.push_back("使用行の数が変わりました（" + joined(usage) + "）");
    if (!acts.empty())
        lines.push_back("診療行為の行の数が変わりました（" + joined(acts) + "）");
    return lines;
}

ShownFigures monthFigures(db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator)
{
    ShownFigures shown;
    RatioResult today = computeRatio(connection, inputs, decimalSeparator);
    std::optional<ClosedMonth> closed = today.refused ? std::nullopt : findClosed(connection, inputs);
    if (!closed || !sameConditions(closed->inputs, inputs)) {
        shown.closedOtherwise = closed.has_value();
        shown.result = std::move(today);
        return shown;
    }
    shown.result = closedResult(connection, *closed, decimalSeparator);
    shown.result.statementText = today.statementText;
    if (today.rows != closed->rows) {
        shown.changed = changesSince(*closed, readMadeWith(connection), countSliceRows(connection, inputs));
        shown.today = std::move(today);
    }
    shown.closed = std::move(closed);
    return shown;
}

Breakdown shownBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator)
{
    const std::optional<ClosedMonth> closed = refuses(inputs) ? std::nullopt : findClosed(connection, inputs);
    if (!closed || !sameConditions(closed->inputs, inputs))
        return computeBreakdown(connection, inputs, kind, decimalSeparator);
    Breakdown breakdown;
    breakdown.kind = kind;
    breakdown.closedAt = closed->closedAt;
    std::vector<GroupFigures> groups;
    for (const ClosedGroup& kept : closed->groups[static_cast<std::size_t>(kind)]) {
        GroupFigures& g = groups.emplace_back();
        g.code = kept.code;
        g.name = kept.name;
        g.rows = kept.rows;
    }
    breakdown.groups = shownGroups(std::move(groups), decimalSeparator);
    return breakdown;
}

std::string sliceCaption(const MonthSlice& slice)
{
    return monthCaption(slice.yymm) + "（" + divisionCaption(slice.yymmkbn) + "）";
}

std::string closedLine(std::string_view closedAt)
{
    return "確定済み（" + std::string(closedAt) + " 確定）";
}

std::string conditionsLine(const RatioInputs& inputs)
{
    const GridRow heading = takeAwayHeading("", inputs);
    return heading[3] + "\n" + heading[4];
}

} // namespace qorvel::usagecalc
