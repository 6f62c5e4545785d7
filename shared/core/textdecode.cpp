/*
 * Turns the raw bytes of a text into UTF-8, or throws InputError with the byte offset of what
 * cannot be decoded. A caller first takes the encoding from the byte-order mark, then hands the
 * bytes after it to the matching decoder together with their position in the file. Code page 932
 * goes through a lookup table built on first need, UTF-8 is scanned and left as it is, and UTF-16
 * is decoded whole or in pieces. The piecewise form only decides how many bytes are ready and
 * leaves the decoding to the whole-text function, so both give the same errors.
 */
#include "shared/core/textdecode.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <vector>

#include "shared/core/causes.h"
#include "shared/core/utf8.h"

namespace qorvel::text {

namespace {

std::string hexByte(unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// offset is within bytes; base is where bytes start in the file, for the message.
[[noreturn]] void undecodable(
    causes::Cause cause, std::size_t offset, std::string_view bytes, std::size_t len, std::size_t base)
{
    std::string seq;
    // The second bound stops at the end of bytes, so len may reach past it.
    for (std::size_t i = 0; i < len && offset + i < bytes.size(); ++i)
        seq += (i ? " " : "") + hexByte(static_cast<unsigned char>(bytes[offset + i]));
    throw InputError(causes::text(cause, {std::to_string(base + offset), seq}));
}

// Code page 932 with Windows' table, taken once from glibc's iconv ("CP932"). Each entry
// holds the UTF-16 code unit of a single byte or of a lead/trail pair, or 0 when iconv
// refuses the sequence (no valid multi-byte sequence maps to U+0000).
struct Cp932Table {
    std::array<std::uint16_t, 256> single{}; // 0 also for lead bytes
    std::array<bool, 256> lead{};
    std::vector<std::uint16_t> pair = std::vector<std::uint16_t>(256 * 256, 0);

    Cp932Table()
    {
        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw InputError(causes::text(causes::Cause::NoCodePage932));
        auto convert = [&](const char* in, std::size_t inLen) -> std::uint32_t {
            char inBuf[2];
            std::memcpy(inBuf, in, inLen);
            char outBuf[8];
            char* ip = inBuf;
            char* op = outBuf;
            std::size_t il = inLen;
            std::size_t ol = sizeof outBuf;
            // Puts the converter back in its initial state, so a sequence refused earlier cannot
            // affect this one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0)
                return 0xFFFFFFFF;
            // Exactly one UTF-16 code unit is accepted, as a table entry has room for no more.
            if (op - outBuf != 2)
                return 0xFFFFFFFF;
            return static_cast<unsigned char>(outBuf[0]) | (static_cast<unsigned char>(outBuf[1]) << 8);
        };
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            std::uint32_t cp = convert(&c, 1);
            if (cp != 0xFFFFFFFF) {
                // Byte 00 also stores 0 here, which does no harm: decodeCp932 copies bytes below
                // 0x80 without looking them up.
                single[b] = static_cast<std::uint16_t>(cp);
                continue;
            }
            // Not a character on its own: a lead byte when some trail byte completes it.
            for (int t = 0x40; t < 256; ++t) {
                char two[2] = {c, static_cast<char>(t)};
                std::uint32_t cp2 = convert(two, 2);
                if (cp2 != 0xFFFFFFFF && cp2 != 0) {
                    pair[b * 256 + t] = static_cast<std::uint16_t>(cp2);
                    lead[b] = true;
                }
            }
        }
        iconv_close(cd);
    }
};

const Cp932Table& cp932()
{
    // Initialised once, even when several threads arrive together. If the constructor throws, the
    // next call tries again.
    static const Cp932Table table;
    return table;
}

} // namespace

ByteOrderMark byteOrderMark(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return {Encoding::Utf8, 3};
    // Must be tested before the UTF-16 mark FF FE, which is a prefix of this one. The explicit
    // length keeps the two zero bytes, where a plain literal would end at the first.
    if (bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
        return {Encoding::Utf32LE, 4};
    if (bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return {Encoding::Utf32BE, 4};
    if (bytes.starts_with("\xFF\xFE"))
        return {Encoding::Utf16LE, 2};
    if (bytes.starts_with("\xFE\xFF"))
        return {Encoding::Utf16BE, 2};
    return {Encoding::Cp932, 0};
}

std::string_view decodeCp932(std::string_view bytes, std::string& buffer, std::size_t base)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && p[i] < 0x80)
        ++i;
    // The result views the caller's bytes and buffer is untouched, so the view lasts only as long
    // as those bytes. Pure ASCII text never causes the table to be built.
    if (i == n)
        return bytes;
    // A byte gives at most three UTF-8 bytes (half-width katakana), a pair at most three.
    if (buffer.size() < n * 3)
        buffer.resize(n * 3);
    std::memcpy(buffer.data(), bytes.data(), i);
    char* o = buffer.data() + i;
    const Cp932Table& t = cp932();
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = static_cast<char>(b);
            ++i;
        } else if (t.lead[b]) {
            if (i + 1 >= n)
                undecodable(causes::Cause::LeadByteAlone, i, bytes, 1, base);
            // For example 82 A0 reads entry 0x82A0, which holds U+3042, and the output gets E3 81
            // 82.
            std::uint16_t cp = t.pair[b * 256 + p[i + 1]];
            if (cp == 0)
                undecodable(causes::Cause::NotCodePage932, i, bytes, 2, base);
            o = putUtf8(o, cp);
            i += 2;
        } else {
            std::uint16_t cp = t.single[b];
            if (cp == 0)
                undecodable(causes::Cause::NotCodePage932, i, bytes, 1, base);
            o = putUtf8(o, cp);
            ++i;
        }
    }
    // The view points into buffer and is good only until buffer is next changed, for instance by
    // decoding another line into it.
    return {buffer.data(), static_cast<std::size_t>(o - buffer.data())};
}

namespace {

// Where the first sequence that is not well-formed UTF-8 starts (bytes.size() when none
// does), what is wrong with it and how many of its bytes show it.
struct Utf8Scan {
    std::size_t at;
    causes::Cause cause = causes::Cause::NotUtf8;
    std::size_t length = 0;
};

Utf8Scan scanUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // C0 and C1 are left out because they could only begin overlong two-byte forms, so the
        // overlong test below needs no case for length 2.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return {i, causes::Cause::NotUtf8, 1};
        }
        // Tested before the continuation bytes are read, which keeps those reads in range. A text
        // ending in E3 41 is therefore reported as cut short, with length 2, not as a bad
        // continuation byte.
        if (i + len > n)
            return {i, causes::Cause::Utf8CutShort, n - i};
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return {i, causes::Cause::NotUtf8, k + 1};
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The values show what the bit patterns allow: E0 80 80 gives 0 and is overlong, ED A0 80
        // gives the surrogate D800, and F4 90 80 80 gives 0x110000, past the last code point.
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return {i, causes::Cause::NotUtf8, len};
        i += len;
    }
    return {n};
}

} // namespace

void checkUtf8(std::string_view bytes, std::size_t base)
{
    const Utf8Scan scan = scanUtf8(bytes);
    if (scan.at < bytes.size())
        undecodable(scan.cause, scan.at, bytes, scan.length, base);
}

std::size_t wellFormedUtf8Length(std::string_view bytes)
{
    return scanUtf8(bytes).at;
}

std::string decodeUtf16(std::string_view bytes, Encoding byteOrder, std::size_t base)
{
    if (bytes.size() % 2 != 0)
        throw InputError(causes::text(causes::Cause::OddUtf16Length, {std::to_string(base + bytes.size() - 1)}));
    const bool bigEndian = byteOrder == Encoding::Utf16BE;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unit = [&](std::size_t i) -> char32_t { return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8); };
    std::string out;
    // A two-byte unit becomes at most three UTF-8 bytes and a four-byte surrogate pair becomes
    // four, so out never has to grow.
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            // Steps over the low surrogate; the loop's own step passes the high one.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

void Utf16Pieces::decode(std::string_view bytes, bool last, std::string& out)
{
    units_.assign(held_);
    units_.append(bytes);
    std::size_t whole = units_.size();
    if (!last) {
        // Whole code units only, and a high surrogate waits for its partner.
        whole -= whole % 2;
        if (whole >= 2) {
            const auto* p = reinterpret_cast<const unsigned char*>(units_.data()) + whole - 2;
            // The high byte alone identifies a high surrogate: it comes first in big-endian order
            // and second in little-endian.
            const unsigned high = byteOrder_ == Encoding::Utf16BE ? p[0] : p[1];
            if (high >= 0xD8 && high <= 0xDB)
                whole -= 2;
        }
    }
    // With last set nothing is held back, so a stray byte or lone high surrogate reaches
    // decodeUtf16 and throws. When it throws, held_ and base_ keep their old values.
    out += decodeUtf16(std::string_view(units_).substr(0, whole), byteOrder_, base_);
    // Keeps at most three bytes. The little-endian piece 41 00 3D D8 3D decodes only its first
    // two: the odd byte waits, and so does the high surrogate D83D before it.
    held_.assign(units_, whole);
    base_ += whole;
}

} // namespace qorvel::text
