// How long work reports to whoever shows it: the window or the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qorvel {

// Progress of the running step and the chance to process the window's pending input.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setProgress(std::int64_t maximum, std::int64_t position) = 0;
    virtual void processPendingInput() = 0;
};

// Forwards the per-line progress to a sink at most about every 50 ms, together with the
// processing of pending input, so that reporting never dominates the cost of a line.
// The last state is always delivered (flush, or destruction), so what the sink finally
// shows equals what the per-line rule gives.
class ThrottledProgress {
public:
    explicit ThrottledProgress(ProgressSink* sink,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(50))
        : sink_(sink), interval_(interval)
    {
    }
    ~ThrottledProgress() { flush(); }
    ThrottledProgress(const ThrottledProgress&) = delete;
    ThrottledProgress& operator=(const ThrottledProgress&) = delete;

    // Called once per line, before the line is stored.
    void line(std::int64_t maximum, std::int64_t position)
    {
        maximum_ = maximum;
        position_ = position;
        pending_ = true;
        if (!sink_ || (++calls_ & 63) != 1)
            return;
        auto now = std::chrono::steady_clock::now();
        if (calls_ != 1 && now - last_ < interval_)
            return;
        last_ = now;
        deliver();
        sink_->processPendingInput();
    }

    void flush()
    {
        if (sink_ && pending_)
            deliver();
    }

private:
    void deliver()
    {
        sink_->setProgress(maximum_, position_);
        pending_ = false;
    }

    ProgressSink* sink_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t calls_ = 0;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    bool pending_ = false;
};

} // namespace qorvel
