// What a calculation is asked for: the month, its division, the outpatient condition (which
// visits count, by an act row of the same visit) and the inpatient exclusion (which usage
// rows are left out); the refusal of an empty text; and the statement lines and bound
// values by which every computation applies the two conditions. Plain C++; the reference
// statement, the scan and the windows all build on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/copyformat.h"
#include "shared/core/db.h"
#include "shared/core/monthslice.h"

namespace qorvel::usagecalc {

// How a condition's text is matched. In the window each is a radio button with its own
// edit box: outpatient GRB1..GRB3 with E_rgb1..3, inpatient NRB1..NRB3 with E_ngb1..3.
enum class Match {
    Prefix, // the name begins with the text ("名称の先頭に下記文字が含まれたRp" / "...含まれるデータ")
    Contains, // the name contains the text ("名称に下記文字が含まれたRp" / "...含まれたデータ")
    Code, // the hospital point code equals the text ("指定した病院点数マスタコードが含まれたRp" / ...)
};

// The captions of the two condition groups and of their radio buttons, in the order of
// Match: what the window shows and the report prints.
inline constexpr const char* kGaiGroupCaption = "外来(院内処方条件)";
inline constexpr const char* kGaiMatchCaptions[3] = {
    "名称の先頭に下記文字が含まれたRp",
    "名称に下記文字が含まれたRp",
    "指定した病院点数マスタコードが含まれたRp",
};
inline constexpr const char* kNyuGroupCaption = "入院(除外条件)";
inline constexpr const char* kNyuMatchCaptions[3] = {
    "名称の先頭に下記文字が含まれるデータ",
    "名称に下記文字が含まれたデータ",
    "指定した病院点数コードが含まれたデータ",
};

// Defaults of the window's edit boxes E_rgb1 and E_ngb1.
inline constexpr const char* kDefaultGaiText = "処方料";
inline constexpr const char* kDefaultNyuText = "持◆";

// The refusal when the checked condition's text is empty (blanks count as text).
inline constexpr const char* kEmptyTextMessage = "文字が入力されていません。";
inline constexpr const char* kEmptyTextCaption = "後発品使用率";

// One run's inputs: the month slice and the two conditions. The window passes the text
// of the edit box that belongs to the checked radio button of each group.
struct RatioInputs : MonthSlice {
    Match gaiMode = Match::Prefix;
    std::string gaiText = kDefaultGaiText;
    Match nyuMode = Match::Prefix;
    std::string nyuText = kDefaultNyuText;
};

// The empty-text check, outpatient first: true when the run must be refused.
bool refuses(const RatioInputs& inputs);

// The condition lines of the statements, on the act row f (outpatient) and the usage row e
// (inpatient), with the texts bound as :gai and :nyu.
std::string gaiConditionLine(Match match);
std::string nyuConditionLine(Match match);

// The value bound for a condition's text: a like-pattern with '%' added, or the plain code.
std::string conditionParameter(Match match, std::string_view text);

// Binds a condition's text as its line names it (:gai, :nyu).
void bindGai(db::Statement& s, const RatioInputs& inputs);
void bindNyu(db::Statement& s, const RatioInputs& inputs);

// The statement that applies a condition to a month's copy: the numbers of the copy's
// names of the part (Acts: the outpatient condition on the act rows' names; Inpatient: the
// exclusion on the inpatient rows' names) that satisfy the condition line. The names'
// values are those of the rows themselves (same storage class and bytes), so the engine
// tests the line on them exactly as on the rows.
std::string conditionNamesStatement(const usagecopy::MonthCopy& copy, usagecopy::Part part, Match match);

// One flag per name of the part: 1 when it satisfies the run's condition of that part.
std::vector<std::int64_t> passingNames(
    db::Connection& connection, const usagecopy::MonthCopy& copy, usagecopy::Part part, const RatioInputs& inputs);

} // namespace qorvel::usagecalc
