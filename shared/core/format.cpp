/*
 * Turns doubles into text for display and for JSON. The four number formatters first let
 * nonFiniteText() answer for NaN and the infinities, so the digit code below them sees finite
 * values only.
 */
#include "shared/core/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace qorvel {

namespace {

// The rounded value with every digit ("-0" shows as "0"); the largest double has 309.
std::string wholeDigits(double value)
{
    // round() takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; "%.0f" then has no
    // fraction left to round.
    const double rounded = std::round(value) + 0.0; // + 0.0: no "-0"
    std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%.0f", rounded)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.0f", rounded);
    return text;
}

} // namespace

// NaN gives an empty text, which is still an answer: callers must test the optional, not the text.
std::optional<std::string> nonFiniteText(double value)
{
    if (std::isnan(value))
        return std::string();
    if (std::isinf(value))
        return value < 0 ? "-∞" : "∞";
    return std::nullopt;
}

std::string groupThousands(double value)
{
    if (auto text = nonFiniteText(value))
        return *text;
    const std::string number = wholeDigits(value);
    const std::size_t start = number[0] == '-' ? 1 : 0;
    std::string grouped(number.substr(0, start));
    for (std::size_t i = start; i < number.size(); ++i) {
        // A comma goes in where a multiple of three digits remains: -1234567 becomes -1,234,567.
        // The test against start prevents "-,123".
        if (i > start && (number.size() - i) % 3 == 0)
            grouped += ',';
        grouped += number[i];
    }
    return grouped;
}

std::string wholeNumber(double value)
{
    if (auto text = nonFiniteText(value))
        return *text;
    return wholeDigits(value);
}

std::string shortestNumber(double value)
{
    if (auto text = nonFiniteText(value))
        return *text;
    char buffer[32]; // the longest shortest form is 24 characters ("-2.2250738585072014e-308")
    // to_chars writes no terminator, so the text is built up to the returned end.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0).ptr;
    return std::string(buffer, end);
}

std::string plainNumber(double value)
{
    if (auto text = nonFiniteText(value))
        return *text;
    char buffer[400]; // the longest is the smallest subnormal: "0." and 323 zeros before its digits
    // Fixed notation never uses an exponent: 100000 stays "100000", where shortestNumber() gives
    // "1e+05".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

std::string jsonNumber(double value, std::string text)
{
    return std::isfinite(value) ? text : "null";
}

} // namespace qorvel
