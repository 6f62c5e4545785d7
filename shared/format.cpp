/*
 * Prints a double as a whole number, then copies its digits with commas between groups of three.
 */
#include "format.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace qorvel {

std::string groupThousands(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::round(value) + 0.0); // + 0.0: no "-0"
    const std::string_view number = buffer;
    const std::size_t start = number[0] == '-' ? 1 : 0;
    std::string grouped(number.substr(0, start));
    for (std::size_t i = start; i < number.size(); ++i) {
        // 1234567 gets commas at i = 1 and 4, with 6 and 3 digits left.
        if (i > start && (number.size() - i) % 3 == 0)
            grouped += ',';
        grouped += number[i];
    }
    return grouped;
}

} // namespace qorvel
