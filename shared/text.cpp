/*
 * Reads a text file whole and turns its bytes into UTF-8, throwing InputError at the first
 * sequence that does not decode. loadTextFile runs readFile and then decode, which picks one of
 * three decoders by the leading mark; bytes without a mark go through a code page 932 table that
 * is built on first use and shared afterwards. splitLines works on text already in memory and
 * returns views into it, so that text must outlive the lines and stay unchanged.
 */
#include "text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace qorvel::text {

namespace {

// The lead byte carries the top bits and each following byte six more, so U+3042 becomes E3 81 82.
// cp is not checked here: decodeUtf16 joins or refuses surrogates before calling.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string hexByte(unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

[[noreturn]] void undecodable(const char* encoding, std::size_t offset, std::string_view bytes, std::size_t len)
{
    std::string seq;
    for (std::size_t i = 0; i < len && offset + i < bytes.size(); ++i)
        seq += (i ? " " : "") + hexByte(static_cast<unsigned char>(bytes[offset + i]));
    throw InputError(std::string("byte ") + std::to_string(offset) + ": " + seq + " is not valid " + encoding);
}

// Code page 932 with Windows' table, taken once from glibc's iconv ("CP932"). Each entry
// holds the UTF-16 code unit of a single byte or of a lead/trail pair, or 0 when iconv
// refuses the sequence (no valid multi-byte sequence maps to U+0000).
struct Cp932Table {
    std::array<std::uint16_t, 256> single{};   // 0 also for lead bytes
    std::array<bool, 256> lead{};
    std::vector<std::uint16_t> pair = std::vector<std::uint16_t>(256 * 256, 0);

    Cp932Table()
    {
        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw InputError("code page 932 is not available (iconv CP932)");
        // Returns the one UTF-16 unit the input gives, or 0xFFFFFFFF when iconv refuses it, finds
        // it incomplete or produces anything but two bytes. A unit is at most 0xFFFF, so the
        // marker cannot clash with a result.
        auto convert = [&](const char* in, std::size_t inLen) -> std::uint32_t {
            char inBuf[2];
            std::memcpy(inBuf, in, inLen);
            char outBuf[8];
            char* ip = inBuf;
            char* op = outBuf;
            std::size_t il = inLen;
            std::size_t ol = sizeof outBuf;
            // Resets the descriptor, so that a refused sequence leaves no state behind for the
            // next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0)
                return 0xFFFFFFFF;
            if (op - outBuf != 2)
                return 0xFFFFFFFF;
            return static_cast<unsigned char>(outBuf[0]) | (static_cast<unsigned char>(outBuf[1]) << 8);
        };
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            std::uint32_t cp = convert(&c, 1);
            if (cp != 0xFFFFFFFF) {
                single[b] = static_cast<std::uint16_t>(cp);
                continue;
            }
            // Not a character on its own: a lead byte when some trail byte completes it.
            for (int t = 0x40; t < 256; ++t) {
                char two[2] = {c, static_cast<char>(t)};
                std::uint32_t cp2 = convert(two, 2);
                // Pairs that fail keep their 0, which decodeCp932 takes as undecodable; so do
                // those with a trail byte below 0x40, which are not tried.
                if (cp2 != 0xFFFFFFFF && cp2 != 0) {
                    pair[b * 256 + t] = static_cast<std::uint16_t>(cp2);
                    lead[b] = true;
                }
            }
        }
        iconv_close(cd);
    }
};

// The static local is built once even when threads arrive together; if the constructor throws, the
// next call tries again.
const Cp932Table& cp932()
{
    static const Cp932Table table;
    return table;
}

// Appends the UTF-8 form of a BMP code unit at out, returning the new end.
inline char* putUtf8(char* out, std::uint32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Must agree with what putUtf8 writes: decodeCp932 sizes its buffer with this and then writes
// without a bounds check.
inline std::size_t utf8Length(std::uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

// Walks the bytes twice by the same rules, first to validate and count, then to write. For 41 82
// A0 the first pass counts 1 + 3 bytes and the second writes 41 E3 81 82.
std::string decodeCp932(std::string_view bytes)
{
    const Cp932Table& t = cp932();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // First pass: check every sequence and size the result exactly, so that the decoded
    // text is allocated once and never grows.
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        // ASCII skips the table, so a NUL byte, whose entry is 0 like that of a refused byte,
        // still decodes.
        if (b < 0x80) {
            ++size;
            ++i;
        } else if (t.lead[b]) {
            if (i + 1 >= n)
                undecodable("code page 932 (a lead byte at the end)", i, bytes, 1);
            std::uint16_t cp = t.pair[b * 256 + p[i + 1]];
            if (cp == 0)
                undecodable("code page 932", i, bytes, 2);
            size += utf8Length(cp);
            i += 2;
        } else {
            std::uint16_t cp = t.single[b];
            if (cp == 0)
                undecodable("code page 932", i, bytes, 1);
            size += utf8Length(cp);
            ++i;
        }
    }
    std::string out(size, '\0');
    char* o = out.data();
    // Needs no checks, since the first pass has thrown if a sequence was incomplete or had a 0
    // entry. Keep the branches of both loops alike.
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = static_cast<char>(b);
            ++i;
        } else if (t.lead[b]) {
            o = putUtf8(o, t.pair[b * 256 + p[i + 1]]);
            i += 2;
        } else {
            o = putUtf8(o, t.single[b]);
            ++i;
        }
    }
    return out;
}

std::string checkUtf8(std::string_view bytes)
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
        // C0 and C1 are left out because they could only begin overlong forms of ASCII, so
        // two-byte sequences need no overlong test below.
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
            undecodable("UTF-8", i, bytes, 1);
        }
        if (i + len > n)
            undecodable("UTF-8 (cut short at the end)", i, bytes, n - i);
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                undecodable("UTF-8", i, bytes, k + 1);
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte ranges alone still let through E0 80 80 (overlong), ED A0 80 (the
        // surrogate D800) and F4 90 80 80 (0x110000).
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            undecodable("UTF-8", i, bytes, len);
        i += len;
    }
    return std::string(bytes);
}

// base is the number of bytes already taken off the front, 2 for the mark, so that offsets in
// messages count from the start of the file.
std::string decodeUtf16(std::string_view bytes, bool bigEndian, std::size_t base)
{
    if (bytes.size() % 2 != 0)
        throw InputError("byte " + std::to_string(base + bytes.size() - 1) + ": UTF-16 text has an odd number of bytes");
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8);
    };
    std::string out;
    // A two-byte unit gives at most 3 bytes and a four-byte surrogate pair gives 4, so this is
    // enough for any input.
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                throw InputError("byte " + std::to_string(base + i) + ": unpaired UTF-16 surrogate");
            std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                throw InputError("byte " + std::to_string(base + i) + ": unpaired UTF-16 surrogate");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i then passes the low half.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw InputError("byte " + std::to_string(base + i) + ": unpaired UTF-16 surrogate");
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

} // namespace

// Takes the size from fstat and reads that many bytes, over several calls if need be; bytes
// appended later are not picked up, and an empty file gives an empty string without a read.
std::string readFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw InputError(path + ": cannot open (" + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        ::close(fd);
        throw InputError(path + ": cannot read (" + (S_ISDIR(st.st_mode) ? "a folder" : std::strerror(err)) + ")");
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Kept before close, which may change errno. A result of 0 means the file ended before
            // st_size bytes were read.
            int err = errno;
            ::close(fd);
            throw InputError(path + ": cannot read (" + (got < 0 ? std::strerror(err) : "the file shrank") + ")");
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return bytes;
}

// The mark alone decides: a failure in the chosen decoder is thrown, not followed by a try with
// another.
std::string decode(std::string_view bytes)
{
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF"))
        return checkUtf8(bytes.substr(3));
    if (starts("\xFF\xFE"))
        return decodeUtf16(bytes.substr(2), false, 2);
    if (starts("\xFE\xFF"))
        return decodeUtf16(bytes.substr(2), true, 2);
    return decodeCp932(bytes);
}

std::string loadTextFile(const std::string& path)
{
    // Outside the try because readFile's messages already begin with the path, while those of
    // decode do not.
    std::string bytes = readFile(path);
    try {
        std::string text = decode(bytes);
        return text;
    } catch (const InputError& e) {
        throw InputError(path + ": " + e.what());
    }
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* end = p + text.size();
    // Searches from the current p, held by reference. A miss gives end, which is never below p, so
    // a kind of break that has run out is not searched for again.
    auto find = [&](char c) {
        const void* hit = std::memchr(p, c, end - p);
        return hit ? static_cast<const char*>(hit) : end;
    };
    // The next LF and the next CR at or after p; each is searched again only once passed,
    // so a file with one kind of break is scanned once.
    const char* nextLf = text.empty() ? end : find('\n');
    const char* nextCr = text.empty() ? end : find('\r');
    while (p < end) {
        if (nextLf < p)
            nextLf = find('\n');
        if (nextCr < p)
            nextCr = find('\r');
        const char* brk = nextLf < nextCr ? nextLf : nextCr;
        if (brk == end)
            break;
        lines.emplace_back(p, brk - p);
        // In "a\r\nb" the CR at 1 ends "a" and p moves to 3, past both bytes; stopping at the LF
        // would add an empty line.
        p = (*brk == '\r' && brk + 1 < end && brk[1] == '\n') ? brk + 2 : brk + 1;
    }
    if (p < end)
        lines.emplace_back(p, end - p);
    return lines;
}

} // namespace qorvel::text
