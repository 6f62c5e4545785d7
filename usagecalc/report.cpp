#include "report.h"

#include <algorithm>

#include "checktext.h"
#include "format.h"
#include "months.h"
#include "resulttext.h"

namespace qorvel::usagecalc {

namespace {

// "2025年1月5日" for "20250105"; another text as it stands.
std::string dateCaption(std::string_view yyyymmdd)
{
    const auto month = parseMonth(yyyymmdd.substr(0, 6));
    if (yyyymmdd.size() != 8 || !month || yyyymmdd[6] < '0' || yyyymmdd[6] > '3' || yyyymmdd[7] < '0'
        || yyyymmdd[7] > '9')
        return std::string(yyyymmdd);
    const int day = (yyyymmdd[6] - '0') * 10 + (yyyymmdd[7] - '0');
    return monthCaption(std::string(yyyymmdd.substr(0, 6))) + std::to_string(day) + "日";
}

std::string conditionLine(const char* group, const char* const (&captions)[3], Match match, const std::string& text)
{
    return std::string(group) + "　" + captions[static_cast<int>(match)] + "：「" + text + "」";
}

// The trend's figures with the months as columns, under the chart's points.
TextGrid trendFigures(const std::vector<TrendMonth>& months)
{
    TextGrid grid{{{"", Align::Left}}, {}};
    for (const TrendMonth& m : months)
        grid.columns.push_back({m.yymm, Align::Right});
    for (const char* title : kPercentageTitles)
        grid.rows.push_back({title});
    for (const TrendMonth& m : months) {
        grid.rows[0].push_back(m.labels.cutoff);
        grid.rows[1].push_back(m.labels.kou);
        grid.rows[2].push_back(m.labels.koujyogai);
    }
    return grid;
}

} // namespace

ReportPage reportPage(const RatioInputs& inputs, const RatioResult& ratio, const std::vector<TrendMonth>& trend,
    const std::vector<Candidate>& candidates, const std::vector<std::string>& faultLines, std::string_view today,
    std::string_view decimalSeparator)
{
    ReportPage page;
    page.heading = "対象年月　" + monthCaption(inputs.yymm) + "　　区分　" + divisionCaption(inputs.yymmkbn);
    page.conditions = {conditionLine(kGaiGroupCaption, kGaiMatchCaptions, inputs.gaiMode, inputs.gaiText),
        conditionLine(kNyuGroupCaption, kNyuMatchCaptions, inputs.nyuMode, inputs.nyuText)};
    page.totals = ratioGrid(ratio.rows);
    page.percentages = percentageGrid(ratio.labels);
    for (const TrendMonth& m : trend)
        page.chart.push_back(
            {m.yymm, {percentNumber(m.labels.cutoff, decimalSeparator), percentNumber(m.labels.kou, decimalSeparator),
                         percentNumber(m.labels.koujyogai, decimalSeparator)}});
    page.trend = trendFigures(trend);
    const std::size_t shown = std::min(candidates.size(), kReportCandidates);
    page.candidates = candidateGrid({candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(shown)});
    page.faults = faultLines;
    page.printed = "印刷日　" + dateCaption(today);
    return page;
}

std::vector<std::string> reportFaultLines(const MonthCheck& check)
{
    const std::vector<std::string> summary = faultSummary(check);
    if (check.faults.empty())
        return summary;
    // How many drugs each fault names: at most kReportFaultDrugs, fewer while the lines
    // would not fit, the later faults giving up first. A fault naming some but not all of
    // its drugs says how many more.
    std::vector<std::size_t> named;
    for (const Fault& f : check.faults)
        named.push_back(std::min(f.drugs.size(), kReportFaultDrugs));
    auto lineCount = [&] {
        std::size_t n = 0;
        for (std::size_t f = 0; f < named.size(); ++f)
            n += 1 + named[f] + (named[f] > 0 && named[f] < check.faults[f].drugs.size() ? 1 : 0);
        return n;
    };
    while (lineCount() > kReportFaultLines) {
        auto most = std::max_element(named.rbegin(), named.rend());
        if (*most == 0)
            break;
        --*most;
    }

    std::vector<std::string> lines;
    for (std::size_t f = 0; f < check.faults.size(); ++f) {
        const std::vector<FaultDrug>& drugs = check.faults[f].drugs;
        lines.push_back(summary.at(f));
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
    const RatioResult ratio = computeRatio(connection, inputs, decimalSeparator);
    if (ratio.refused)
        return std::nullopt;
    const std::optional<std::vector<TrendMonth>> trend = computeTrend(connection, inputs, decimalSeparator);
    const std::optional<std::vector<Candidate>> candidates =
        computeCandidates(connection, inputs, decimalSeparator, kReportCandidates);
    const std::optional<MonthCheck> check = checkMonth(connection, inputs);
    if (!trend || !candidates || !check)
        return std::nullopt;
    return reportPage(inputs, ratio, *trend, *candidates, reportFaultLines(*check), today, decimalSeparator);
}

} // namespace qorvel::usagecalc
