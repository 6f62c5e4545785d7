/*
 * Gathers one month's results and turns them into the texts, grids and chart numbers of a printed
 * page. buildReport runs the computations, gives no page if one of them yields nothing, and hands
 * the results to reportPage, which formats without touching the database; buildReport then adds
 * what comes from the settings, the closing and the breakdown. Percentages travel as label texts,
 * so the same decimalSeparator has to go through every step. For a closed month whose data now
 * differs, the candidates are measured again before the page is formatted.
 */
#include "usagecalc/report.h"

#include <algorithm>
#include <cstdio>

#include "usagecalc/checktext.h"
#include "usagecalc/closedmonths.h"
#include "shared/core/filesettings.h"
#include "shared/core/texttable.h"
#include "shared/core/format.h"
#include "shared/core/months.h"
#include "shared/core/sqlwords.h"
#include "usagecalc/resulttext.h"

namespace qorvel::usagecalc {

namespace {

// "2025年1月5日" for "20250105"; another text as it stands.
std::string dateCaption(std::string_view yyyymmdd)
{
    // The size test stands before the reads of positions 6 and 7, which keeps a short text from
    // being read past its end. For "20250105" the day is 0 * 10 + 5, so the leading zero
    // disappears.
    const auto month = parseMonth(yyyymmdd.substr(0, 6));
    if (yyyymmdd.size() != 8 || !month || yyyymmdd[6] < '0' || yyyymmdd[6] > '3' || yyyymmdd[7] < '0'
        || yyyymmdd[7] > '9')
        return std::string(yyyymmdd);
    const int day = (yyyymmdd[6] - '0') * 10 + (yyyymmdd[7] - '0');
    return monthCaption(std::string(yyyymmdd.substr(0, 6))) + std::to_string(day) + "日";
}

// The match value is used as the index into the captions, so the enumerators must stay within 0 to
// 2 and in the captions' order.
std::string conditionLine(const char* group, const char* const (&captions)[3], Match match, const std::string& text)
{
    return std::string(group) + "　" + captions[static_cast<int>(match)] + "：「" + text + "」";
}

// The trend's figures with the months as columns, under the chart's points.
TextGrid trendFigures(const std::vector<TrendMonth>& months, std::string_view decimalSeparator)
{
    // The first column, without a title, holds the captions; each month then adds one column and
    // one cell to each row. The fixed row numbers below rest on kPercentageTitles listing the
    // percentages in the order cutoff, kou, koujyogai.
    TextGrid grid{{{"", Align::Left}}, {}};
    for (const TrendMonth& m : months)
        grid.columns.push_back({m.incomplete.empty() ? m.yymm : m.yymm + "⚠", Align::Right});
    for (const char* title : kPercentageTitles)
        grid.rows.push_back({title});
    for (const TrendMonth& m : months) {
        grid.rows[0].push_back(withOneDecimal(m.labels.cutoff, decimalSeparator));
        grid.rows[1].push_back(withOneDecimal(m.labels.kou, decimalSeparator));
        grid.rows[2].push_back(withOneDecimal(m.labels.koujyogai, decimalSeparator));
    }
    return grid;
}

} // namespace

ReportPage reportPage(const RatioInputs& inputs, const RatioResult& ratio, const std::vector<TrendMonth>& trend,
    const std::vector<Candidate>& candidates, const MonthCheck& check, std::string_view today,
    std::string_view decimalSeparator)
{
    ReportPage page;
    page.heading = "対象年月　" + monthCaption(inputs.yymm) + "　　区分　" + divisionExplained(inputs.yymmkbn);
    if (hasDataFault(check))
        page.faultMark = kReportFaultMark;
    page.conditions = {conditionLine(kGaiGroupCaption, kGaiMatchCaptions, inputs.gaiMode, inputs.gaiText),
        conditionLine(kNyuGroupCaption, kNyuMatchCaptions, inputs.nyuMode, inputs.nyuText)};
    page.totals = ratioGrid(ratio.rows);
    page.percentages = percentageGrid(ratio.labels);
    page.tier = std::string(kTierTitles[0]) + "　" + tierLine(ratio.standing);
    // Cell 0 is the caption and cell 1 the value, so only the latter gets its decimal.
    for (GridRow& row : page.percentages.rows)
        row.at(1) = withOneDecimal(row.at(1), decimalSeparator);
    // The chart takes its numbers back out of the label texts, so a point stands exactly at the
    // rounded figure printed in the grid beneath it.
    for (const TrendMonth& m : trend)
        page.chart.push_back(
            {m.yymm, {percentNumber(m.labels.cutoff, decimalSeparator), percentNumber(m.labels.kou, decimalSeparator),
                         percentNumber(m.labels.koujyogai, decimalSeparator)}});
    page.trend = trendFigures(trend, decimalSeparator);
    // Takes the first candidates in the order given, without sorting; the smaller of the two
    // counts keeps the end iterator inside a short list.
    const std::size_t shown = std::min(candidates.size(), kReportCandidates);
    page.candidates = candidateGrid({candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown)},
        Numbers::Shown, decimalSeparator, SwitchPath::Left);
    page.faults = reportFaultLines(check);
    page.printed = "印刷日　" + dateCaption(today);
    return page;
}

TextGrid lowestGroupsGrid(const Breakdown& breakdown, std::string_view decimalSeparator)
{
    TextGrid grid{
        {{wordsOf(breakdown.kind).caption + std::string("コード"), Align::Left}, {"名称", Align::Left},
            {kPercentageTitles[1], Align::Right}, {kCategoryLabels[1], Align::Right}, {kSwitchableTitle, Align::Right}},
        {}};
    // rows[1] is the second category, the divisor of the kou share, and matches the
    // kCategoryLabels[1] heading of that column.
    for (const GroupFigures* g : lowestShares(breakdown, kReportLowestGroups))
        grid.rows.push_back({codeText(*g, breakdown.kind), g->name, withOneDecimal(g->labels.kou, decimalSeparator),
            groupThousands(g->rows[1].goukei), groupThousands(g->switchable)});
    return grid;
}

std::vector<std::string> reportFaultLines(const MonthCheck& check)
{
    const std::vector<std::string> summary = faultSummary(check);
    // Without faults the summary is already the full text, so there are no drug lines to fit.
    if (check.faults.empty())
        return summary;
    // The incomplete sides' lines come first, then a line per fault.
    const std::size_t first = check.incomplete.size();
    // How many drugs each fault names: at most kReportFaultDrugs, fewer while the lines
    // would not fit, the later faults giving up first. A fault naming some but not all of
    // its drugs says how many more.
    std::vector<std::size_t> named;
    for (const Fault& f : check.faults)
        named.push_back(std::min(f.drugs.size(), kReportFaultDrugs));
    // Counts what the output loop below will write: the summary line, the named drugs and the line
    // for the rest. The conditions for that last line must stay the same in both places, or the
    // section misses its limit.
    auto lineCount = [&] {
        std::size_t n = first;
        for (std::size_t f = 0; f < named.size(); ++f)
            n += 1 + named[f] + (named[f] > 0 && named[f] < check.faults[f].drugs.size() ? 1 : 0);
        return n;
    };
    // Three faults of five drugs each start at 3, 3, 3, which is 15 lines. The reverse search
    // finds the last of the equal largest, so the counts go to 3, 3, 2, then 3, 2, 2, and end at
    // 2, 1, 1 with 4 + 3 + 3 = 10 lines.
    while (lineCount() > kReportFaultLines) {
        auto most = std::max_element(named.rbegin(), named.rend());
        // With no drug left to drop, only summary lines remain. They are all kept, even beyond the
        // limit, and the loop has to end here.
        if (*most == 0)
            break;
        // One drug fewer does not always save a line: a fault that named all 3 of its drugs now
        // names 2 and needs a line for the rest. Going from 1 to 0 can save two. Hence the fresh
        // count on every round.
        --*most;
    }

    std::vector<std::string> lines(summary.begin(), summary.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t f = 0; f < check.faults.size(); ++f) {
        const std::vector<FaultDrug>& drugs = check.faults[f].drugs;
        // Relies on faultSummary giving one line per fault in the order of check.faults, after the
        // incomplete sides; at() throws if a line is absent.
        lines.push_back(summary.at(first + f));
        for (std::size_t d = 0; d < named[f]; ++d)
            lines.push_back("　　" + drugs[d].yjcode + "　" + drugs[d].name + "　外来 " + groupThousands(drugs[d].gai)
                            + "　入院 " + groupThousands(drugs[d].nyu) + "　合計 " + groupThousands(drugs[d].total));
        if (named[f] > 0 && named[f] < drugs.size())
            lines.push_back("　　ほか " + std::to_string(drugs.size() - named[f]) + "品目");
    }
    return lines;
}

std::optional<ReportPage> buildReport(
    db::Connection& connection, const RatioInputs& inputs, std::string_view today, std::string_view decimalSeparator)
{
    const ShownFigures shown = monthFigures(connection, inputs, decimalSeparator);
    if (shown.result.refused)
        return std::nullopt;
    const std::optional<std::vector<TrendMonth>> trend = computeTrend(connection, inputs, decimalSeparator);
    std::optional<std::vector<Candidate>> candidates =
        computeCandidates(connection, inputs, decimalSeparator, kReportCandidates);
    const std::optional<MonthCheck> check = checkMonth(connection, inputs);
    // Any one of the three without a result means no page at all, never a page with gaps.
    if (!trend || !candidates || !check)
        return std::nullopt;
    if (shown.today) {
        // The rises against the kept totals, as the page's percentages are the kept ones.
        double totals[5] = {};
        for (std::size_t i = 0; i < 5 && i < shown.result.rows.size(); ++i)
            totals[i] = shown.result.rows[i].goukei;
        // This must come before reportPage, which turns the candidates' rises into grid text; a
        // later change to the list would not reach the page.
        measureCandidates(*candidates, totals, readTierThresholds(connection), decimalSeparator);
    }
    ReportPage page = reportPage(inputs, shown.result, *trend, *candidates, *check, today, decimalSeparator);
    if (shown.closed)
        page.closed = closedLine(shown.closed->closedAt);
    // A kept record that fails its seal is never shown as approved: the page holds today's
    // figures and says the record is damaged.
    page.closedDamaged = shown.damaged.has_value();
    // Being closed under other conditions takes precedence over the missing seal, since the page
    // has room for one note.
    if (shown.closedOtherwise)
        page.closedNote = kClosedOtherwiseNote;
    else if (shown.closed && shown.closed->seal == Seal::Missing)
        page.closedNote = kUnsealedNote;
    if (shown.today) {
        page.comparison = closedComparisonGrid(shown.result, *shown.today);
        // Column 0 holds captions and is passed over. The test for '%' keeps quantities as they
        // are: "950" would otherwise become "950.0".
        for (GridRow& row : page.comparison.rows)
            for (std::size_t c = 1; c < row.size(); ++c)
                if (!row[c].empty() && row[c].back() == '%')
                    row[c] = withOneDecimal(row[c], decimalSeparator);
        page.changed = shown.changed;
        page.candidatesNote = kReportCandidatesClosedNote;
    }
    page.hospital = settings::read(connection, settings::kReportHospital);
    page.approvers = approverTitles(settings::read(connection, settings::kReportApprovers));
    page.madeWith = madeWithLine(readMadeWith(connection));
    // The breakdown is a temporary that lives until the outer call has returned, by which time the
    // grid holds its own texts.
    page.lowestGroups =
        lowestGroupsGrid(shownBreakdown(connection, inputs, GroupKind::Department, decimalSeparator), decimalSeparator);
    return page;
}

std::vector<std::string> approverTitles(std::string_view setting)
{
    // Blanks: ASCII spaces and tabs, and the ideographic space.
    auto trimmed = [](std::string_view t) {
        constexpr std::string_view wide = "　";
        // Both kinds of blank can alternate, so passes repeat until one cuts nothing. The wide
        // space is several bytes long and is compared and removed as a whole, which leaves other
        // characters intact.
        for (bool cut = true; cut;) {
            cut = false;
            if (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1), cut = true;
            else if (t.substr(0, wide.size()) == wide)
                t.remove_prefix(wide.size()), cut = true;
            if (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.remove_suffix(1), cut = true;
            else if (t.size() >= wide.size() && t.substr(t.size() - wide.size()) == wide)
                t.remove_suffix(wide.size()), cut = true;
        }
        return std::string(t);
    };
    std::string text(setting);
    constexpr std::string_view wideComma = "、";
    // Brings both commas to one form so that a single split follows; each round removes one
    // Japanese comma, so the loop ends.
    for (std::size_t at; (at = text.find(wideComma)) != std::string::npos;)
        text.replace(at, wideComma.size(), ",");
    std::vector<std::string> titles;
    std::size_t start = 0;
    // The bound includes text.size() so that the piece after a trailing comma is visited too. "A,
    // B、" becomes "A, B," and splits into "A", " B" and an empty piece, giving the titles "A" and
    // "B". After the last piece start is size + 1.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(',', start), text.size());
        if (std::string title = trimmed(std::string_view(text).substr(start, end - start)); !title.empty())
            titles.push_back(std::move(title));
        start = end + 1;
    }
    return titles;
}

MadeWith readMadeWith(db::Connection& connection)
{
    MadeWith m;
    // A select without a from clause gives exactly one row, so a single step is enough. The
    // columns below are read by position and must follow this order.
    db::Statement lists(connection, std::string("select ifnull(") + sql::kLatestListDate
                                        + ", ''), (select count(distinct ymd) from kyak),"
                                          " ifnull((select max(ymd) from kyak), ''),"
                                          " (select count(*) from ms_yak where keisu is not null),"
                                          " (select count(*) from ms_yak where ifnull(jyogaiflg, 0) <> 0),"
                                          " (select count(*) from ms_yak where keisu is not null and keisu <> 1)");
    lists.step();
    m.drugList = lists.columnText(0);
    m.editions = lists.columnInt(1);
    m.newestEdition = lists.columnText(2);
    m.coefficients = lists.columnInt(3);
    m.exclusions = lists.columnInt(4);
    m.scaled = lists.columnInt(5);
    // Every master row in code order, each value with its type, so that any change shows.
    std::uint64_t digest = 0xCBF29CE484222325ull;
    db::Statement rows(connection, "select quote(yjcode) || ',' || quote(keisu) || ',' || quote(jyogaiflg) from ms_yak"
                                   " order by yjcode");
    // Each row's text is hashed together with the digest so far, so the result depends on every
    // row and on their order; the order by is what makes it repeatable. An empty master leaves the
    // starting value.
    while (rows.step())
        digest = textHash(std::string(rows.columnText(0)) + std::to_string(digest));
    char hex[17];
    // Only the low 32 bits are shown, padded with zeros to eight digits, so two masters can in
    // rare cases share a digest.
    std::snprintf(hex, sizeof hex, "%08llx", static_cast<unsigned long long>(digest & 0xFFFFFFFFull));
    m.digest = hex;
    return m;
}

// The count shown is scaled, not coefficients, so a drug kept with the value 1 does not appear in
// it. An absent drug list is stated as such, while an absent edition date just drops its brackets.
std::string madeWithLine(const MadeWith& m)
{
    return "集計の前提　Yファイル" + (m.drugList.empty() ? std::string(" なし") : "取込日 " + dateCaption(m.drugList))
           + "　厚労省リスト " + std::to_string(m.editions) + "版"
           + (m.newestEdition.empty() ? std::string() : "（最新 " + m.newestEdition + "）") + "　係数（1以外） "
           + std::to_string(m.scaled) + "品目　除外 " + std::to_string(m.exclusions) + "品目　マスタ要約 " + m.digest;
}

} // namespace qorvel::usagecalc
