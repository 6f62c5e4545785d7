// Text input files: read whole, decoded by byte-order mark or as code page 932, held as
// UTF-8, and cut into lines.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::text {

// A file that cannot be read or decoded. what() names the file and the cause.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refuses, at once, a path that is not a regular file (a named pipe, a device, a socket,
// a folder), naming what it is, or that cannot be examined, with the system's cause.
// Follows links, as opening does. Opens nothing, so it never blocks.
void requireRegularFile(const std::string& path);

// Opens a regular file for reading (requireRegularFile's refusals, then the open's own
// cause); never blocks, whatever stands at the path. The caller closes the descriptor.
int openRegularFile(const std::string& path);

// The whole file as bytes.
std::string readFile(const std::string& path);

// Decodes bytes into UTF-8: EF BB BF is UTF-8, FF FE UTF-16 little-endian, FE FF UTF-16
// big-endian (the mark is dropped); without a mark the bytes are code page 932 with
// Windows' table. A byte sequence that the encoding cannot decode throws InputError
// naming its byte offset; nothing is replaced.
std::string decode(std::string_view bytes);

// readFile + decode, with the path in the error message.
std::string loadTextFile(const std::string& path);

// Cuts a text into lines one at a time: at CR LF, lone LF and lone CR. The text after the
// last break is a line only when it is not empty, so a final break adds no line; every
// other empty line is kept.
class LineCutter {
public:
    explicit LineCutter(std::string_view text);
    bool next(std::string_view& line);

private:
    const char* p_;
    const char* end_;
    const char* nextLf_;
    const char* nextCr_;
};

// A text file read whole into memory and read line by line; each line is decoded when it
// is read, into a buffer the caller reuses, so a large file is never held twice. In code
// page 932 and in UTF-8 no multi-byte sequence holds a CR or LF byte, so the lines are cut
// on the bytes as read; a UTF-16 file is decoded whole first.
class TextFile {
public:
    // Reads the file and counts its lines; throws InputError when it cannot be opened or read.
    explicit TextFile(const std::string& path);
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
    enum class Encoding { Cp932, Utf8 };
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
    std::string utf16Text_; // a UTF-16 file, decoded whole
    std::string_view text_; // the text without its byte-order mark
    Encoding encoding_ = Encoding::Cp932;
    std::size_t lineCount_ = 0;
    std::size_t lineNumber_ = 0;
    LineCutter cutter_{{}};
};

// The lines of a TextFile, decoded ahead of the caller by a second thread in batches, so
// that decoding a large file overlaps with storing its rows (a small file is decoded as it
// is read, where starting a thread would cost more than it saves). Lines come in file order; a
// line that cannot be decoded throws when its turn comes, after the lines before it.
class DecodedLines {
public:
    explicit DecodedLines(TextFile& file);
    ~DecodedLines();
    DecodedLines(const DecodedLines&) = delete;
    DecodedLines& operator=(const DecodedLines&) = delete;

    // The next line as UTF-8, valid until the next call; false after the last.
    bool next(std::string_view& line);

private:
    struct Batch {
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> lines; // offset and length in text
        std::exception_ptr error;                               // thrown after the batch's lines
        bool last = false;
    };
    void decodeAhead();

    TextFile& file_;
    std::string buffer_; // a small file is decoded here, line by line, without the thread
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> ready_; // decoded, in file order
    std::deque<std::unique_ptr<Batch>> spare_; // read by the caller, to be filled again
    bool stop_ = false;
    std::unique_ptr<Batch> current_;
    std::size_t position_ = 0;
    std::thread worker_;
};

// Counts the line breaks of a text given in pieces, so that a large file can be counted
// while it is read; lines() then gives the number of lines LineCutter cuts from it.
class LineBreakCount {
public:
    void add(std::string_view bytes);
    std::size_t lines(std::string_view text) const;

private:
    std::size_t lf_ = 0, cr_ = 0, pairs_ = 0;
    bool lastWasCr_ = false;
};

// The number of lines LineCutter cuts from a text, counted without cutting them.
std::size_t countLines(std::string_view text);

// All lines of a text, cut by LineCutter.
std::vector<std::string_view> splitLines(std::string_view text);

} // namespace qorvel::text
