// The lines of a text file decoded ahead of the reader by a second thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shared/core/fields.h"
#include "shared/core/textfile.h"

namespace qorvel::text {

// The lines of a TextFile, decoded ahead of the caller by a second thread in batches, so
// that reading and decoding a large file overlap with storing its rows (a small file is
// decoded as it is read, where starting a thread would cost more than it saves). Given a
// separator, the second thread also splits each line into its fields (FieldSplitter).
// Lines come in file order; a line that cannot be decoded throws when its turn comes,
// after the lines before it.
class DecodedLines {
public:
    // Below this size a file is decoded without the second thread.
    static constexpr std::size_t kThreadFrom = std::size_t(256) << 10;
    // A batch holds about this much decoded text; a few batches are in flight at once.
    static constexpr std::size_t kBatchBytes = std::size_t(1) << 20;

    // The lines whole, for next(line).
    explicit DecodedLines(TextFile& file);
    // The lines split at separator by the field rule, for next(fields).
    DecodedLines(TextFile& file, char separator);
    ~DecodedLines();
    DecodedLines(const DecodedLines&) = delete;
    DecodedLines& operator=(const DecodedLines&) = delete;

    // The next line as UTF-8, valid until the next call; false after the last.
    bool next(std::string_view& line);
    // The fields of the next line, valid until the next call; false after the last.
    bool next(std::span<const std::string_view>& fields);

private:
    DecodedLines(TextFile& file, bool split, char separator);

    struct Batch {
        std::string text;                                        // the lines' or fields' text
        std::vector<std::pair<std::size_t, std::size_t>> places; // offset and length in text
        std::vector<std::string_view> views;                     // the places, once the batch is full
        std::vector<std::size_t> lineEnds;                       // for each line, the index past its last view
        std::exception_ptr error;                                // thrown after the batch's lines
        bool last = false;
    };
    // The views of the caller's next line; false after the last.
    bool nextViews(std::span<const std::string_view>& views);
    void decodeAhead();

    TextFile& file_;
    const bool split_;
    const char separator_;
    std::string buffer_;     // a small file is decoded here, line by line, without the thread
    FieldSplitter splitter_; // and split here
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> ready_; // decoded, in file order
    std::deque<std::unique_ptr<Batch>> spare_; // read by the caller, to be filled again
    bool stop_ = false;
    std::unique_ptr<Batch> current_;
    std::size_t position_ = 0; // the caller's next line in current_
    std::thread worker_;
};

} // namespace qorvel::text
