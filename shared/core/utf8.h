// The UTF-8 encoder: every place that turns a code point into UTF-8 bytes (the decoders,
// the workbook converter's escaped characters) uses this one; and the reading of a code
// point from UTF-8 text already checked, for the places that look at characters (the
// escapes of shown texts, the width folding of the search).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace qorvel {

// Writes the UTF-8 form of a code point (one to four bytes) at out and returns the new end.
// The caller passes a scalar value (no surrogate, at most U+10FFFF).
inline char* putUtf8(char* out, char32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Appends the UTF-8 form of a code point to out.
inline void appendUtf8(std::string& out, char32_t cp)
{
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(putUtf8(bytes, cp) - bytes));
}

// The bytes of the sequence a lead byte begins: 1 for ASCII and for a byte that begins
// none.
inline std::size_t utf8SequenceLength(unsigned char lead)
{
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The code point of the sequence at text[i] and its length. A byte that begins no sequence,
// or a sequence cut short by the end of the text, is that byte alone, as U+FFFD.
inline std::pair<char32_t, std::size_t> utf8CodePointAt(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8SequenceLength(lead);
    if (length == 1 || i + length > text.size())
        return {lead < 0x80 ? lead : 0xFFFD, 1};
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return {cp, length};
}

} // namespace qorvel
