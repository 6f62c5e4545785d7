// The generic usage ratio: the five category totals of one month and division, and the
// three percentages derived from them. Plain C++; the calculator window and the command
// line both call computeRatio and show what it returns. The conditions of a run are
// conditions.h's; the fast method's scan is usagescan.h's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usagecalc/categories.h"
#include "usagecalc/conditions.h"
#include "usagecalc/tiers.h"
#include "shared/core/db.h"

namespace qorvel::usagecalc {

namespace scan {
class CategorySums;
}

// One result row: the category label and its rounded quantities.
struct RatioRow {
    std::string flg;
    double gai = 0;
    double nyu = 0;
    double goukei = 0;

    bool operator==(const RatioRow&) const = default;
};

// The three label texts, each "0%" until computed.
struct Percentages {
    std::string cutoff = "0%";    // L_cutoff: T2 / T1
    std::string kou = "0%";       // L_kou: T3 / T2
    std::string koujyogai = "0%"; // L_koujyogai: (T3 - T5) / (T2 - T4)

    bool operator==(const Percentages&) const = default;
};

// What a run gives: either the refusal (refused; show kEmptyTextMessage with the caption
// kEmptyTextCaption, rows empty, labels "0%", statement not run) or the five rows and the
// labels, with the text of the statements that were run (what the hidden memo holds).
struct RatioResult {
    bool refused = false;
    bool noRows = false; // the month's slice holds no usage row: the zeros are no figures
    std::vector<RatioRow> rows;
    Percentages labels;
    TierStanding standing; // the incentive tier the totals reach, by the thresholds in the file
    std::string statementText;
    // What the month's rows were as they were read, per part of its usage copy (acts,
    // outpatient, inpatient: usagecopy::copyDigests); zero by the Literal method.
    std::array<std::uint64_t, 3> readDigests{};
};

// What is said beside the figures of a month without usage rows: "2026年11月のデータは
// ありません".
std::string noRowsText(const std::string& yymm);

// Whether the slice has a usage row on either side (each table's month index answers at
// once).
bool sliceHasUsageRows(db::Connection& connection, const MonthSlice& slice);

// How the totals are computed. Both give the same five rows; Fast is what the programs
// run, Literal is the reference statement of the calculator (slow on large months).
enum class Method { Fast, Literal };

// One calculator run. decimalSeparator is the locale's ('.' on the command line).
// A database error is thrown as db::Error.
RatioResult computeRatio(db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator = ".",
    Method method = Method::Fast);

// --- The parts of a run, public for the tests and the benchmark. ---

// The reference statement: 182 lines joined by '\n', condition lines for these modes.
std::vector<std::string> literalStatementLines(Match gaiMode, Match nyuMode);
std::string literalStatement(Match gaiMode, Match nyuMode);

// The five rows by one method (no empty-text check). The reference statement runs with
// exact sums in place of the engine's sum() (useExactSumInStatements).
std::vector<RatioRow> runLiteral(db::Connection& connection, const RatioInputs& inputs);
// readDigests, when given, gets what the month's rows were as they were read.
std::vector<RatioRow> runFast(
    db::Connection& connection, const RatioInputs& inputs, std::array<std::uint64_t, 3>* readDigests = nullptr);

// The five result rows of a scan's sums: each side rounded, then added.
std::vector<RatioRow> totalRows(const scan::CategorySums& gai, const scan::CategorySums& nyu);

// The text of the statements a method runs for these modes (the hidden memo's lines).
// The typed texts are not in it: they are bound as :gai and :nyu.
std::string statementText(Match gaiMode, Match nyuMode, Method method);

// The percentages from the totals T1..T5 (goukei of rows 1 to 5).
Percentages computePercentages(const double (&t)[5], std::string_view decimalSeparator = ".");

// One label text: round(p * 1000) to even, divided by 10, in the shortest general form,
// then "%". p is the quotient computed in extended precision. No text when the rounded
// value does not fit a 64-bit integer.
std::optional<std::string> formatPercent(long double p, std::string_view decimalSeparator = ".");

// A label or a rise as the report and the side views show it, always with one decimal:
// "66%" gives "66.0%", "+3" gives "+3.0"; a text with a decimal already, in scientific
// form or empty, stays as it is.
std::string withOneDecimal(std::string_view label, std::string_view decimalSeparator = ".");

// The number a label text stands for, as a chart plots it: "66.7%" gives 66.7 (read with
// the separator it was written with), "1.5E17%" 1.5e17; a text that is no percentage
// gives 0.
double percentNumber(std::string_view label, std::string_view decimalSeparator = ".");

} // namespace qorvel::usagecalc
