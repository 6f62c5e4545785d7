// The import run's front end as a script: inputs set up front, everything the run shows
// recorded.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "claimintake/importrun.h"

namespace qorvel::testing {

// A test sets the month, pattern and inputs, hands the object to the run, and afterwards compares
// the recorded lists. Nothing is cleared between runs, so a second run on the same object appends
// to the first one's records.
struct ScriptedFrontEnd : claimintake::ImportFrontEnd {
    using FileStep = claimintake::FileStep;
    using FileInput = claimintake::FileInput;
    using MessageKind = claimintake::MessageKind;
    using StepOutcome = claimintake::StepOutcome;

    std::string month = "202404";
    int pattern = 0;
    // Indexed by the numeric value of the step, so those values must lie between 0 and
    // kFileStepCount - 1; the lookup does not check.
    std::array<FileInput, claimintake::kFileStepCount> inputs;
    std::vector<std::string> statusTexts;
    std::vector<std::pair<MessageKind, std::string>> messages;
    std::vector<std::string> details; // the cause beside each message
    // The step events and the messages in the order in which they came: "en began",
    // "en failed", "fn skipped", "derivation done", "message ENファイル取り込みエラー" ...
    std::vector<std::string> events;
    // Progress keeps just the latest values, not a history. A reset touches the position and
    // leaves the maximum.
    std::int64_t position = 0;
    std::int64_t maximum = 0;
    // Called in the middle of the run, whenever it lets pending input through, so a test can act
    // at that point, for instance by changing an input. Left empty, it does nothing.
    std::function<void()> onPendingInput;

    std::string monthText() override { return month; }
    int division() override { return pattern; }
    FileInput fileInput(FileStep step) override { return inputs[static_cast<int>(step)]; }
    void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void resetProgressPosition() override { position = 0; }
    void setProgress(std::int64_t m, std::int64_t p) override { maximum = m, position = p; }
    void processPendingInput() override
    {
        if (onPendingInput)
            onPendingInput();
    }
    void showMessage(MessageKind kind, const std::string& text, const std::string& detail) override
    {
        // The two lists grow together, so a message and its detail share an index. The event
        // carries the text alone, without kind or detail.
        messages.emplace_back(kind, text);
        details.push_back(detail);
        events.push_back("message " + text);
    }
    void stepBegan(FileStep step) override { events.push_back(key(step) + " began"); }
    void stepEnded(FileStep step, StepOutcome outcome) override { events.push_back(key(step) + ended(outcome)); }
    void stepSkipped(FileStep step) override { events.push_back(key(step) + " skipped"); }
    void derivationBegan() override { events.push_back("derivation began"); }
    void derivationEnded(StepOutcome outcome) override { events.push_back("derivation" + ended(outcome)); }

    // Drops the kinds, for tests that compare the wording and order only.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (auto& m : messages)
            out.push_back(m.second);
        return out;
    }

private:
    static std::string key(FileStep step) { return claimintake::fileStepInfo(step).key; }
    // Every outcome other than Succeeded reads as failed. The leading space joins it to the key:
    // "en" becomes "en done".
    static std::string ended(StepOutcome outcome) { return outcome == StepOutcome::Succeeded ? " done" : " failed"; }
};

} // namespace qorvel::testing
