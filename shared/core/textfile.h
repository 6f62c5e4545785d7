// A text file as the programs read it: its lines counted in a pass of their own, and read
// line by line in pieces of bounded size, each line decoded when it is read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shared/core/inputfile.h"
#include "shared/core/linecut.h"
#include "shared/core/textdecode.h"

namespace qorvel::text {

// A text file read line by line in pieces, so that no more than a piece and the longest
// line is held however large the file is; each line is decoded when it is read, into a
// buffer the caller reuses. The file is decoded by its byte-order mark, or as code page 932
// without one (or see Unmarked). In code page 932 and in UTF-8 no multi-byte sequence holds a CR or LF byte,
// so the lines are cut on the bytes as read; a UTF-16 file is decoded piece by piece first.
//
// The lines are counted in a pass of their own (a progress bar's end): a small file when
// it is opened, a large one on a second thread while its first lines are read already. A
// file that changes between the count and its last line (shorter, longer, written to)
// fails with InputError when the change shows: lines beyond or short of the count, a read
// past the end, or a new size or time of change after the last line.
class TextFile {
public:
    // How a file without a byte-order mark is decoded: as code page 932 (the claims files and
    // the lists), or as UTF-8 when the whole of it is well-formed UTF-8 and as code page 932
    // otherwise (a file a user made, which may come from either kind of editor). The second
    // is known only from the whole file: such a file is counted when it is opened.
    enum class Unmarked { Cp932, Utf8WhenValid };

    // Below this size the lines are counted when the file is opened, without a thread.
    static constexpr std::size_t kCountAsideFrom = std::size_t(256) << 10;

    // Opens the file and counts its lines, or begins to; throws InputError when it cannot
    // be opened or read, (UTF-16) has an odd length, or is UTF-32. pieceBytes is how much
    // is read at once (at most InputFile::kPieceBytes; smaller only to put the ends of
    // pieces anywhere in a test). With maxLineBytes, a line longer than that many bytes
    // fails with InputError naming it as soon as it is met: by the count of a file counted
    // when it is opened (so by the constructor), else by the reading, which holds no more
    // of it than the limit and a piece.
    explicit TextFile(const std::string& path, Unmarked unmarked = Unmarked::Cp932,
        std::size_t pieceBytes = InputFile::kPieceBytes, std::size_t maxLineBytes = 0);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // The number of lines; waits for the count. Throws what counting met (InputError: the
    // file unreadable, or a UTF-16 text that cannot be decoded).
    std::size_t lineCount();
    // Whether the count is done (lineCount() returns or throws at once).
    bool lineCountKnown() const { return counted_.load(std::memory_order_acquire); }

    // The next line, from the first on, as UTF-8: a view into the reader's window when it
    // needs no conversion, else into buffer; valid until the next call. False after the
    // last line. Throws InputError naming the file, the line and the byte when the line
    // cannot be decoded, or naming the file when it changed while it was read.
    bool nextLine(std::string_view& line, std::string& buffer);

    // Passes over up to count lines without decoding them.
    void skipLines(std::size_t count);

    std::size_t size() const { return input_.size(); }

private:
    // The next line as cut, in lineEncoding_, and where it starts (in the file; in the
    // decoded text for UTF-16). False after the last line.
    bool nextRaw(std::string_view& raw, std::size_t& offset);
    // Reads the next piece behind what is left uncut; false when the file has been read.
    bool readMore();
    // Reads the bytes from offset into out: up to pieceBytes_ of them, all that are asked.
    std::size_t readPiece(char* out, std::size_t offset, std::size_t count);
    [[noreturn]] void changed() const;
    [[noreturn]] void lineTooLong(std::size_t line) const;
    // The cause of a line that code page 932 cannot decode, in a file that is UTF-8 but
    // for a byte further on: that byte and its line, as UTF-8's cause.
    [[noreturn]] void notUtf8();

    std::string path_;
    InputFile input_;
    std::size_t pieceBytes_;
    std::size_t maxLineBytes_; // 0: no limit
    ByteOrderMark mark_{Encoding::Cp932, 0};
    Encoding lineEncoding_ = Encoding::Cp932; // of the lines as cut: code page 932 or UTF-8
    std::size_t lineNumber_ = 0;

    // The count: lineCount_ or countError_ once counted_ is set. With checkUtf8, a file
    // without a mark whose bytes are all well-formed UTF-8 gets lineEncoding_ UTF-8.
    void count(bool checkUtf8);
    std::size_t lineCount_ = 0;
    std::size_t longLine_ = 0; // the first line longer than the limit, 0 when none
    // A file read as code page 932 because it is not UTF-8 throughout: where its first
    // sequence that is not UTF-8 starts, and whether UTF-8 text came before it.
    std::size_t notUtf8At_ = 0;
    bool utf8Before_ = false;
    std::exception_ptr countError_;
    std::atomic<bool> counted_{false};
    std::atomic<bool> stopCounting_{false};
    std::mutex countMutex_;
    std::condition_variable countDone_;
    std::thread counter_;

    // The reading: the window holds text read but not yet cut into lines returned, from
    // begin_ to end_; the cutter cuts the complete lines in [begin_, cutEnd_).
    std::string window_;
    std::size_t windowStart_ = 0; // the offset of window_[0]
    std::size_t begin_ = 0, cutEnd_ = 0, end_ = 0;
    std::size_t fileRead_ = 0; // bytes of the file read so far
    bool lfMayFollow_ = false; // the cut text ends in a CR: an LF next belongs to it
    bool allRead_ = false;     // the whole file is in the window
    LineCutter cutter_{{}};
    std::unique_ptr<Utf16Pieces> utf16_; // a UTF-16 file's decoder, for the reading
    std::string piece_;                  // a UTF-16 file's bytes as read
};

} // namespace qorvel::text
