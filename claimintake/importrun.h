// The import run: one month end to end. Six file steps, each in its own transaction,
// then the derivation of the month's usage tables. The window and the command line both
// run it, each as an ImportFrontEnd.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"
#include "claimintake/derivation.h"
#include "claimintake/druglists.h"
#include "shared/core/progress.h"

namespace qorvel::claimintake {

// The file steps, in the order in which a run takes them.
enum class FileStep { EN, FN, EG, FG, ETC, Y };
inline constexpr int kFileStepCount = 6;

struct FileInput {
    std::string path;
    bool on = true;
};

enum class MessageKind {
    StepFailure, // plain box, OK, the program's name as caption; the run goes on after it
    InvalidPath, // error box; the run stops
    DerivationFailure,
    NotStarted, // error box: the file cannot be used; no step runs and nothing follows
    Completion, // information box "データ取り込みが終了しました。"
};

// What became of a step that ran.
enum class StepOutcome { Succeeded, Failed };

// The run's interface to whatever shows it (the window or the terminal): what the run
// reads from it, what it shows there, and what happened to each step.
class ImportFrontEnd : public ProgressSink {
public:
    // Taken once when the run starts.
    virtual std::string monthText() = 0;
    virtual int division() = 0; // 0 for pattern 1, 1 otherwise
    // Taken when the step's turn comes.
    virtual FileInput fileInput(FileStep step) = 0;
    // The status text, shown at once (the window repaints before the step's work begins).
    virtual void setStatusText(const std::string& text) = 0;
    // The progress bar's position back to 0 (its maximum stays).
    virtual void resetProgressPosition() = 0;
    // A modal message; the run waits until it is dismissed. detail carries the cause.
    virtual void showMessage(MessageKind kind, const std::string& text, const std::string& detail) = 0;

    // The steps as they happen, for a front end that reports them (the terminal's summary
    // lines); the window's status text says all it shows. A file step begins once its
    // status text is shown and its path passed the check that may stop the run (a stopped
    // run has no event for the step that stopped it); it ends after its commit or after its
    // failure message. A step switched off or without a path is skipped.
    virtual void stepBegan(FileStep) { }
    virtual void stepEnded(FileStep, StepOutcome) { }
    virtual void stepSkipped(FileStep) { }
    virtual void derivationBegan() { }
    virtual void derivationEnded(StepOutcome) { }
};

enum class RunOutcome {
    Completed,             // every step that ran succeeded
    CompletedWithFailures, // the run got to its end, some step failed
    Stopped,               // an invalid path stopped the run
    NotStarted,            // the database file cannot be used: no step ran
    Refused,               // a run was already in progress
};

// Everything about a step that the run shows.
struct FileStepInfo {
    const char* key;         // "en", "fn", "eg", "fg", "etc", "y"
    const char* caption;     // the input's caption, e.g. "Eファイル(入院)"
    const char* statusText;  // e.g. "Eファイル(入院)　　"
    const char* failureText; // e.g. "ENファイル取り込みエラー"
};
const FileStepInfo& fileStepInfo(FileStep step);

// What became of one part of a run (a file step or the derivation).
struct PartReport {
    enum class State {
        NotReached,  // the run stopped before it
        SwitchedOff, // its input switched off
        NoFile,      // no path given
        Stopped,     // its path stopped the run
        Succeeded,
        Failed,
    };
    State state = State::NotReached;
    std::string path;
    std::int64_t rows = 0; // rows written (the derivation's: in both usage tables)
    double seconds = 0;    // from its begin to its commit or roll-back
    std::string cause;     // the failure's (or the stop's) cause
};

// The last run, part by part, for the summary after it.
struct RunReport {
    std::string month; // as typed, "yyyymm"
    int division = 0;
    RunOutcome outcome = RunOutcome::Refused;
    std::array<PartReport, kFileStepCount> steps;
    PartReport derivation;
    UsageRows usageRows; // what the derivation wrote
};

inline constexpr const char* kProgramCaption = "EFファイル取り込み";
inline constexpr const char* kCompletionText = "データ取り込みが終了しました。";
inline constexpr const char* kInvalidPathText = "パスに無効な文字が含まれています";
inline constexpr const char* kDerivationStatus = "入院、外来データ集計中";
inline constexpr const char* kDerivationFailure = "EFN、EFGデータ作成失敗";
inline constexpr const char* kNotStartedText = "取り込みを始めませんでした。";

class ImportRun {
public:
    struct Options {
        WorkbookConverter convert;          // empty: ConvertExcelFile
        std::filesystem::path csvFolder;    // empty: programFolder()
        std::function<std::string()> today; // empty: the local date "yyyymmdd"
    };

    ImportRun(db::Connection& connection, ImportFrontEnd& frontEnd);
    ImportRun(db::Connection& connection, ImportFrontEnd& frontEnd, Options options);

    // The whole run. Refuses (returns Refused at once) when called while a run is going on,
    // for example from an event processed between two lines of the running one.
    RunOutcome Ins_EF();
    bool running() const { return running_; }
    // The last run that was not refused, once it has ended (while it runs, and before any,
    // its outcome is Refused).
    const RunReport& report() const { return report_; }

private:
    // Whether the file can take a run, looked at before the first step; when not, the one
    // box that says why.
    bool fileReady();
    enum class StepResult { Succeeded, Failed, Stop };
    StepResult runFileStep(FileStep step, const FileInput& input, const MonthSlice& slice);
    bool derive(const MonthSlice& slice);
    void writeMissingCopies();

    db::Connection& connection_;
    ImportFrontEnd& frontEnd_;
    Options options_;
    bool running_ = false;
    RunReport report_;
};

} // namespace qorvel::claimintake
