// Which part is which: the active sheet's part and its companions (shared strings,
// styles), found through workbook.xml and its relationships, and the workbook's date system.
#pragma once

#include <string>

#include "shared/xlsx/archive.h"
#include "shared/xlsx/limits.h"

namespace qorvel::claimintake::detail {

struct Parts {
    std::string sheet;
    std::string sharedStrings; // empty when the workbook has none
    std::string styles;
    bool date1904 = false;
};

// Finds the active sheet's part and its companions through workbook.xml and its
// relationships.
Parts locateParts(const Zip& zip, const detail::ConvertLimits& limits);

} // namespace qorvel::claimintake::detail
