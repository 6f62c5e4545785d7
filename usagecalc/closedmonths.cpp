/*
 * Keeps a month's calculated figures as a closed record in the database, and shows that record in
 * place of a fresh calculation for as long as the month stays closed. closeMonth computes the rows
 * and breakdowns, gathers the settings, row counts and digests they came from, and stores them
 * with a hash over the whole record. findClosed reads the record back, checks its form, recomputes
 * the hash and marks the result whole, unsealed or damaged. monthFigures and shownBreakdown then
 * choose between kept and fresh figures by that mark and by whether the conditions asked for are
 * the kept ones. reopenMonth deletes the record, after which the month can be closed again.
 */
#include "usagecalc/closedmonths.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "shared/core/format.h"
#include "shared/core/months.h"
#include "shared/core/schema.h"
#include "shared/core/texttable.h"
#include "usagecalc/resulttext.h"
#include "usagecalc/usagescan.h"

namespace qorvel::usagecalc {

namespace {

// Shared by the inserts into closedrow and closedgroup, so both statements must use these
// parameter names. The month, and for a group its kind, seq, code and name, are bound by the
// caller.
void bindRow(db::Statement& s, int position, const RatioRow& row)
{
    s.bindInt(":position", position);
    s.bindText(":flg", row.flg);
    s.bindDouble(":gai", row.gai);
    s.bindDouble(":nyu", row.nyu);
    s.bindDouble(":goukei", row.goukei);
}

using Type = db::Statement::Type;

// Integer counts as well as Real, since a whole quantity may come back in either form. A text or
// null does not, even where reading it as a number would give some value.
bool isNumber(const db::Statement& s, int column)
{
    return s.columnType(column) == Type::Real || s.columnType(column) == Type::Integer;
}

// The row whose columns flg, gai, nyu and goukei start at column `first`; `whole` turns
// false when one of them is not what a kept row holds (a text, three numbers).
RatioRow readRow(const db::Statement& s, int first, bool& whole)
{
    // The flag is only ever lowered here, so one flag can be carried through many rows and still
    // tell of a single bad value. The row is returned even then, and the caller decides what a
    // lowered flag means.
    whole = whole && s.columnType(first) == Type::Text && isNumber(s, first + 1) && isNumber(s, first + 2)
            && isNumber(s, first + 3);
    return {std::string(s.columnText(first)), s.columnDouble(first + 1), s.columnDouble(first + 2),
        s.columnDouble(first + 3)};
}

// Whether rows are five category rows as the calculator gives them: the labels in order,
// whole quantities, each total the sum of its two sides. No approved record is otherwise;
// what a month closed before seals holds is checked by this alone.
bool wholeInForm(const std::vector<RatioRow>& rows)
{
    // 12 passes and 12.5 does not. Infinity and NaN pass here and are left to the comparison of
    // the total below.
    auto whole = [](double v) { return !std::isfinite(v) || v == std::floor(v); };
    if (rows.size() != kCategoryLabels.size())
        return false;
    for (std::size_t c = 0; c < rows.size(); ++c) {
        const RatioRow& row = rows[c];
        // The total is compared after engineValue, not with the bare sum. The negated equality
        // also turns away a NaN total, which equals nothing.
        if (row.flg != kCategoryLabels[c] || !whole(row.gai) || !whole(row.nyu)
            || !(row.goukei == scan::engineValue(row.gai + row.nyu)))
            return false;
    }
    return true;
}

// Leading zeros are kept, so 255 gives 00000000000000ff. The fixed width is what fromHex16 insists
// on when it reads a digest back; the buffer holds the sixteen digits and the closing zero.
std::string hex16(std::uint64_t n)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

// The reverse of hex16. Reading stops at the first character that is not a hex digit, so the end
// is checked too, and a short text such as "ff" is refused for its length although it is a valid
// number.
std::optional<std::uint64_t> fromHex16(std::string_view text)
{
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n, 16);
    if (text.size() != 16 || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

// What a seal is of, one value after the other: numbers in eight bytes, a real as its
// bits, a text as its length and its bytes.
class SealBytes {
public:
    void number(std::int64_t n) { bytes_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    // The bits are sealed rather than a printed form, so no rounding can hide a change. Zero and
    // minus zero therefore seal differently although they compare equal.
    void real(double v)
    {
        std::int64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        number(bits);
    }
    // The length in front keeps neighbouring texts apart: "ab" then "c" would otherwise give the
    // same bytes as "a" then "bc".
    void text(std::string_view t)
    {
        number(static_cast<std::int64_t>(t.size()));
        bytes_.append(t);
    }
    // The row count comes first, so rows cannot pass from one list to the next without changing
    // the bytes.
    void rows(const std::vector<RatioRow>& rows)
    {
        number(static_cast<std::int64_t>(rows.size()));
        for (const RatioRow& row : rows) {
            text(row.flg);
            real(row.gai);
            real(row.nyu);
            real(row.goukei);
        }
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Writes to four tables and opens no transaction itself. The caller must hold one, or a failure
// halfway would leave a month without its rows or its seal.
void store(db::Connection& connection, const ClosedMonth& closed)
{
    const MonthSlice& slice = closed.inputs;
    const MadeWith& made = closed.madeWith;
    const SliceRowCounts& counts = closed.counts;
    // The values go in by place, with no column names, so their order here must follow the order
    // of the table's columns.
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
    // The month is bound once and stays bound through each reset; only the row's own values change
    // in the loop.
    slice.bind(row);
    for (std::size_t i = 0; i < closed.rows.size(); ++i) {
        bindRow(row, static_cast<int>(i), closed.rows[i]);
        row.run();
        row.reset();
    }

    db::Statement group(connection, "insert into closedgroup values (:yymm, :yymmkbn, :kind, :seq, :code, :name, "
                                    ":position, :flg, :gai, :nyu, :goukei)");
    slice.bind(group);
    // The kind stored is the index into closed.groups, the same number closeMonth gets from the
    // breakdown's kind and readRowsAndGroups uses to put the group back.
    for (int kind = 0; kind < 3; ++kind) {
        group.bindInt(":kind", kind);
        const std::vector<ClosedGroup>& groups = closed.groups[kind];
        for (std::size_t seq = 0; seq < groups.size(); ++seq) {
            group.bindInt(":seq", static_cast<std::int64_t>(seq));
            // A group without a code needs its null bound explicitly: the statement is reused, and
            // the code of the group before would otherwise stay in place.
            groups[seq].code ? group.bindText(":code", *groups[seq].code) : group.bindNull(group.index(":code"));
            group.bindText(":name", groups[seq].name);
            // Each row repeats its group's code and name, so a group with five rows takes five
            // table rows with the same kind and seq and positions 0 to 4.
            for (std::size_t i = 0; i < groups[seq].rows.size(); ++i) {
                bindRow(group, static_cast<int>(i), groups[seq].rows[i]);
                group.run();
                group.reset();
            }
        }
    }

    // A seal left by a program that reopened the month without knowing of seals is replaced.
    db::Statement seal(
        connection, "insert or replace into closedseal values (:yymm, :yymmkbn, :acts, :gai, :nyu, :seal)");
    slice.bind(seal);
    // Without digests the default ones are stored. sealOf makes the same substitution, so the
    // digests written and the digests sealed agree.
    const UsageDigests usage = closed.usage.value_or(UsageDigests{});
    seal.bindText(":acts", hex16(usage[0]));
    seal.bindText(":gai", hex16(usage[1]));
    seal.bindText(":nyu", hex16(usage[2]));
    seal.bindText(":seal", sealOf(closed));
    seal.run();
}

// The kept rows and groups; `whole` turns false where a value is not what was kept.
void readRowsAndGroups(db::Connection& connection, ClosedMonth& closed, bool& whole)
{
    // The order by position matters: wholeInForm checks each label against its place in the list.
    db::Statement rows(connection, "select flg, gai, nyu, goukei from closedrow where yymm = :yymm and yymmkbn = "
                                   ":yymmkbn order by position");
    closed.inputs.bind(rows);
    while (rows.step())
        closed.rows.push_back(readRow(rows, 0, whole));

    db::Statement groups(connection, "select kind, seq, code, name, flg, gai, nyu, goukei from closedgroup where "
                                     "yymm = :yymm and yymmkbn = :yymmkbn order by kind, seq, position");
    closed.inputs.bind(groups);
    // No accepted kind is -1, so the first accepted row opens a group.
    std::int64_t lastKind = -1, lastSeq = -1;
    while (groups.step()) {
        const std::int64_t kind = groups.columnInt(0), seq = groups.columnInt(1);
        // The kind is used as an index into three lists, so a value outside 0 to 2 must be skipped
        // before it is used. The row is dropped, but the lowered flag still marks the record as
        // damaged.
        if (kind < 0 || kind > 2 || groups.columnType(0) != Type::Integer) {
            whole = false;
            continue;
        }
        std::vector<ClosedGroup>& list = closed.groups[kind];
        // Rows come sorted by kind and seq, so a change in either starts a new group. Five rows
        // with (0, 0) followed by five with (0, 1) make two groups of five. Code and name are
        // taken from the first row of each.
        if (kind != lastKind || seq != lastSeq) {
            ClosedGroup group;
            if (!groups.isNull(2))
                group.code = std::string(groups.columnText(2));
            whole = whole && groups.columnType(3) == Type::Text;
            group.name = std::string(groups.columnText(3));
            list.push_back(std::move(group));
            lastKind = kind;
            lastSeq = seq;
        }
        list.back().rows.push_back(readRow(groups, 4, whole));
    }
    // Groups are checked once all rows are in, as a missing or surplus row shows only in the
    // finished list. A kind with no groups passes.
    for (const std::vector<ClosedGroup>& list : closed.groups)
        for (const ClosedGroup& group : list)
            whole = whole && wholeInForm(group.rows);
}

// The month's seal as kept, with the digests of its rows (into closed.usage); none for a
// month closed before seals. A seal whose digests cannot be read is one no record matches.
std::optional<std::string> readSeal(db::Connection& connection, ClosedMonth& closed)
{
    if (!db::hasTable(connection, "closedseal"))
        return std::nullopt;
    db::Statement s(connection, "select actsdigest, gaidigest, nyudigest, seal from closedseal where yymm = :yymm "
                                "and yymmkbn = :yymmkbn");
    closed.inputs.bind(s);
    if (!s.step())
        return std::nullopt;
    UsageDigests usage;
    for (int part = 0; part < 3; ++part) {
        const std::optional<std::uint64_t> digest = fromHex16(s.columnText(part));
        // An empty text can never equal what sealOf returns, which is sixteen digits long, so
        // findClosed calls the record damaged rather than unsealed.
        if (!digest)
            return std::string();
        usage[part] = *digest;
    }
    // Set only when all three digests could be read. sealOf takes them from here, so this must
    // happen before the seals are compared.
    closed.usage = usage;
    return std::string(s.columnText(3));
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

// The counts are listed in the order of the members of SliceRowCounts. Closing keeps them, and
// monthFigures takes them again to say which tables have gained or lost rows.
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

// Compares modes and texts exactly, but not the month: callers pass a record that was found by the
// slice of the other inputs.
bool sameConditions(const RatioInputs& a, const RatioInputs& b)
{
    return a.gaiMode == b.gaiMode && a.gaiText == b.gaiText && a.nyuMode == b.nyuMode && a.nyuText == b.nyuText;
}

// An empty text means the month can be closed. A month with no usage rows is reported first and
// alone; otherwise each incomplete side adds a line of its own below the caption.
std::string unfitForClosing(db::Connection& connection, const MonthSlice& slice)
{
    if (!sliceHasUsageRows(connection, slice))
        return sliceCaption(slice)
               + "には使用量の行が1行もないため、確定できません。先にこの月のファイルを取り込んでください。";
    const std::vector<IncompleteSide> sides = incompleteSides(connection, slice);
    if (sides.empty())
        return {};
    std::string text = sliceCaption(slice) + "は" + incompleteMark(sides) + "。確定できません。";
    for (const IncompleteSide& side : sides)
        text += "\n" + incompleteSideText(side);
    return text;
}

// The cheap refusals come first, then the reading and computing, and the writing last in a short
// transaction. Any outcome other than Closed leaves no record written by this call.
CloseOutcome closeMonth(db::Connection& connection, const RatioInputs& inputs, std::string_view closedAt)
{
    if (refuses(inputs))
        return CloseOutcome::Refused;
    if (findClosed(connection, inputs))
        return CloseOutcome::AlreadyClosed;
    if (!unfitForClosing(connection, inputs).empty())
        return CloseOutcome::Unfit;
    ClosedMonth closed;
    closed.inputs = inputs;
    closed.closedAt = std::string(closedAt);
    const RatioResult read = computeRatio(connection, inputs);
    closed.rows = read.rows;
    // The digests come from the same calculation as the rows, so they describe the usage rows
    // those figures were read from.
    closed.usage = read.readDigests;
    const std::array<Breakdown, 3> breakdowns = computeBreakdowns(connection, inputs);
    // Each breakdown is filed under its own kind, not under its place in the array, so the order
    // in which they are computed does not matter.
    for (const Breakdown& breakdown : breakdowns)
        for (const GroupFigures& figures : breakdown.groups)
            closed.groups[static_cast<int>(breakdown.kind)].push_back({figures.code, figures.name, figures.rows});
    closed.madeWith = readMadeWith(connection);
    closed.counts = countSliceRows(connection, inputs);

    if (!db::hasTable(connection, "closedmonth") || !db::hasTable(connection, "closedseal"))
        db::ensureSchema(connection); // a file made before closed months or their seals gets their tables
    // The check made at the start may be out of date after the computing above, so it is repeated
    // inside the transaction that does the insert.
    db::Transaction transaction(connection);
    if (findClosed(connection, inputs))
        return CloseOutcome::AlreadyClosed; // closed meanwhile by another workstation
    store(connection, closed);
    transaction.commit();
    return CloseOutcome::Closed;
}

// The row in closedmonth decides whether there is anything to reopen; without one the answer is
// false and the other tables are left alone. All the deletes share one transaction, so no rows or
// seal outlive their month.
bool reopenMonth(db::Connection& connection, const MonthSlice& slice)
{
    if (!db::hasTable(connection, "closedmonth"))
        return false;
    db::Transaction transaction(connection);
    db::Statement month(connection, "delete from closedmonth where yymm = :yymm and yymmkbn = :yymmkbn");
    slice.bind(month);
    month.run();
    // Must be read straight after the first delete, since the deletes below would replace the
    // count.
    if (connection.changes() == 0)
        return false;
    for (const char* table : {"closedrow", "closedgroup", "closedseal"}) {
        // A file can have closedmonth and still lack closedseal, when it was made before seals.
        if (!db::hasTable(connection, table))
            continue;
        db::Statement s(connection, std::string("delete from ") + table + " where yymm = :yymm and yymmkbn = :yymmkbn");
        slice.bind(s);
        s.run();
    }
    transaction.commit();
    return true;
}

// Returns nothing only when the month is not closed. A record that fails its checks is still
// returned, marked as damaged, so callers must look at the seal before they show its figures.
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
    // Only the month and division come from the caller; the conditions are filled from the record
    // and may differ from those now asked for.
    static_cast<MonthSlice&>(closed.inputs) = slice;
    bool whole = true;
    // These are the places of the number columns in the select above, and the next list holds the
    // text columns. A column added to the select must join one of them.
    for (int column : {0, 2, 6, 8, 9, 11, 12, 13, 14, 15})
        whole = whole && s.columnType(column) == Type::Integer;
    for (int column : {1, 3, 4, 5, 7, 10})
        whole = whole && s.columnType(column) == Type::Text;
    // Modes outside 0 to 2 lower the flag. The cast to Match below is made regardless, so the mode
    // of a damaged record is not to be relied on.
    for (int mode : {0, 2})
        whole = whole && s.columnInt(mode) >= 0 && s.columnInt(mode) <= 2;
    closed.inputs.gaiMode = static_cast<Match>(s.columnInt(0));
    closed.inputs.gaiText = std::string(s.columnText(1));
    closed.inputs.nyuMode = static_cast<Match>(s.columnInt(2));
    closed.inputs.nyuText = std::string(s.columnText(3));
    closed.closedAt = std::string(s.columnText(4));
    closed.madeWith = {std::string(s.columnText(5)), s.columnInt(6), std::string(s.columnText(7)), s.columnInt(8),
        s.columnInt(9), std::string(s.columnText(10))};
    closed.counts = {s.columnInt(11), s.columnInt(12), s.columnInt(13), s.columnInt(14), s.columnInt(15)};
    readRowsAndGroups(connection, closed, whole);
    whole = whole && wholeInForm(closed.rows);
    const std::optional<std::string> seal = readSeal(connection, closed);
    // The form is judged before the seal: a malformed record is damaged even when it has no seal,
    // and only a well-formed one without a seal counts as Missing. The rows, groups and digests
    // must all be loaded by now, as sealOf covers them.
    closed.seal = !whole                    ? Seal::Damaged
                  : !seal                   ? Seal::Missing
                  : *seal == sealOf(closed) ? Seal::Whole
                                            : Seal::Damaged;
    return closed;
}

// The order and the set of values fed in are part of the seal. Changing either would make months
// already sealed read as damaged. The seal state itself is not included.
std::string sealOf(const ClosedMonth& closed)
{
    SealBytes b;
    const RatioInputs& in = closed.inputs;
    b.text(in.yymm);
    b.number(in.yymmkbn);
    b.number(static_cast<std::int64_t>(in.gaiMode));
    b.text(in.gaiText);
    b.number(static_cast<std::int64_t>(in.nyuMode));
    b.text(in.nyuText);
    b.text(closed.closedAt);
    const MadeWith& made = closed.madeWith;
    b.text(made.drugList);
    b.number(made.editions);
    b.text(made.newestEdition);
    b.number(made.coefficients);
    b.number(made.exclusions);
    b.text(made.digest);
    const SliceRowCounts& counts = closed.counts;
    for (std::int64_t count : {counts.fg, counts.efg, counts.efn, counts.en, counts.eg})
        b.number(count);
    for (std::uint64_t digest : closed.usage.value_or(UsageDigests{}))
        b.number(static_cast<std::int64_t>(digest));
    b.rows(closed.rows);
    for (const std::vector<ClosedGroup>& list : closed.groups) {
        b.number(static_cast<std::int64_t>(list.size()));
        for (const ClosedGroup& group : list) {
            // The marker tells a group with no code from one whose code is an empty text; both
            // would otherwise add the same bytes.
            b.number(group.code ? 1 : 0);
            b.text(group.code.value_or(""));
            b.text(group.name);
            b.rows(group.rows);
        }
    }
    return hex16(textHash(b.bytes()));
}

// Only rows and counts are kept, so the percentage labels and the standing are worked out again
// from the kept totals. The tier thresholds are read now, so the standing follows their present
// values and not those at closing.
RatioResult closedResult(db::Connection& connection, const ClosedMonth& closed, std::string_view decimalSeparator)
{
    RatioResult result;
    result.rows = closed.rows;
    result.statementText = statementText(closed.inputs.gaiMode, closed.inputs.nyuMode, Method::Fast);
    // Starts at zero, so a record with fewer than five rows leaves the remaining totals at nought
    // instead of undefined.
    double totals[5] = {};
    for (std::size_t i = 0; i < 5 && i < closed.rows.size(); ++i)
        totals[i] = closed.rows[i].goukei;
    result.labels = computePercentages(totals, decimalSeparator);
    result.standing = tierStanding(totals, readTierThresholds(connection));
    result.noRows = closed.counts.efg == 0 && closed.counts.efn == 0;
    return result;
}

// Compares what the record was made with against the present state, one line for each kind of
// change. An empty list means that none of the things compared differs, not that the figures are
// the same.
std::vector<std::string> changesSince(
    const ClosedMonth& closed, const MadeWith& now, const SliceRowCounts& nowCounts, const UsageDigests& nowUsage)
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
    // Rows changed where their counts are the same (a count that changed is said above).
    if (closed.usage) {
        const UsageDigests& read = *closed.usage;
        std::vector<std::string> sides;
        // With 1,234 rows before and now but another digest, the side is named here. With 1,240
        // now, the count line above has already told of it, and it is not repeated.
        if (read[1] != nowUsage[1] && before.efg == nowCounts.efg)
            sides.push_back("外来");
        if (read[2] != nowUsage[2] && before.efn == nowCounts.efn)
            sides.push_back("入院");
        if (!sides.empty())
            lines.push_back("使用量の行が変わりました（" + joined(sides) + "）");
        // The first digest is weighed against the fg count alone. For the other two act tables, en
        // and eg, a change shows here only through their counts.
        if (read[0] != nowUsage[0] && before.fg == nowCounts.fg)
            lines.push_back("診療行為の行が変わりました（外来F）");
    }
    return lines;
}

// Today's figures are computed in every case: they are either shown themselves or compared with
// the kept ones. A refused calculation skips the lookup and is returned as it is.
ShownFigures monthFigures(db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator)
{
    ShownFigures shown;
    RatioResult today = computeRatio(connection, inputs, decimalSeparator);
    std::optional<ClosedMonth> closed = today.refused ? std::nullopt : findClosed(connection, inputs);
    if (!today.refused)
        shown.incomplete = incompleteSides(connection, inputs);
    // Must come before the conditions are compared, since those of a damaged record prove nothing.
    if (closed && closed->damaged()) {
        // Its conditions too may be what was changed: whatever they say, no approved figures.
        shown.damaged = std::move(closed);
        shown.result = std::move(today);
        return shown;
    }
    if (!closed || !sameConditions(closed->inputs, inputs)) {
        // True when the month is closed under other conditions than those asked for, false when it
        // is not closed at all.
        shown.closedOtherwise = closed.has_value();
        shown.result = std::move(today);
        return shown;
    }
    shown.result = closedResult(connection, *closed, decimalSeparator);
    shown.result.statementText = today.statementText;
    // The causes are looked up only when the rows differ. A changed setting that leaves every
    // figure as it was is therefore not mentioned.
    if (today.rows != closed->rows) {
        shown.changed =
            changesSince(*closed, readMadeWith(connection), countSliceRows(connection, inputs), today.readDigests);
        if (shown.changed.empty())
            shown.changed.push_back(kUnknownChangeLine);
        shown.today = std::move(today);
    }
    // Moved last, because the comparison above still reads the record.
    shown.closed = std::move(closed);
    return shown;
}

// Chooses between kept and fresh by the same tests as monthFigures, so the breakdown and the main
// figures of a month come from the same source. closedAt is filled in here only for kept groups.
Breakdown shownBreakdown(
    db::Connection& connection, const RatioInputs& inputs, GroupKind kind, std::string_view decimalSeparator)
{
    const std::optional<ClosedMonth> closed = refuses(inputs) ? std::nullopt : findClosed(connection, inputs);
    if (!closed || closed->damaged() || !sameConditions(closed->inputs, inputs)) {
        Breakdown today = computeBreakdown(connection, inputs, kind, decimalSeparator);
        today.closedDamaged = closed && closed->damaged();
        return today;
    }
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
    // The kept groups carry only code, name and rows; shownGroups prepares them for display with
    // the separator wanted now.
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

// A month closed before seals gets a second line with the note; otherwise the text is the closing
// line alone.
std::string closedLines(const ClosedMonth& closed)
{
    return closedLine(closed.closedAt) + (closed.seal == Seal::Missing ? "\n" + std::string(kUnsealedNote) : "");
}

// Takes the two condition texts from cells 3 and 4 of the take-away heading, so both places word
// them alike. A change in that heading's layout must be followed here.
std::string conditionsLine(const RatioInputs& inputs)
{
    const GridRow heading = takeAwayHeading("", inputs);
    return heading[3] + "\n" + heading[4];
}

} // namespace qorvel::usagecalc
