// What every unit of the workbook converter shares: its refusal (a ConvertError with the
// cause), and the values as the parts write them: texts trimmed of blanks, unsigned
// numbers, and the _xHHHH_ escapes of cell texts.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qorvel::claimintake::detail {

[[noreturn]] void fail(const std::string& reason);

inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

inline std::optional<std::uint64_t> parseUnsigned(std::string_view s)
{
    s = trim(s);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

// Cell texts escape characters that XML cannot carry as _xHHHH_ (and a literal "_x" as
// _x005F_x); the cell shows the character.
void decodeEscapes(std::string& s, std::size_t from = 0);

} // namespace qorvel::claimintake::detail
