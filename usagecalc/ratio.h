// The generic usage ratio: the five category totals of one month and division, and the
// three percentages derived from them. Plain C++; the calculator window and the command
// line both call computeRatio and show what it returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"

namespace qorvel::usagecalc {

// The outpatient condition: which visits count, by an act row of the same visit.
enum class OutpatientMode {
    GRB1, // the act's name begins with the text ("名称の先頭に下記文字が含まれたRp")
    GRB2, // the act's name contains the text ("名称に下記文字が含まれたRp")
    GRB3, // the act's hospital point-master code equals the text ("指定した病院点数マスタコードが含まれたRp")
};

// The inpatient exclusion: which usage rows are left out.
enum class InpatientMode {
    NRB1, // the row's name begins with the text ("名称の先頭に下記文字が含まれるデータ")
    NRB2, // the row's name contains the text ("名称に下記文字が含まれたデータ")
    NRB3, // the row's hospital point code equals the text ("指定した病院点数コードが含まれたデータ")
};

// Defaults of the window's edit boxes E_rgb1 and E_ngb1.
inline constexpr const char* kDefaultGaiText = "処方料";
inline constexpr const char* kDefaultNyuText = "持◆";

// The refusal when the checked condition's text is empty (blanks count as text).
inline constexpr const char* kEmptyTextMessage = "文字が入力されていません。";
inline constexpr const char* kEmptyTextCaption = "後発品使用率";

// The category labels, in row order.
inline constexpr const char* kCategoryLabels[5] = {
    "全医薬品",
    "後発品の有る先発品＆後発品",
    "後発品",
    "(除外)後発品の有る先発品＆後発品",
    "(除外)後発品",
};

// One run's inputs. The window passes the text of the edit box that belongs to the
// checked radio button of each group (E_rgb1/2/3, E_ngb1/2/3).
struct RatioInputs {
    std::string yymm; // month "yyyymm", bound as typed, not validated
    int yymmkbn = 0;  // 0 when RB1 (パターン１) is checked, otherwise 1
    OutpatientMode gaiMode = OutpatientMode::GRB1;
    std::string gaiText = kDefaultGaiText;
    InpatientMode nyuMode = InpatientMode::NRB1;
    std::string nyuText = kDefaultNyuText;
};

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
    std::vector<RatioRow> rows;
    Percentages labels;
    std::string statementText;
};

// How the totals are computed. Both give the same five rows; Fast is what the programs
// run, Literal is the reference statement of the calculator (slow on large months).
enum class Method { Fast, Literal };

// One calculator run. decimalSeparator is the locale's ('.' on the command line).
// A database error is thrown as db::Error.
RatioResult computeRatio(db::Connection& connection, const RatioInputs& inputs, std::string_view decimalSeparator = ".",
    Method method = Method::Fast);

// --- The parts of a run, public for the tests and the benchmark. ---

// The empty-text check, outpatient first: true when the run must be refused.
bool refuses(const RatioInputs& inputs);

// The reference statement: 182 lines joined by '\n', condition lines for these modes.
std::vector<std::string> literalStatementLines(OutpatientMode gaiMode, InpatientMode nyuMode);
std::string literalStatement(OutpatientMode gaiMode, InpatientMode nyuMode);

// The condition lines and the values bound to :gai and :nyu (like-patterns with '%'
// added, or the plain code).
std::string gaiConditionLine(OutpatientMode mode);
std::string nyuConditionLine(InpatientMode mode);
std::string gaiParameter(OutpatientMode mode, std::string_view text);
std::string nyuParameter(InpatientMode mode, std::string_view text);

// The five rows by one method (no empty-text check).
std::vector<RatioRow> runLiteral(db::Connection& connection, const RatioInputs& inputs);
std::vector<RatioRow> runFast(db::Connection& connection, const RatioInputs& inputs);

// The text of the statements a method runs for these modes (the hidden memo's lines).
// The typed texts are not in it: they are bound as :gai and :nyu.
std::string statementText(OutpatientMode gaiMode, InpatientMode nyuMode, Method method);

// The percentages from the totals T1..T5 (goukei of rows 1 to 5).
Percentages computePercentages(const double (&t)[5], std::string_view decimalSeparator = ".");

// One label text: round(p * 1000) to even, divided by 10, in the shortest general form,
// then "%". p is the quotient computed in extended precision. No text when the rounded
// value does not fit a 64-bit integer.
std::optional<std::string> formatPercent(long double p, std::string_view decimalSeparator = ".");

} // namespace qorvel::usagecalc
