// Number texts shared by the windows and the command lines.
#pragma once

#include <string>

namespace qorvel {

// "#,##0": the value rounded to a whole number (halves away from zero), with its
// thousands separated by commas: 1234567.4 gives "1,234,567".
std::string groupThousands(double value);

} // namespace qorvel
