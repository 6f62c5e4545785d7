// The decoders of text files: the encoding a file's byte-order mark declares, code page
// 932 with Windows' table, UTF-8 (checked, never changed) and UTF-16 into UTF-8. Nothing
// is replaced: a byte sequence that its encoding cannot decode throws InputError naming
// its byte offset.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::text {

// A file that cannot be read or decoded. what() names the file and the cause.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// UTF-32 is only ever recognised by its mark, to be refused with its name.
enum class Encoding { Cp932, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

struct ByteOrderMark {
    Encoding encoding;
    std::size_t length; // the mark's bytes, 0 without a mark
};

// The encoding a text's first bytes declare: EF BB BF UTF-8, FF FE 00 00 UTF-32
// little-endian, 00 00 FE FF UTF-32 big-endian, FF FE UTF-16 little-endian, FE FF UTF-16
// big-endian; without a mark, code page 932.
ByteOrderMark byteOrderMark(std::string_view bytes);

// In the decoders, base is where bytes start in the file: the offsets in messages count
// from the start of the file.

// Code page 932 bytes as UTF-8: bytes without any non-ASCII byte are returned as they
// stand, others are decoded into buffer (grown as needed, never shrunk).
std::string_view decodeCp932(std::string_view bytes, std::string& buffer, std::size_t base);

// Throws unless bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing past
// U+10FFFF).
void checkUtf8(std::string_view bytes, std::size_t base);

// How many of the first bytes are well-formed UTF-8: where the first sequence that is not
// starts, or bytes.size().
std::size_t wellFormedUtf8Length(std::string_view bytes);

// UTF-16 bytes (without their mark) as UTF-8; surrogates must come in pairs.
std::string decodeUtf16(std::string_view bytes, Encoding byteOrder, std::size_t base);

// UTF-16 bytes given in pieces (a file read piece by piece), decoded as decodeUtf16
// decodes them whole, with the same errors: a byte or a high surrogate at the end of a
// piece waits for the next one.
class Utf16Pieces {
public:
    // base: where the first piece starts in the file.
    Utf16Pieces(Encoding byteOrder, std::size_t base) : byteOrder_(byteOrder), base_(base) { }

    // Appends the UTF-8 of the next piece to out; last marks the file's last piece.
    void decode(std::string_view bytes, bool last, std::string& out);

private:
    Encoding byteOrder_;
    std::size_t base_;  // where held_ starts in the file
    std::string held_;  // bytes that wait for the next piece
    std::string units_; // held_ and the next piece
};

} // namespace qorvel::text
