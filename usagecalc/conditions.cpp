/*
 * Turns a run's two conditions into SQL lines and bound values, and applies them to the names of a
 * month's copy. passingNames builds one part's statement, binds the slice and that part's text,
 * and marks the returned ids in a vector indexed by name id. The mode that picks a line must also
 * shape its bound value, since one line takes a like pattern and the other a plain code.
 */
#include "usagecalc/conditions.h"

namespace qorvel::usagecalc {

bool refuses(const RatioInputs& inputs)
{
    // Outpatient first; a text of blanks is not empty.
    return inputs.gaiText.empty() || inputs.nyuText.empty();
}

std::string gaiConditionLine(Match match)
{
    return match == Match::Code ? "  and f.tencode = :gai" : "  and f.meisyou like :gai";
}

std::string nyuConditionLine(Match match)
{
    // True means the row stays in. A null name or code makes the negation null too, so such a row
    // does not pass.
    return match == Match::Code ? "  and not (e.tencode = :nyu)" : "  and not (e.meisyou like :nyu)";
}

std::string conditionParameter(Match match, std::string_view text)
{
    // Under Prefix, 処方料 is bound as 処方料%; a % or _ already in the text still acts as a wildcard.
    switch (match) {
    case Match::Prefix: return std::string(text) + "%";
    case Match::Contains: return "%" + std::string(text) + "%";
    case Match::Code: break;
    }
    return std::string(text);
}

void bindGai(db::Statement& s, const RatioInputs& inputs)
{
    s.bindText(":gai", conditionParameter(inputs.gaiMode, inputs.gaiText));
}

void bindNyu(db::Statement& s, const RatioInputs& inputs)
{
    s.bindText(":nyu", conditionParameter(inputs.nyuMode, inputs.nyuText));
}

std::string conditionNamesStatement(const usagecopy::MonthCopy& copy, usagecopy::Part part, Match match)
{
    // The alias each condition line is written on: the act row f, the usage row e.
    const bool acts = part == usagecopy::Part::Acts;
    const std::string a = acts ? "f" : "e";
    return "select " + a + ".id from " + usagecopy::namesTable(copy) + " " + a + "\nwhere " + a + ".yymm = :yymm and "
           + a + ".yymmkbn = :yymmkbn and " + a + ".part = " + std::to_string(usagecopy::partNumber(part)) + "\n"
           + (acts ? gaiConditionLine(match) : nyuConditionLine(match));
}

std::vector<std::int64_t> passingNames(
    db::Connection& connection, const usagecopy::MonthCopy& copy, usagecopy::Part part, const RatioInputs& inputs)
{
    const bool acts = part == usagecopy::Part::Acts;
    std::vector<std::int64_t> flags(copy[part].names, 0);
    db::Statement s(connection, conditionNamesStatement(copy, part, acts ? inputs.gaiMode : inputs.nyuMode));
    copy.slice.bind(s);
    if (acts)
        bindGai(s, inputs);
    else
        bindNyu(s, inputs);
    // Names not returned keep 0, and an id outside the vector is skipped before it can index it.
    while (s.step())
        if (const std::int64_t id = s.columnInt(0); id >= 0 && id < static_cast<std::int64_t>(flags.size()))
            flags[static_cast<std::size_t>(id)] = 1;
    return flags;
}

} // namespace qorvel::usagecalc
