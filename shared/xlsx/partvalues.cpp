// The converter's refusal and the _xHHHH_ escapes of cell texts (partvalues.h).
#include "shared/xlsx/partvalues.h"

#include <algorithm>

#include "shared/core/utf8.h"
#include "shared/xlsx/limits.h"

namespace qorvel::claimintake::detail {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

[[noreturn]] void fail(const std::string& reason)
{
    throw ConvertError(reason);
}

// Works on the tail that begins at from and no earlier, so a caller that keeps many strings in one
// buffer can decode the newest without touching those before it.
void decodeEscapes(std::string& s, std::size_t from)
{
    if (s.find("_x", from) == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size() - from);
    for (std::size_t i = from; i < s.size();) {
        // An escape is seven bytes, and i + 6 < s.size() keeps every index below in bounds;
        // "_x0041_" gives v = 65 and appends "A".
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                int h = hexValue(s[i + k]);
                ok = ok && h >= 0;
                v = v * 16 + std::max(h, 0);
            }
            // Surrogate halves are no characters of their own, so their escape stays as written,
            // like one with a bad digit.
            if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
                appendUtf8(out, static_cast<std::uint32_t>(v));
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    s.resize(from);
    s += out;
}

} // namespace qorvel::claimintake::detail
