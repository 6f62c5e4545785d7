// Text input files: read whole, decoded by byte-order mark or as code page 932, held as
// UTF-8, and cut into lines.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::text {

// A file that cannot be read or decoded. what() names the file and the cause.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file as bytes.
std::string readFile(const std::string& path);

// Decodes bytes into UTF-8: EF BB BF is UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16
// big-endian (the mark is dropped); without a mark the bytes are code page 932 with
// Windows' table. A byte sequence that the encoding cannot decode throws InputError
// naming its byte offset; nothing is replaced.
std::string decode(std::string_view bytes);

// readFile + decode, with the path in the error message.
std::string loadTextFile(const std::string& path);

// Cuts at CR LF, lone LF and lone CR. The text after the last break is a line only when
// it is not empty, so a final break adds no line; every other empty line is kept.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace qorvel::text
