#include "format.h"

#include <cmath>
#include <cstdio>

namespace qorvel {

std::string groupThousands(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value) + 0.0); // + 0.0: no "-0"
    std::string digits = buffer;
    const std::size_t start = digits[0] == '-' ? 1 : 0;
    for (std::size_t i = digits.size(); i > start + 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
}

} // namespace qorvel
