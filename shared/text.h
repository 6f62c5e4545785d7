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

// A text file read whole into memory and cut into lines; each line is decoded when it is
// read, into a buffer the caller reuses, so a large file is never held twice. In code page
// 932 and in UTF-8 no multi-byte sequence holds a CR or LF byte, so the lines are cut on
// the bytes as read; a UTF-16 file is decoded whole first.
class TextFile {
public:
    // Reads the file; throws InputError when it cannot be opened or read.
    explicit TextFile(const std::string& path);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    std::size_t lineCount() const { return lines_.size(); }

    // Line i (from 0) as UTF-8: a view into the file when it needs no conversion, else into
    // buffer (valid until buffer is used again). Throws InputError naming the file, the
    // line and the byte when the line cannot be decoded.
    std::string_view line(std::size_t i, std::string& buffer) const;

    const std::string& path() const { return path_; }

private:
    enum class Encoding { Cp932, Utf8 };
    std::string path_;
    char* bytes_ = nullptr; // the file's bytes, an anonymous mapping of size_ bytes
    std::size_t size_ = 0;
    std::string utf16Text_; // a UTF-16 file, decoded whole
    Encoding encoding_ = Encoding::Cp932;
    std::vector<std::string_view> lines_;
};

// Cuts at CR LF, lone LF and lone CR. The text after the last break is a line only when
// it is not empty, so a final break adds no line; every other empty line is kept.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace qorvel::text
