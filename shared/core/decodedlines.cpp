#include "decodedlines.h"

namespace qorvel::text {

namespace {
constexpr int kBatches = 4;
} // namespace

DecodedLines::DecodedLines(TextFile& file) : file_(file)
{
    if (file.size() < kThreadFrom)
        return;
    for (int i = 0; i < kBatches; ++i) {
        auto batch = std::make_unique<Batch>();
        batch->text.reserve(kBatchBytes + kBatchBytes / 4);
        spare_.push_back(std::move(batch));
    }
    worker_ = std::thread([this] { decodeAhead(); });
}

DecodedLines::~DecodedLines()
{
    {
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
        batch->lines.clear();
        batch->error = nullptr;
        batch->last = false;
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
            batch->lines.emplace_back(batch->text.size(), line.size());
            batch->text.append(line);
        }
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

bool DecodedLines::next(std::string_view& line)
{
    if (!worker_.joinable())
        return file_.nextLine(line, buffer_);
    for (;;) {
        if (current_) {
            if (position_ < current_->lines.size()) {
                auto [offset, length] = current_->lines[position_++];
                line = std::string_view(current_->text).substr(offset, length);
                return true;
            }
            if (current_->error)
                std::rethrow_exception(current_->error);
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

} // namespace qorvel::text
