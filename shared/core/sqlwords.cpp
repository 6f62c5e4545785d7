/*
 * Joins an act key's columns into one SQL condition equating two aliased rows.
 */
#include "shared/core/sqlwords.h"

namespace qorvel::sql {

std::string sameActKey(const ActKey& key, std::string_view act, std::string_view row)
{
    std::string match;
    for (const char* column : key) {
        if (!match.empty())
            match += " and ";
        // A NULL in either column makes this comparison fail to match.
        match.append(act).append(".").append(column).append(" = ").append(row).append(".").append(column);
    }
    return match;
}

} // namespace qorvel::sql
