#include "cli.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "db.h"
#include "format.h"
#include "importrun.h"

namespace qorvel::claimintake {

namespace {

// The terminal's face of the run: messages on stderr with the cause on the next line, the
// completion message on stdout, a progress bar on stderr when it is a terminal, and a
// summary of what each step did.
class TerminalWindow : public ImportWindow {
public:
    TerminalWindow(std::string month, int division, std::array<FileInput, kFileStepCount> inputs)
        : month_(std::move(month)), division_(division), inputs_(std::move(inputs)), tty_(isatty(STDERR_FILENO))
    {
    }

    std::string monthText() override { return month_; }
    int division() override { return division_; }
    FileInput fileInput(FileStep step) override
    {
        // A step whose turn comes is about to run (or be skipped): close the previous one.
        endStep();
        current_ = static_cast<int>(step);
        return inputs_[static_cast<int>(step)];
    }

    void setStatusText(const std::string& text) override
    {
        if (text.empty() || text == kDerivationStatus)
            endStep();
        if (!text.empty()) {
            status_ = text;
            started_ = Clock::now();
            lines_ = -1;
            if (text == kDerivationStatus)
                current_ = kFileStepCount;
        }
    }

    void setProgress(std::int64_t maximum, std::int64_t position) override
    {
        lines_ = position;
        maximum_ = maximum;
        if (tty_)
            drawBar();
    }
    void processPendingInput() override { }
    void resetProgressPosition() override { }

    void showMessage(MessageKind kind, const std::string& text, const std::string& detail) override
    {
        clearBar();
        if (kind == MessageKind::Completion) {
            endStep();
            std::cout << text << std::endl;
            return;
        }
        if (kind != MessageKind::InvalidPath)
            failed_ = true;
        std::cerr << text << "\n" << detail << std::endl;
    }

    void endStep()
    {
        if (status_.empty())
            return;
        clearBar();
        double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        std::ostringstream line;
        char buffer[160];
        if (current_ == kFileStepCount) {
            std::snprintf(buffer, sizeof buffer, "%-6s %s  %.3f s", "derive", failed_ ? "failed" : "done", seconds);
        } else {
            const char* key = current_ >= 0 ? fileStepInfo(static_cast<FileStep>(current_)).key : "?";
            std::int64_t lines = lines_ < 0 ? 0 : lines_;
            std::snprintf(buffer, sizeof buffer, "%-6s %s  %s lines  %.3f s  %s lines/s", key,
                failed_ ? "failed" : "done", groupThousands(static_cast<double>(lines)).c_str(), seconds,
                groupThousands(seconds > 0 ? static_cast<double>(lines) / seconds : 0).c_str());
        }
        std::cerr << buffer << std::endl;
        status_.clear();
        failed_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;

    void drawBar()
    {
        const int width = 30;
        double fraction = maximum_ > 0 ? static_cast<double>(lines_) / static_cast<double>(maximum_) : 1.0;
        if (fraction > 1)
            fraction = 1;
        int filled = static_cast<int>(fraction * width);
        double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r%s [%s] %s lines  %s lines/s   ", status_.c_str(), bar.c_str(),
            groupThousands(static_cast<double>(lines_)).c_str(),
            groupThousands(seconds > 0 ? static_cast<double>(lines_) / seconds : 0).c_str());
        std::fflush(stderr);
        barShown_ = true;
    }

    void clearBar()
    {
        if (barShown_) {
            std::fprintf(stderr, "\r\033[K");
            barShown_ = false;
        }
    }

    std::string month_;
    int division_;
    std::array<FileInput, kFileStepCount> inputs_;
    bool tty_;
    bool barShown_ = false;
    bool failed_ = false;
    int current_ = -1;
    std::string status_;
    Clock::time_point started_{};
    std::int64_t lines_ = -1;
    std::int64_t maximum_ = 0;
};

} // namespace

int runHeadless(int argc, char** argv)
{
    CLI::App app{"claimintake: imports one month of claims files and the two drug lists into qorvel.sqlite3"};
    std::string month;
    int pattern = 1;
    std::array<FileInput, kFileStepCount> inputs;
    std::vector<std::string> off;
    app.add_option("--month", month, "the month, yyyymm (used as typed)")->required();
    app.add_option("--pattern", pattern, "the month division: 1 or 2")->check(CLI::IsMember({1, 2}));
    app.add_option("--en", inputs[0].path, "E file, inpatients");
    app.add_option("--fn", inputs[1].path, "F file, inpatients");
    app.add_option("--eg", inputs[2].path, "E file, outpatients");
    app.add_option("--fg", inputs[3].path, "F file, outpatients");
    app.add_option("--etc", inputs[4].path, "the ministry's generic-drug workbook (.xlsx)");
    app.add_option("--y", inputs[5].path, "Y file");
    app.add_option("--off", off, "inputs switched off: en,fn,eg,fg,etc,y")
        ->delimiter(',')
        ->check(CLI::IsMember({"en", "fn", "eg", "fg", "etc", "y"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    for (const std::string& key : off)
        for (int i = 0; i < kFileStepCount; ++i)
            if (key == fileStepInfo(static_cast<FileStep>(i)).key)
                inputs[i].on = false;

    db::Connection connection;
    TerminalWindow window(month, pattern == 1 ? 0 : 1, inputs);
    ImportRun run(connection, window);
    switch (run.Ins_EF()) {
    case RunOutcome::Completed: return 0;
    case RunOutcome::CompletedWithFailures: return 1;
    default: return 2;
    }
}

} // namespace qorvel::claimintake
