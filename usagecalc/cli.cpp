#include "cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "db.h"
#include "ratio.h"

namespace qorvel::usagecalc {

namespace {

// A rounded quantity as a whole number ("-0" shows as "0").
std::string wholeNumber(double value)
{
    if (value == 0)
        value = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

// The grid's "#,##0": thousands separated by commas.
std::string groupedNumber(double value)
{
    std::string digits = wholeNumber(value);
    std::size_t start = digits[0] == '-' ? 1 : 0;
    for (std::size_t i = digits.size(); i > start + 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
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
        out << ",\"gai\":" << wholeNumber(row.gai) << ",\"nyu\":" << wholeNumber(row.nyu)
            << ",\"goukei\":" << wholeNumber(row.goukei) << '}';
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
        out << row.flg << ',' << wholeNumber(row.gai) << ',' << wholeNumber(row.nyu) << ','
            << wholeNumber(row.goukei) << '\n';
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
            numWidth = std::max(numWidth, groupedNumber(v).size());
    }
    out << padRight("区分", flgWidth) << "  " << padLeft("外来", numWidth) << "  " << padLeft("入院", numWidth)
        << "  " << padLeft("合計", numWidth) << '\n';
    for (const RatioRow& row : r.rows)
        out << padRight(row.flg, flgWidth) << "  " << padLeft(groupedNumber(row.gai), numWidth) << "  "
            << padLeft(groupedNumber(row.nyu), numWidth) << "  " << padLeft(groupedNumber(row.goukei), numWidth)
            << '\n';
    out << '\n';
    const std::size_t labelWidth = columns("後発医薬品割合(除外)");
    out << padRight("カットオフ値", labelWidth) << "  " << r.labels.cutoff << '\n';
    out << padRight("後発医薬品割合", labelWidth) << "  " << r.labels.kou << '\n';
    out << padRight("後発医薬品割合(除外)", labelWidth) << "  " << r.labels.koujyogai << '\n';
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
    app.add_flag("--show-sql", showSql, "write the statements run and the bound values to the error stream");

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
        inputs.gaiMode = OutpatientMode::GRB2;
        inputs.gaiText = *gaiContains;
    } else if (gaiCode) {
        inputs.gaiMode = OutpatientMode::GRB3;
        inputs.gaiText = *gaiCode;
    } else if (gaiPrefix) {
        inputs.gaiText = *gaiPrefix;
    }
    if (nyuContains) {
        inputs.nyuMode = InpatientMode::NRB2;
        inputs.nyuText = *nyuContains;
    } else if (nyuCode) {
        inputs.nyuMode = InpatientMode::NRB3;
        inputs.nyuText = *nyuCode;
    } else if (nyuPrefix) {
        inputs.nyuText = *nyuPrefix;
    }

    RatioResult result;
    try {
        db::Connection connection;
        if (showSql && !refuses(inputs)) {
            err << statementText(inputs.gaiMode, inputs.nyuMode, Method::Fast);
            err << "-- :yymm = " << inputs.yymm << "\n-- :yymmkbn = " << inputs.yymmkbn
                << "\n-- :gai = " << gaiParameter(inputs.gaiMode, inputs.gaiText)
                << "\n-- :nyu = " << nyuParameter(inputs.nyuMode, inputs.nyuText) << '\n';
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
