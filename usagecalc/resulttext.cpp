/*
 * Writes results in two families: grids of titles and cell texts for people, and JSON or plain
 * lines of data for programs. The small helpers at the top fix how quantities and percentages are
 * written, and the larger functions are assembled from them: ratioLines and closedComparisonGrid
 * start from ratioGrid, while ratioJson and shownJson share ratioMembers. Columns and cells are
 * matched by position alone, so a change to the titles of a grid needs the same change where its
 * rows are filled. Nothing is kept between calls.
 */
#include "usagecalc/resulttext.h"

#include <cmath>

#include "shared/core/format.h"
#include "shared/core/months.h"

namespace qorvel::usagecalc {

namespace {

// A rounded quantity in JSON.
std::string jsonWhole(double value)
{
    return jsonNumber(value, wholeNumber(value));
}

// A quantity that need not be whole in JSON.
std::string jsonShortest(double value)
{
    return jsonNumber(value, shortestNumber(value));
}

std::string jsonTotals(const double (&t)[5])
{
    // The comma goes before each element but the first, which gives [a,b,c,d,e] with nothing to
    // trim at the end.
    std::string out = "[";
    for (int c = 0; c < 5; ++c)
        out += (c > 0 ? "," : "") + jsonWhole(t[c]);
    return out + "]";
}

// The percentages as JSON members, their names ending with suffix.
std::string jsonPercentages(const Percentages& labels, const char* suffix)
{
    // With "3m" the names become cutoff3m, kou3m and koujyogai3m; with "" they stay bare. The text
    // starts with a comma, so the caller must already have written a member before it.
    const std::string s = suffix;
    return ",\"cutoff" + s + "\":" + jsonString(labels.cutoff) + ",\"kou" + s + "\":" + jsonString(labels.kou)
           + ",\"koujyogai" + s + "\":" + jsonString(labels.koujyogai);
}

// The total of two quantities shown as whole numbers: the sum of the two as shown, so that
// the row adds up; beyond the finite, the total itself.
double shownTotal(double gai, double nyu, double total)
{
    // With 10.4 and 10.4 the cells read 10 and 10, so this gives 20, where the true total 20.8
    // would read 21.
    return std::isfinite(gai) && std::isfinite(nyu) ? std::round(gai) + std::round(nyu) : total;
}

std::vector<std::string> percentageTexts(const Percentages& labels)
{
    // Callers pair these with kPercentageTitles by index, so both must keep the same order.
    return {labels.cutoff, labels.kou, labels.koujyogai};
}

} // namespace

GridRow takeAwayHeading(const std::string& what, const RatioInputs& inputs)
{
    // The value of match picks the caption, so the three captions must stand in the order of
    // Match's values.
    auto condition = [](const char* group, const char* const(&captions)[3], Match match, const std::string& text) {
        return std::string(group) + "：" + captions[static_cast<int>(match)] + "「" + text + "」";
    };
    return {what, monthCaption(inputs.yymm), divisionExplained(inputs.yymmkbn),
        condition(kGaiGroupCaption, kGaiMatchCaptions, inputs.gaiMode, inputs.gaiText),
        condition(kNyuGroupCaption, kNyuMatchCaptions, inputs.nyuMode, inputs.nyuText)};
}

std::string threeMonthTitle(const std::string& title)
{
    return title + "(3か月)";
}

TextGrid ratioGrid(const std::vector<RatioRow>& rows, Numbers numbers)
{
    TextGrid grid{{{"区分", Align::Left}, {"外来", Align::Right}, {"入院", Align::Right}, {"合計", Align::Right}}, {}};
    // Both functions have the same signature, so one pointer can hold either and the loop needs no
    // test per cell.
    auto text = numbers == Numbers::Shown ? groupThousands : wholeNumber;
    for (const RatioRow& row : rows)
        grid.rows.push_back({row.flg, text(row.gai), text(row.nyu), text(row.goukei)});
    return grid;
}

TextGrid percentageGrid(const Percentages& labels)
{
    // The titles are blank because each row carries its own caption; figuresTable omits the title
    // line, and ratioLines takes only the rows.
    TextGrid grid{{{"", Align::Left}, {"", Align::Right}}, {}};
    const std::vector<std::string> values = percentageTexts(labels);
    for (std::size_t i = 0; i < 3; ++i)
        grid.rows.push_back({kPercentageTitles[i], values[i]});
    return grid;
}

TextGrid tierGrid(const TierStanding& standing)
{
    // A missing tier has two readings: the cutoff value is too low, which is spelled out, or it is
    // met and the tier is still not reached, which is a plain なし.
    const std::string reached = standing.tier        ? tierName(*standing.tier)
                                : standing.cutoffMet ? std::string("なし")
                                                     : std::string("なし（カットオフ値が基準未満）");
    // nextTier is read whenever toNextTier has a value, so whoever fills a TierStanding must set
    // the two together.
    const std::string toNext =
        standing.toNextTier ? groupThousands(*standing.toNextTier) + "（" + tierName(*standing.nextTier) + "まで）"
                            : std::string("―");
    return {{{"", Align::Left}, {"", Align::Right}}, {{kTierTitles[0], reached}, {kTierTitles[1], toNext}}};
}

std::string tierLine(const TierStanding& standing)
{
    std::string line = "加算：" + (standing.tier ? tierName(*standing.tier) : std::string("なし"));
    // This return comes before the quantity is looked at, so a month below the cutoff gives the
    // reason and no quantity to switch, even if toNextTier is set; tierGrid would still show it.
    if (!standing.cutoffMet)
        return line + "（カットオフ値が基準未満）";
    if (standing.toNextTier)
        line += "（" + tierName(*standing.nextTier) + "まで " + groupThousands(*standing.toNextTier) + " の切替）";
    return line;
}

GridRows ratioLines(const RatioResult& result, Numbers numbers)
{
    // The lines differ in length: four cells for the titles and each category, two for each
    // percentage. The numbers argument affects only the category quantities.
    GridRows lines = ratioGrid(result.rows, numbers).lines();
    const GridRows percentages = percentageGrid(result.labels).rows;
    lines.insert(lines.end(), percentages.begin(), percentages.end());
    return lines;
}

TextGrid trendGrid(const std::vector<TrendMonth>& months, std::string_view decimalSeparator)
{
    TextGrid grid{{{"年月", Align::Center}}, {}};
    // One column for the month, three for its percentages and three for the three-month ones make
    // seven; the rows below are filled in the same order.
    for (const char* title : kPercentageTitles)
        grid.columns.push_back({title, Align::Right});
    for (const char* title : kPercentageTitles)
        grid.columns.push_back({threeMonthTitle(title), Align::Right});
    for (const TrendMonth& m : months) {
        // The most serious state is tested first, since only one mark is written: a damaged record
        // shows kDamagedMark whatever the other flags say, and an unsealed one does not pass for
        // an ordinary closed month.
        const char* mark = m.closedDamaged    ? kDamagedMark
                           : m.closedUnsealed ? kUnsealedMark
                           : m.closed         ? kClosedMark
                                              : nullptr;
        GridRow row{mark ? m.yymm + " " + mark : m.yymm};
        // Added after any closing mark rather than in place of it, so a closed month with an
        // incomplete side shows both in the first cell.
        if (!m.incomplete.empty())
            row[0] += " ⚠" + incompleteMark(m.incomplete);
        for (const Percentages* labels : {&m.labels, &m.labels3m})
            for (const std::string& text : percentageTexts(*labels))
                row.push_back(withOneDecimal(text, decimalSeparator));
        grid.rows.push_back(std::move(row));
    }
    return grid;
}

// Unlike trendGrid, this leaves the month bare of marks and the percentages as stored, so that the
// first column stays a plain key for another program.
GridRows trendDataLines(const std::vector<TrendMonth>& months)
{
    GridRow titles{"年月"};
    // The titles run through the month's own figures first and the three-month ones second, the
    // order in which the loop below writes the values. With five categories a line has 1 + 2 × (5
    // + 3) = 17 cells.
    for (bool threeMonths : {false, true}) {
        for (const char* label : kCategoryLabels)
            titles.push_back(threeMonths ? threeMonthTitle(label) : label);
        for (const char* title : kPercentageTitles)
            titles.push_back(threeMonths ? threeMonthTitle(title) : title);
    }
    GridRows lines{std::move(titles)};
    for (const TrendMonth& m : months) {
        GridRow line{m.yymm};
        // The first pair fixes the type that the second, braced one is converted to. Pointers are
        // paired so that the arrays of totals keep their length for the inner loop and are not
        // copied.
        for (auto [totals, labels] : {std::pair{&m.t, &m.labels}, {&m.t3m, &m.labels3m}}) {
            for (double total : *totals)
                line.push_back(wholeNumber(total));
            for (const std::string& text : percentageTexts(*labels))
                line.push_back(text);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

TextGrid candidateGrid(
    const std::vector<Candidate>& list, Numbers numbers, std::string_view decimalSeparator, SwitchPath path)
{
    TextGrid grid{{{"YJコード", Align::Left}, {"薬価基準医薬品コード", Align::Left}, {"名称", Align::Left},
                      {"外来", Align::Right}, {"入院", Align::Right}, {"合計", Align::Right},
                      {"後発医薬品割合の上昇(ポイント)", Align::Right}, {kShareAfterTitle, Align::Right},
                      {"次の加算", Align::Left}},
        {}};
    for (const Candidate& c : list) {
        // Left blank on a candidate that reaches no tier, so that the row still has a cell for the
        // column.
        const std::string reached = c.reachesTier ? tierName(*c.reachesTier) + "に到達" : "";
        // As data, the total is the stored one and the rise and share keep their texts; as shown,
        // the total is rebuilt from the rounded parts and both percentages go through
        // withOneDecimal.
        if (numbers == Numbers::Data)
            grid.rows.push_back({c.yjcode, c.yakcode, c.name, shortestNumber(c.gai), shortestNumber(c.nyu),
                shortestNumber(c.total), c.rise, c.shareAfter, reached});
        else
            grid.rows.push_back({c.yjcode, c.yakcode, c.name, groupThousands(c.gai), groupThousands(c.nyu),
                groupThousands(shownTotal(c.gai, c.nyu, c.total)), withOneDecimal(c.rise, decimalSeparator),
                withOneDecimal(c.shareAfter, decimalSeparator), reached});
    }
    // Rows are built whole and then cut together with the titles, from nine cells to seven, so the
    // rise becomes the last column. Columns added at the end of the grid would be the ones cut
    // here.
    if (path == SwitchPath::Left) {
        grid.columns.resize(grid.columns.size() - 2);
        for (GridRow& row : grid.rows)
            row.resize(grid.columns.size());
    }
    return grid;
}

namespace {

// The five rows as the calculator's JSON gives them: "[{"flg":…,"gai":…,"nyu":…,"goukei":…}, ×5]".
std::string jsonRows(const std::vector<RatioRow>& rows)
{
    // The total of each row is written from its own value, not as the sum of the rounded parts, so
    // it can differ by one from what they add up to.
    std::string out = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RatioRow& row = rows[i];
        out += (i > 0 ? ",{\"flg\":" : "{\"flg\":") + jsonString(row.flg) + ",\"gai\":" + jsonWhole(row.gai)
               + ",\"nyu\":" + jsonWhole(row.nyu) + ",\"goukei\":" + jsonWhole(row.goukei) + "}";
    }
    return out + "]";
}

} // namespace

namespace {

// The members of ratioJson, without the braces.
std::string ratioMembers(const RatioResult& result)
{
    // The braces are left to the callers so that shownJson can append its own members after these.
    // A tier or quantity that is not set is written as null, never left out.
    const TierStanding& standing = result.standing;
    return "\"rows\":" + jsonRows(result.rows) + jsonPercentages(result.labels, "")
           + ",\"tier\":" + (standing.tier ? std::to_string(*standing.tier) : "null")
           + ",\"to_next_tier\":" + (standing.toNextTier ? jsonWhole(*standing.toNextTier) : "null");
}

} // namespace

namespace {

// ["outpatient","inpatient"]: the incomplete sides.
std::string jsonSides(const std::vector<IncompleteSide>& sides)
{
    std::string out = "[";
    for (std::size_t i = 0; i < sides.size(); ++i)
        out += (i > 0 ? "," : "") + jsonString(sideKey(sides[i]));
    return out + "]";
}

} // namespace

std::string ratioJson(const RatioResult& result)
{
    return "{" + ratioMembers(result) + "}\n";
}

std::string shownJson(const ShownFigures& shown)
{
    // Optional members are appended only when they apply, so an open month with both sides
    // complete and no figures of today gives the same text as ratioJson.
    std::string out = "{" + ratioMembers(shown.result);
    if (shown.damaged)
        out += ",\"closed_damaged\":true";
    // The missing seal adds a second member and does not replace "closed", so a reader that knows
    // only "closed" still sees the month as closed.
    if (shown.closed)
        out += shown.closed->seal == Seal::Missing ? ",\"closed\":true,\"closed_unsealed\":true" : ",\"closed\":true";
    if (!shown.incomplete.empty())
        out += ",\"incomplete_sides\":" + jsonSides(shown.incomplete);
    // "changed" is written whenever today's figures are, as [] if the list is empty. Today's part
    // has no tier members.
    if (shown.today) {
        out += ",\"today\":{\"rows\":" + jsonRows(shown.today->rows) + jsonPercentages(shown.today->labels, "")
               + "},\"changed\":[";
        for (std::size_t i = 0; i < shown.changed.size(); ++i)
            out += (i > 0 ? "," : "") + jsonString(shown.changed[i]);
        out += "]";
    }
    return out + "}\n";
}

namespace {

std::string figuresTable(const RatioResult& result)
{
    // The last two grids have blank titles, which would otherwise print as an empty line above
    // their rows.
    return terminalTable(ratioGrid(result.rows)) + "\n" + terminalTable(percentageGrid(result.labels), Titles::Omitted)
           + "\n" + terminalTable(tierGrid(result.standing), Titles::Omitted);
}

} // namespace

TextGrid closedComparisonGrid(const RatioResult& kept, const RatioResult& today)
{
    TextGrid grid{{{"区分", Align::Left}}, {}};
    for (const char* when : {"(確定時)", "(今日)"})
        for (const char* side : {"外来", "入院", "合計"})
            grid.columns.push_back({std::string(side) + when, Align::Right});
    // Rows are paired by position, not by category name, and stop at the shorter list. The caption
    // comes from the kept side, and today's is skipped with begin() + 1.
    const TextGrid keptRows = ratioGrid(kept.rows), todayRows = ratioGrid(today.rows);
    for (std::size_t r = 0; r < keptRows.rows.size() && r < todayRows.rows.size(); ++r) {
        GridRow row = keptRows.rows[r];
        row.insert(row.end(), todayRows.rows[r].begin() + 1, todayRows.rows[r].end());
        grid.rows.push_back(std::move(row));
    }
    // Without category rows the grid keeps only its titles; percentages alone would have nothing
    // to stand under.
    if (grid.rows.empty())
        return grid;
    const std::vector<std::string> keptLabels = percentageTexts(kept.labels),
                                   todayLabels = percentageTexts(today.labels);
    // The empty cells put the kept percentage at index 3 and today's at index 6, the two 合計
    // columns.
    for (std::size_t i = 0; i < keptLabels.size(); ++i)
        grid.rows.push_back({kPercentageTitles[i], "", "", keptLabels[i], "", "", todayLabels[i]});
    return grid;
}

TextGrid changedGrid(const std::vector<std::string>& changed)
{
    TextGrid grid{{{"確定後に変わったこと", Align::Left}}, {}};
    for (const std::string& line : changed)
        grid.rows.push_back({line});
    return grid;
}

std::string shownTable(const ShownFigures& shown)
{
    std::string text = figuresTable(shown.result);
    if (!shown.incomplete.empty())
        text += "\n⚠ " + incompleteMark(shown.incomplete) + "\n";
    // Tested before closed, so a damaged record ends the text with its message and neither a
    // closing line nor a comparison follows.
    if (shown.damaged)
        return text + "\n" + kDamagedMessage + "\n";
    if (!shown.closed)
        return text;
    text += "\n" + closedLines(*shown.closed) + "\n";
    // What has changed is printed only below a comparison: without today's figures the list is
    // ignored, even if it has entries.
    if (shown.today) {
        text += "\n確定時と今日のデータでの数値:\n" + terminalTable(closedComparisonGrid(shown.result, *shown.today));
        if (!shown.changed.empty())
            text += "\n" + terminalTable(changedGrid(shown.changed));
    }
    return text;
}

std::string closedTitle(const std::string& what, const ShownFigures& shown)
{
    // Damage takes precedence over closing here too, and an open month returns what unchanged.
    return shown.damaged  ? what + "　" + kDamagedShort
           : shown.closed ? what + "　" + closedLine(shown.closed->closedAt)
                          : what;
}

std::string trendJson(const std::vector<TrendMonth>& months)
{
    std::string out = "{\"months\":[";
    for (std::size_t i = 0; i < months.size(); ++i) {
        const TrendMonth& m = months[i];
        // At most one closing state is written, and a damaged month gets no "closed". Both
        // branches of the last condition end with the brace that closes the month's object, so a
        // member added later must go before it.
        out += (i > 0 ? ",{\"yymm\":" : "{\"yymm\":") + jsonString(m.yymm) + ",\"totals\":" + jsonTotals(m.t)
               + jsonPercentages(m.labels, "") + ",\"totals3m\":" + jsonTotals(m.t3m)
               + jsonPercentages(m.labels3m, "3m")
               + (m.closedDamaged     ? ",\"closed_damaged\":true"
                   : m.closedUnsealed ? ",\"closed\":true,\"closed_unsealed\":true"
                   : m.closed         ? ",\"closed\":true"
                                      : "")
               + (m.incomplete.empty() ? "}" : ",\"incomplete_sides\":" + jsonSides(m.incomplete) + "}");
    }
    return out + "]}\n";
}

std::string candidatesJson(const std::vector<Candidate>& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Candidate& c = list[i];
        // Quantities use the shortest exact form because a candidate's need not be whole; rise and
        // share_after are strings, as the texts they are held in.
        out += (i > 0 ? ",{\"yjcode\":" : "{\"yjcode\":") + jsonString(c.yjcode) + ",\"yakcode\":"
               + jsonString(c.yakcode) + ",\"name\":" + jsonString(c.name) + ",\"gai\":" + jsonShortest(c.gai)
               + ",\"nyu\":" + jsonShortest(c.nyu) + ",\"total\":" + jsonShortest(c.total)
               + ",\"rise\":" + jsonString(c.rise) + ",\"share_after\":" + jsonString(c.shareAfter)
               + ",\"reaches_tier\":" + (c.reachesTier ? std::to_string(*c.reachesTier) : "null") + "}";
    }
    return out + "]\n";
}

TextGrid breakdownGrid(const Breakdown& breakdown, Numbers numbers, std::string_view decimalSeparator)
{
    // Two columns for code and name, one per category, three percentages and the switchable
    // quantity; the lambda below appends its cells in this order.
    TextGrid grid{{{wordsOf(breakdown.kind).caption + std::string("コード"), Align::Left}, {"名称", Align::Left}}, {}};
    for (const char* label : kCategoryLabels)
        grid.columns.push_back({label, Align::Right});
    for (const char* title : kPercentageTitles)
        grid.columns.push_back({title, Align::Right});
    grid.columns.push_back({kSwitchableTitle, Align::Right});
    auto quantity = numbers == Numbers::Shown ? groupThousands : wholeNumber;
    // Used for the groups and for the total row, so both have the same shape. Only goukei is taken
    // from each category, and g.rows must hold one row per category label to keep later cells in
    // their columns.
    auto add = [&](const std::string& code, const GroupFigures& g) {
        GridRow row{code, g.name};
        for (const RatioRow& r : g.rows)
            row.push_back(quantity(r.goukei));
        for (const std::string& text : percentageTexts(g.labels))
            row.push_back(text);
        row.push_back(quantity(g.switchable));
        grid.rows.push_back(std::move(row));
    };
    for (const GroupFigures& g : breakdown.groups)
        add(codeText(g, breakdown.kind), g);
    // With no groups the table is left with its titles alone, whereas breakdownJson writes a total
    // in that case too. The separator reaches only this row: the groups' percentages are used as
    // they come.
    if (!breakdown.groups.empty())
        add(kBreakdownTotal, breakdownTotal(breakdown, decimalSeparator));
    return grid;
}

std::string breakdownJson(const Breakdown& breakdown, const std::string& yymm)
{
    // The text starts with a comma and ends by closing the object, so the caller opens it and
    // writes at least the name first.
    auto figures = [](const GroupFigures& g) {
        return ",\"rows\":" + jsonRows(g.rows) + jsonPercentages(g.labels, "")
               + ",\"switchable\":" + jsonWhole(g.switchable) + "}";
    };
    std::string out =
        "{\"by\":" + jsonString(wordsOf(breakdown.kind).option) + ",\"month\":" + jsonString(yymm) + ",\"groups\":[";
    for (std::size_t i = 0; i < breakdown.groups.size(); ++i) {
        const GroupFigures& g = breakdown.groups[i];
        // A group without a code gets null, and its name is replaced by the text codeText gives,
        // so a reader can tell it from a group whose code is an empty string.
        out += (i > 0 ? ",{\"code\":" : "{\"code\":") + (g.code ? jsonString(*g.code) : std::string("null"))
               + ",\"name\":" + jsonString(g.code ? g.name : codeText(g, breakdown.kind)) + figures(g);
    }
    // figures closes the total's object, so the closing flags that follow belong to the outer one,
    // beside "groups" and "total".
    return out + "],\"total\":{\"name\":" + jsonString(kBreakdownTotal) + figures(breakdownTotal(breakdown))
           + (breakdown.closedAt ? ",\"closed\":true" : "")
           + (breakdown.closedDamaged ? ",\"closed_damaged\":true" : "") + "}\n";
}

} // namespace qorvel::usagecalc
