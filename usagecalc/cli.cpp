#include "cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "candidates.h"
#include "db.h"
#include "format.h"
#include "gridtext.h"
#include "ratio.h"
#include "trend.h"

namespace qorvel::usagecalc {

namespace {

// A rounded quantity in JSON.
std::string jsonWhole(double value)
{
    return jsonNumber(value, wholeNumber(value));
}

void writeJsonString(std::ostream& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out << '"';
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (u < 0x20)
            out << "\\u00" << kHex[u >> 4] << kHex[u & 0xf];
        else
            out << c;
    }
    out << '"';
}

void writeJson(std::ostream& out, const RatioResult& r)
{
    out << "{\"rows\":[";
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const RatioRow& row = r.rows[i];
        if (i > 0)
            out << ',';
        out << "{\"flg\":";
        writeJsonString(out, row.flg);
        out << ",\"gai\":" << jsonWhole(row.gai) << ",\"nyu\":" << jsonWhole(row.nyu)
            << ",\"goukei\":" << jsonWhole(row.goukei) << '}';
    }
    out << "],\"cutoff\":";
    writeJsonString(out, r.labels.cutoff);
    out << ",\"kou\":";
    writeJsonString(out, r.labels.kou);
    out << ",\"koujyogai\":";
    writeJsonString(out, r.labels.koujyogai);
    out << "}\n";
}

// The labels hold no comma or quote; the grid's titles head the rows.
void writeCsv(std::ostream& out, const RatioResult& r)
{
    out << "区分,外来,入院,合計\n";
    for (const RatioRow& row : r.rows)
        out << row.flg << ',' << wholeNumber(row.gai) << ',' << wholeNumber(row.nyu) << ',' << wholeNumber(row.goukei)
            << '\n';
    out << "カットオフ値," << r.labels.cutoff << '\n';
    out << "後発医薬品割合," << r.labels.kou << '\n';
    out << "後発医薬品割合(除外)," << r.labels.koujyogai << '\n';
}

// Terminal columns of a UTF-8 text: ASCII one column, everything else two.
std::size_t columns(std::string_view text)
{
    std::size_t n = 0;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80)
            n += 1;
        else if ((u & 0xC0) != 0x80)
            n += 2;
    }
    return n;
}

std::string padRight(std::string_view text, std::size_t width)
{
    std::size_t w = columns(text);
    return std::string(text) + std::string(w < width ? width - w : 0, ' ');
}

std::string padLeft(std::string_view text, std::size_t width)
{
    std::size_t w = columns(text);
    return std::string(w < width ? width - w : 0, ' ') + std::string(text);
}

void writeTable(std::ostream& out, const RatioResult& r)
{
    std::size_t flgWidth = columns("区分");
    std::size_t numWidth = columns("合計");
    for (const RatioRow& row : r.rows) {
        flgWidth = std::max(flgWidth, columns(row.flg));
        for (double v : {row.gai, row.nyu, row.goukei})
            numWidth = std::max(numWidth, groupThousands(v).size());
    }
    out << padRight("区分", flgWidth) << "  " << padLeft("外来", numWidth) << "  " << padLeft("入院", numWidth) << "  "
        << padLeft("合計", numWidth) << '\n';
    for (const RatioRow& row : r.rows)
        out << padRight(row.flg, flgWidth) << "  " << padLeft(groupThousands(row.gai), numWidth) << "  "
            << padLeft(groupThousands(row.nyu), numWidth) << "  " << padLeft(groupThousands(row.goukei), numWidth)
            << '\n';
    out << '\n';
    const std::size_t labelWidth = columns("後発医薬品割合(除外)");
    out << padRight("カットオフ値", labelWidth) << "  " << r.labels.cutoff << '\n';
    out << padRight("後発医薬品割合", labelWidth) << "  " << r.labels.kou << '\n';
    out << padRight("後発医薬品割合(除外)", labelWidth) << "  " << r.labels.koujyogai << '\n';
}

// --- The trend and the switch candidates. ---

// A quantity that need not be whole with at most two decimals, for the terminal.
std::string shortNumber(double value)
{
    if (auto text = nonFiniteText(value))
        return *text;
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.2f", value)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.2f", value);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text == "-0" ? "0" : text;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.

void writeJsonTotals(std::ostream& out, const double (&t)[5])
{
    out << '[';
    for (int c = 0; c < 5; ++c)
        out << (c > 0 ? "," : "") << jsonWhole(t[c]);
    out << ']';
}

void writeTrendJson(std::ostream& out, const std::vector<TrendMonth>& trend)
{
    out << "{\"months\":[";
    for (std::size_t i = 0; i < trend.size(); ++i) {
        const TrendMonth& m = trend[i];
        out << (i > 0 ? "," : "") << "{\"yymm\":";
        writeJsonString(out, m.yymm);
        out << ",\"totals\":";
        writeJsonTotals(out, m.t);
        for (auto [name, text] :
            {std::pair{"cutoff", &m.labels.cutoff}, {"kou", &m.labels.kou}, {"koujyogai", &m.labels.koujyogai}}) {
            out << ",\"" << name << "\":";
            writeJsonString(out, *text);
        }
        out << ",\"totals3m\":";
        writeJsonTotals(out, m.t3m);
        for (auto [name, text] : {std::pair{"cutoff3m", &m.labels3m.cutoff}, {"kou3m", &m.labels3m.kou},
                 {"koujyogai3m", &m.labels3m.koujyogai}}) {
            out << ",\"" << name << "\":";
            writeJsonString(out, *text);
        }
        out << '}';
    }
    out << "]}\n";
}

constexpr const char* kShareTitles[3] = {"カットオフ値", "後発医薬品割合", "後発医薬品割合(除外)"};
constexpr const char* kThreeMonths = "3か月";

void writeTrendCsv(std::ostream& out, const std::vector<TrendMonth>& trend)
{
    out << "月";
    for (const char* prefix : {"", kThreeMonths}) {
        for (const char* label : kCategoryLabels)
            out << ',' << prefix << label;
        for (const char* title : kShareTitles)
            out << ',' << prefix << title;
    }
    out << '\n';
    for (const TrendMonth& m : trend) {
        out << m.yymm;
        for (int c = 0; c < 5; ++c)
            out << ',' << wholeNumber(m.t[c]);
        out << ',' << m.labels.cutoff << ',' << m.labels.kou << ',' << m.labels.koujyogai;
        for (int c = 0; c < 5; ++c)
            out << ',' << wholeNumber(m.t3m[c]);
        out << ',' << m.labels3m.cutoff << ',' << m.labels3m.kou << ',' << m.labels3m.koujyogai << '\n';
    }
}

// Columns padded to their widest cell; the first left-aligned, the others right-aligned.
void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& lines)
{
    std::vector<std::size_t> widths;
    for (const auto& line : lines)
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths.resize(std::max(widths.size(), line.size()));
            widths[i] = std::max(widths[i], columns(line[i]));
        }
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i)
            text += i == 0 ? padRight(line[i], widths[i]) : "  " + padLeft(line[i], widths[i]);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    }
}

// The month's shares, then those of the three months ending with it; the totals below.
void writeTrendTable(std::ostream& out, const std::vector<TrendMonth>& trend)
{
    std::vector<std::vector<std::string>> shares{{"月"}};
    for (const char* prefix : {"", kThreeMonths})
        for (const char* title : kShareTitles)
            shares[0].push_back(std::string(prefix) + title);
    std::vector<std::vector<std::string>> totals{{"月"}};
    for (int c = 0; c < 5; ++c)
        totals[0].push_back("T" + std::to_string(c + 1));
    for (int c = 0; c < 5; ++c)
        totals[0].push_back(std::string(kThreeMonths) + "T" + std::to_string(c + 1));
    for (const TrendMonth& m : trend) {
        shares.push_back({m.yymm, m.labels.cutoff, m.labels.kou, m.labels.koujyogai, m.labels3m.cutoff, m.labels3m.kou,
            m.labels3m.koujyogai});
        std::vector<std::string> line{m.yymm};
        for (int c = 0; c < 5; ++c)
            line.push_back(groupThousands(m.t[c]));
        for (int c = 0; c < 5; ++c)
            line.push_back(groupThousands(m.t3m[c]));
        totals.push_back(std::move(line));
    }
    writeColumns(out, shares);
    out << '\n';
    writeColumns(out, totals);
    out << '\n';
    for (int c = 0; c < 5; ++c)
        out << 'T' << c + 1 << ' ' << kCategoryLabels[c] << '\n';
}

void writeCandidatesJson(std::ostream& out, const std::vector<Candidate>& list)
{
    out << '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Candidate& c = list[i];
        out << (i > 0 ? "," : "") << "{\"yjcode\":";
        writeJsonString(out, c.yjcode);
        out << ",\"yakcode\":";
        writeJsonString(out, c.yakcode);
        out << ",\"name\":";
        writeJsonString(out, c.name);
        out << ",\"gai\":" << jsonNumber(c.gai, shortestNumber(c.gai))
            << ",\"nyu\":" << jsonNumber(c.nyu, shortestNumber(c.nyu))
            << ",\"total\":" << jsonNumber(c.total, shortestNumber(c.total)) << ",\"rise\":";
        writeJsonString(out, c.rise);
        out << '}';
    }
    out << "]\n";
}

constexpr const char* kCandidateTitles[7] = {
    "YJコード", "薬価基準医薬品コード", "名称", "外来", "入院", "合計", "後発医薬品割合の上昇(ポイント)"};

void writeCandidatesCsv(std::ostream& out, const std::vector<Candidate>& list)
{
    GridRows rows{std::vector<std::string>(std::begin(kCandidateTitles), std::end(kCandidateTitles))};
    for (const Candidate& c : list)
        rows.push_back({c.yjcode, c.yakcode, c.name, shortestNumber(c.gai), shortestNumber(c.nyu),
            shortestNumber(c.total), c.rise});
    out << delimitedText(rows, ',', "\n");
}

void writeCandidatesTable(std::ostream& out, const std::vector<Candidate>& list)
{
    std::vector<std::vector<std::string>> lines{{}};
    for (const char* title : kCandidateTitles)
        lines[0].push_back(title);
    for (const Candidate& c : list)
        lines.push_back(
            {c.yjcode, c.yakcode, c.name, shortNumber(c.gai), shortNumber(c.nyu), shortNumber(c.total), c.rise});
    writeColumns(out, lines);
}

} // namespace

int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{"後発品使用計算ツール: the generic usage ratio of one month, on ./qorvel.sqlite3"};
    std::string month;
    int pattern = 1;
    std::optional<std::string> gaiPrefix, gaiContains, gaiCode, nyuPrefix, nyuContains, nyuCode;
    std::string format = "table";
    bool showSql = false;

    app.add_option("--month", month, "month, yyyymm")->required();
    app.add_option("--pattern", pattern, "month division: 1 (パターン１) or 2 (パターン２)")
        ->check(CLI::IsMember({1, 2}));
    auto* gp = app.add_option("--gai-prefix", gaiPrefix, "outpatient: act name begins with T (default 処方料)");
    auto* gc = app.add_option("--gai-contains", gaiContains, "outpatient: act name contains T");
    auto* gk = app.add_option("--gai-code", gaiCode, "outpatient: act's hospital point-master code is C");
    auto* np = app.add_option("--nyu-prefix", nyuPrefix, "inpatient exclusion: name begins with T (default 持◆)");
    auto* nc = app.add_option("--nyu-contains", nyuContains, "inpatient exclusion: name contains T");
    auto* nk = app.add_option("--nyu-code", nyuCode, "inpatient exclusion: hospital point code is C");
    gp->excludes(gc, gk);
    gc->excludes(gk);
    np->excludes(nc, nk);
    nc->excludes(nk);
    app.add_option("--format", format, "table, csv or json")->check(CLI::IsMember({"table", "csv", "json"}));
    auto* sql =
        app.add_flag("--show-sql", showSql, "write the statements run and the bound values to the error stream");
    bool trendWanted = false, candidatesWanted = false;
    std::size_t limit = 0;
    auto* tr = app.add_flag(
        "--trend", trendWanted, "the twelve months ending with --month (those with data), with three-month sums");
    auto* ca = app.add_flag("--candidates", candidatesWanted,
        "brand-name drugs with generics of --month by quantity, with the rise of the generic share");
    auto* li = app.add_option("--limit", limit, "with --candidates: the first N only (0: all)");
    tr->excludes(ca, sql);
    ca->excludes(sql);
    li->needs(ca);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "usagecalc: " << e.what() << '\n';
        return 2;
    }

    RatioInputs inputs;
    inputs.yymm = month;
    inputs.yymmkbn = pattern == 1 ? 0 : 1;
    if (gaiContains) {
        inputs.gaiMode = Match::Contains;
        inputs.gaiText = *gaiContains;
    } else if (gaiCode) {
        inputs.gaiMode = Match::Code;
        inputs.gaiText = *gaiCode;
    } else if (gaiPrefix) {
        inputs.gaiText = *gaiPrefix;
    }
    if (nyuContains) {
        inputs.nyuMode = Match::Contains;
        inputs.nyuText = *nyuContains;
    } else if (nyuCode) {
        inputs.nyuMode = Match::Code;
        inputs.nyuText = *nyuCode;
    } else if (nyuPrefix) {
        inputs.nyuText = *nyuPrefix;
    }

    if (trendWanted || candidatesWanted) {
        std::optional<std::vector<TrendMonth>> trend;
        std::optional<std::vector<Candidate>> candidates;
        try {
            db::Connection connection;
            if (trendWanted)
                trend = computeTrend(connection, inputs, ".");
            else
                candidates = computeCandidates(connection, inputs, ".", limit);
        } catch (const std::exception& e) {
            err << e.what() << '\n';
            return 2;
        }
        if (!trend && !candidates) {
            err << kEmptyTextMessage << '\n';
            return 1;
        }
        if (trend)
            format == "json"  ? writeTrendJson(out, *trend)
            : format == "csv" ? writeTrendCsv(out, *trend)
                              : writeTrendTable(out, *trend);
        else
            format == "json"  ? writeCandidatesJson(out, *candidates)
            : format == "csv" ? writeCandidatesCsv(out, *candidates)
                              : writeCandidatesTable(out, *candidates);
        return 0;
    }

    RatioResult result;
    try {
        db::Connection connection;
        if (showSql && !refuses(inputs)) {
            err << statementText(inputs.gaiMode, inputs.nyuMode, Method::Fast);
            err << "-- :yymm = " << inputs.yymm << "\n-- :yymmkbn = " << inputs.yymmkbn
                << "\n-- :gai = " << conditionParameter(inputs.gaiMode, inputs.gaiText)
                << "\n-- :nyu = " << conditionParameter(inputs.nyuMode, inputs.nyuText) << '\n';
        }
        result = computeRatio(connection, inputs, ".");
    } catch (const std::exception& e) {
        err << e.what() << '\n';
        return 2;
    }
    if (result.refused) {
        err << kEmptyTextMessage << '\n';
        return 1;
    }

    if (format == "json")
        writeJson(out, result);
    else if (format == "csv")
        writeCsv(out, result);
    else
        writeTable(out, result);
    return 0;
}

int runHeadless(int argc, char** argv)
{
    return runHeadless(argc, argv, std::cout, std::cerr);
}

} // namespace qorvel::usagecalc
