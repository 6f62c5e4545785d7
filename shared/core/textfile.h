// A text file as the programs read it: read whole into memory, its lines counted as it
// arrives, then read line by line, each line decoded when it is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "linecut.h"
#include "textdecode.h"

namespace qorvel::text {

// A text file read whole into memory and read line by line; each line is decoded when it
// is read, into a buffer the caller reuses, so a large file is never held twice. The file
// is decoded by its byte-order mark, or as code page 932 without one (or see Unmarked). In code page 932 and
// in UTF-8 no multi-byte sequence holds a CR or LF byte, so the lines are cut on the bytes
// as read; a UTF-16 file is decoded whole first.
class TextFile {
public:
    // How a file without a byte-order mark is decoded: as code page 932 (the claims files and
    // the lists), or as UTF-8 when the whole of it is well-formed UTF-8 and as code page 932
    // otherwise (a file a user made, which may come from either kind of editor).
    enum class Unmarked { Cp932, Utf8WhenValid };

    // Reads the file and counts its lines; throws InputError when it cannot be opened or read.
    explicit TextFile(const std::string& path, Unmarked unmarked = Unmarked::Cp932);
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    std::size_t lineCount() const { return lineCount_; }

    // The next line, from the first on, as UTF-8: a view into the file when it needs no
    // conversion, else into buffer (valid until buffer is used again). False after the
    // last line. Throws InputError naming the file, the line and the byte when the line
    // cannot be decoded.
    bool nextLine(std::string_view& line, std::string& buffer);

    // Passes over up to count lines without decoding them.
    void skipLines(std::size_t count);

    std::size_t size() const { return size_; }

private:
    std::string path_;
    // An anonymous mapping, released with the object.
    struct Mapping {
        char* data = nullptr;
        std::size_t size = 0;
        Mapping() = default;
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        ~Mapping();
    };
    Mapping bytes_; // the file's bytes, size_ of them
    std::size_t size_ = 0;
    std::string utf16Text_;                   // a UTF-16 file, decoded whole
    std::string_view text_;                   // the text without its byte-order mark
    Encoding lineEncoding_ = Encoding::Cp932; // of the lines as cut: code page 932 or UTF-8
    std::size_t lineCount_ = 0;
    std::size_t lineNumber_ = 0;
    LineCutter cutter_{{}};
};

} // namespace qorvel::text
