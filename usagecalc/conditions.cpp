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
    return match == Match::Code ? "  and not (e.tencode = :nyu)" : "  and not (e.meisyou like :nyu)";
}

std::string conditionParameter(Match match, std::string_view text)
{
    switch (match) {
    case Match::Prefix: return std::string(text) + "%";
    case Match::Contains: return "%" + std::string(text) + "%";
    case Match::Code: break;
    }
    return std::string(text);
}

} // namespace qorvel::usagecalc
