// The throttled per-line progress: what reaches the sink, and when.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "shared/core/progress.h"

using namespace qorvel;

namespace {

// Every call in order: a position delivered (with its maximum), or -1 for a turn to
// process pending input.
struct RecordingSink : ProgressSink {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    void setProgress(std::int64_t maximum, std::int64_t position) override { calls.emplace_back(maximum, position); }
    void processPendingInput() override { calls.emplace_back(-1, -1); }
};

constexpr std::pair<std::int64_t, std::int64_t> kTurn{-1, -1};

} // namespace

// The first line is delivered at once with a turn; the clock is looked at every 64th line
// only, and a delivery there needs the interval to have passed; the last line is always
// delivered, once, without a turn, whatever the interval.
TEST(ThrottledProgress, DeliversTheFirstLineEvery64thAfterTheIntervalAndAlwaysTheLast)
{
    using std::chrono::milliseconds;
    using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* what;
        milliseconds interval;
        std::int64_t lines;
        bool flushFirst; // flush() before the object ends
        Calls calls;
    } cases[] = {
        {"one line", milliseconds(0), 1, false, {{9, 1}, kTurn}},
        {"no interval: every 64th line", milliseconds(0), 200, false,
            {{9, 1}, kTurn, {9, 65}, kTurn, {9, 129}, kTurn, {9, 193}, kTurn, {9, 200}}},
        {"the 64th line without the last after it", milliseconds(0), 129, false,
            {{9, 1}, kTurn, {9, 65}, kTurn, {9, 129}, kTurn}},
        {"an interval not yet passed: the first and the last", std::chrono::hours(1), 200, false,
            {{9, 1}, kTurn, {9, 200}}},
        {"flush, then the end: the last once", std::chrono::hours(1), 200, true, {{9, 1}, kTurn, {9, 200}}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        {
            ThrottledProgress progress(&sink, c.interval);
            for (std::int64_t line = 1; line <= c.lines; ++line)
                progress.line(9, line);
            if (c.flushFirst)
                progress.flush();
        }
        EXPECT_EQ(sink.calls, c.calls) << c.what;
    }

    // Without a sink the lines go nowhere.
    ThrottledProgress none(nullptr);
    none.line(9, 1);
    none.flush();
}

// A large file's lines are counted while its first lines are stored: until the maximum is
// known the positions wait and the turns go on; the last line gets the maximum however
// late it comes.
TEST(ThrottledProgress, AMaximumNotKnownYetHoldsThePositionBackButNotTheTurns)
{
    using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* what;
        std::int64_t knownFrom; // the first line that comes with the maximum
        Calls calls;
    } cases[] = {
        {"known from line 100", 100, {kTurn, kTurn, {9, 129}, kTurn, {9, 193}, kTurn, {9, 200}}},
        {"known after the last line", 1000, {kTurn, kTurn, kTurn, kTurn, {9, 200}}},
    };
    for (const auto& c : cases) {
        RecordingSink sink;
        {
            ThrottledProgress progress(&sink, std::chrono::milliseconds(0));
            for (std::int64_t line = 1; line <= 200; ++line)
                progress.line(line >= c.knownFrom ? 9 : -1, line);
            progress.setMaximum(9);
        }
        EXPECT_EQ(sink.calls, c.calls) << c.what;
    }
}
