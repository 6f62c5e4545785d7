// The lines of a text file decoded ahead of the reader by a second thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "textfile.h"

namespace qorvel::text {

// The lines of a TextFile, decoded ahead of the caller by a second thread in batches, so
// that decoding a large file overlaps with storing its rows (a small file is decoded as it
// is read, where starting a thread would cost more than it saves). Lines come in file order; a
// line that cannot be decoded throws when its turn comes, after the lines before it.
class DecodedLines {
public:
    // Below this size a file is decoded without the second thread.
    static constexpr std::size_t kThreadFrom = std::size_t(256) << 10;
    // A batch holds about this much decoded text; a few batches are in flight at once.
    static constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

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

} // namespace qorvel::text
