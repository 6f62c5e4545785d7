// How long work reports to whoever shows it: the window or the command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

namespace qorvel {

// Progress of the running step and the chance to process the window's pending input.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setProgress(std::int64_t maximum, std::int64_t position) = 0;
    virtual void processPendingInput() = 0;
};

// How often, at the least, work that keeps a window responsive lets it process its input.
inline constexpr std::chrono::milliseconds kPendingInputInterval{50};

// Runs work, one long call that cannot report on its own (a whole file read, a workbook
// converted, a large commit written), on a thread of its own, while this thread lets the
// sink process pending input about every 20 ms until the work is done. Returns what work
// returns, or throws what it throws. Without a sink the work runs right here. The work must
// not touch what the processing of input may touch: it is the only user of its objects
// until it returns.
template <class Work>
auto keepResponsive(ProgressSink* sink, Work&& work) -> std::invoke_result_t<Work&>
{
    if (!sink)
        return work();
    std::packaged_task<std::invoke_result_t<Work&>()> task(std::ref(work));
    auto result = task.get_future();
    std::thread worker(std::move(task));
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        sink->processPendingInput();
    worker.join();
    return result.get();
}

// Forwards the per-line progress to a sink at most about every 50 ms, together with the
// processing of pending input, so that reporting never dominates the cost of a line.
// The last state is always delivered (flush, or destruction), so what the sink finally
// shows equals what the per-line rule gives. A maximum not known yet (negative) holds the
// position back, the input still processed, until a line or setMaximum() gives it.
class ThrottledProgress {
public:
    explicit ThrottledProgress(ProgressSink* sink, std::chrono::milliseconds interval = kPendingInputInterval)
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

    // The maximum of the last line, should it have come without one.
    void setMaximum(std::int64_t maximum) { maximum_ = maximum; }

    void flush()
    {
        if (sink_ && pending_)
            deliver();
    }

private:
    void deliver()
    {
        if (maximum_ < 0)
            return;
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
