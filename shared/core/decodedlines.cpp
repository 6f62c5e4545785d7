/*
 * Hands out a file's lines in order while a worker thread reads ahead. Four batches circulate: the
 * worker takes one from spare_, fills it outside the lock and queues it on ready_; nextViews()
 * keeps it as current_ until its lines are used up, then puts it back. mutex_ guards the two
 * queues and stop_, while a batch belongs to one thread at a time. Below kThreadFrom no worker
 * starts, and next() reads file_ directly.
 */
#include "shared/core/decodedlines.h"

namespace qorvel::text {

namespace {
constexpr int kBatches = 4;
} // namespace

DecodedLines::DecodedLines(TextFile& file) : DecodedLines(file, false, '\0')
{
}

DecodedLines::DecodedLines(TextFile& file, char separator) : DecodedLines(file, true, separator)
{
}

DecodedLines::DecodedLines(TextFile& file, bool split, char separator)
    : file_(file), split_(split), separator_(separator)
{
    if (file.size() < kThreadFrom)
        return;
    for (int i = 0; i < kBatches; ++i) {
        auto batch = std::make_unique<Batch>();
        batch->text.reserve(kBatchBytes + kBatchBytes / 4);
        spare_.push_back(std::move(batch));
    }
    // The spare batches are queued before the thread exists, so that needs no lock; from here
    // until the worker ends, only it may touch file_.
    worker_ = std::thread([this] { decodeAhead(); });
}

DecodedLines::~DecodedLines()
{
    {
        // Set under the lock, so that the worker cannot miss the change between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void DecodedLines::decodeAhead()
{
    std::string buffer;
    FieldSplitter splitter;
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !spare_.empty(); });
            if (stop_)
                return;
            batch = std::move(spare_.front());
            spare_.pop_front();
        }
        batch->text.clear();
        batch->places.clear();
        batch->lineEnds.clear();
        batch->error = nullptr;
        batch->last = false;
        auto keep = [&](std::string_view text) {
            batch->places.emplace_back(batch->text.size(), text.size());
            batch->text.append(text);
        };
        // The size is tested between lines: a line never spans two batches, and the last one may
        // pass the limit.
        while (batch->text.size() < kBatchBytes) {
            std::string_view line;
            try {
                if (!file_.nextLine(line, buffer)) {
                    batch->last = true;
                    break;
                }
            } catch (...) {
                batch->error = std::current_exception();
                batch->last = true;
                break;
            }
            if (split_) {
                for (std::string_view field : splitter.split(line, separator_))
                    keep(field);
            } else {
                keep(line);
            }
            batch->lineEnds.push_back(batch->places.size());
        }
        // The text no longer moves: the places become views.
        batch->views.resize(batch->places.size());
        for (std::size_t i = 0; i < batch->places.size(); ++i)
            batch->views[i] = std::string_view(batch->text).substr(batch->places[i].first, batch->places[i].second);
        // Read before the move, which leaves batch null and lets the caller's thread take the
        // contents.
        const bool last = batch->last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(std::move(batch));
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

bool DecodedLines::nextViews(std::span<const std::string_view>& views)
{
    for (;;) {
        if (current_) {
            if (position_ < current_->lineEnds.size()) {
                // Line ends {3, 3, 5} give views 0 to 2, then a line without fields, then views 3
                // and 4.
                const std::size_t begin = position_ == 0 ? 0 : current_->lineEnds[position_ - 1];
                const std::size_t end = current_->lineEnds[position_++];
                views = std::span<const std::string_view>(current_->views.data() + begin, end - begin);
                return true;
            }
            // Tested before last, which a failed batch also sets: otherwise the failure would pass
            // for the end of the file.
            if (current_->error)
                std::rethrow_exception(current_->error);
            // The last batch stays in current_, so a further call returns false again instead of
            // waiting for a batch that never comes.
            if (current_->last)
                return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                spare_.push_back(std::move(current_));
            }
            changed_.notify_all();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.pop_front();
        position_ = 0;
    }
}

bool DecodedLines::next(std::string_view& line)
{
    if (!worker_.joinable())
        return file_.nextLine(line, buffer_);
    std::span<const std::string_view> views;
    if (!nextViews(views))
        return false;
    // Needs the whole-line constructor, which keeps exactly one view per line; a split line may
    // have none.
    line = views.front();
    return true;
}

bool DecodedLines::next(std::span<const std::string_view>& fields)
{
    if (!worker_.joinable()) {
        std::string_view line;
        if (!file_.nextLine(line, buffer_))
            return false;
        fields = splitter_.split(line, separator_);
        return true;
    }
    return nextViews(fields);
}

} // namespace qorvel::text
