#include "claimintake/importrun.h"

#include <chrono>
#include <exception>
#include <optional>

#include "shared/core/causes.h"
#include "shared/core/dbfile.h"
#include "claimintake/claimfile.h"
#include "claimintake/derivation.h"
#include "shared/core/months.h"
#include "shared/core/text.h"
#include "shared/core/copyreader.h"
#include "shared/core/copywriter.h"

namespace qorvel::claimintake {

namespace {

// What a file step's work is given: it runs on the transaction the run has begun.
struct StepCall {
    db::Connection& connection;
    const std::string& path;
    const MonthSlice& slice;
    ProgressSink* progress;
    const ImportRun::Options& options;
};

// Each step's work deletes what its file replaces, then loads the file; it returns the
// rows it wrote.
template <ClaimStep step>
std::int64_t claimFileWork(const StepCall& c)
{
    return replaceClaimMonth(c.connection, step, c.path, c.slice, c.progress);
}

std::int64_t ministryListWork(const StepCall& c)
{
    return Ins_ETC(c.connection, c.path, c.progress, c.options.convert,
        c.options.csvFolder.empty() ? programFolder() : c.options.csvFolder);
}

std::int64_t yFileWork(const StepCall& c)
{
    return Ins_Y(c.connection, c.path, c.options.today ? c.options.today() : currentLocalDate(), c.progress);
}

struct FileStepDefinition {
    FileStepInfo shown;
    bool pathChecked; // a path with a character that no path may hold stops the run
    std::int64_t (*work)(const StepCall&);
};

// In the order of FileStep.
const FileStepDefinition kFileSteps[kFileStepCount] = {
    {{"en", "Eファイル(入院)", "Eファイル(入院)　　", "ENファイル取り込みエラー"}, false, claimFileWork<ClaimStep::EN>},
    {{"fn", "Fファイル(入院)", "Fファイル(入院)　　", "FNファイル取り込みエラー"}, false, claimFileWork<ClaimStep::FN>},
    {{"eg", "Eファイル(外来)", "Eファイル(外来)　　", "EGファイル取り込みエラー"}, false, claimFileWork<ClaimStep::EG>},
    {{"fg", "Fファイル(外来)", "Fファイル(外来)　　", "FGファイル取り込みエラー"}, false, claimFileWork<ClaimStep::FG>},
    {{"etc", "ETCファイル(厚労省)", "ETCファイル(厚労省)  ", "ETCファイル(厚労省)取り込みエラー"}, true,
        ministryListWork},
    {{"y", "Yファイル", "Yファイル", "Yファイル取り込みエラー"}, true, yFileWork},
};

const FileStepDefinition& definition(FileStep step)
{
    return kFileSteps[static_cast<int>(step)];
}

// The seconds since a part of the run began.
class Stopwatch {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Clears the flag when the run ends, however it ends.
struct RunningFlag {
    bool& flag;
    explicit RunningFlag(bool& f) : flag(f) { flag = true; }
    ~RunningFlag() { flag = false; }
};

// For the run's length, a long statement (a deletion, the derivation) lets the window
// process its input now and then, as the file steps do between their lines.
struct ResponsiveStatements {
    db::Connection& connection;
    ResponsiveStatements(db::Connection& c, ProgressSink& frontEnd) : connection(c)
    {
        connection.setStatementTick([&frontEnd] { frontEnd.processPendingInput(); }, kPendingInputInterval);
    }
    ~ResponsiveStatements() { connection.setStatementTick({}, {}); }
};

// Commits a step's transaction, or rolls it back, on a thread of its own while the window
// processes its input: writing a large transaction to the disk is one long call.
void commit(db::Transaction& transaction, ProgressSink& frontEnd)
{
    keepResponsive(&frontEnd, [&] { transaction.commit(); });
}

void rollback(db::Transaction& transaction, ProgressSink& frontEnd) noexcept
{
    try {
        keepResponsive(&frontEnd, [&] { transaction.rollback(); });
    } catch (...) {
        // The engine may have rolled back by itself; the step has failed either way.
    }
}

} // namespace

const FileStepInfo& fileStepInfo(FileStep step)
{
    return definition(step).shown;
}

ImportRun::ImportRun(db::Connection& connection, ImportFrontEnd& frontEnd) : ImportRun(connection, frontEnd, Options{})
{
}

ImportRun::ImportRun(db::Connection& connection, ImportFrontEnd& frontEnd, Options options)
    : connection_(connection), frontEnd_(frontEnd), options_(std::move(options))
{
}

RunOutcome ImportRun::Ins_EF()
{
    if (running_)
        return RunOutcome::Refused;
    RunningFlag flag(running_);
    ResponsiveStatements responsive(connection_, frontEnd_);

    // The month and the division are taken once; a change during the run is for the next one.
    const MonthSlice slice = MonthSlice::fromWindow(frontEnd_.monthText(), frontEnd_.division() == 0);
    report_ = RunReport{slice.yymm, slice.yymmkbn, RunOutcome::Refused, {}, {}, {}};
    if (!fileReady()) {
        report_.outcome = RunOutcome::NotStarted;
        frontEnd_.setStatusText("");
        return report_.outcome;
    }

    bool anyFailed = false;
    for (int i = 0; i < kFileStepCount; ++i) {
        const auto step = static_cast<FileStep>(i);
        const FileInput input = frontEnd_.fileInput(step);
        PartReport& part = report_.steps[i];
        part.path = input.path;
        if (input.on && !input.path.empty()) {
            switch (runFileStep(step, input, slice)) {
            case StepResult::Succeeded: break;
            case StepResult::Failed: anyFailed = true; break;
            case StepResult::Stop: report_.outcome = RunOutcome::Stopped; return report_.outcome;
            }
        } else {
            part.state = input.on ? PartReport::State::NoFile : PartReport::State::SwitchedOff;
            frontEnd_.stepSkipped(step);
        }
        if (step != FileStep::Y)
            frontEnd_.resetProgressPosition();
    }

    if (!derive(slice))
        anyFailed = true;
    else
        writeMissingCopies();
    report_.outcome = anyFailed ? RunOutcome::CompletedWithFailures : RunOutcome::Completed;
    frontEnd_.setStatusText("");
    frontEnd_.showMessage(MessageKind::Completion, kCompletionText, {});
    return report_.outcome;
}

ImportRun::StepResult ImportRun::runFileStep(FileStep step, const FileInput& input, const MonthSlice& slice)
{
    const FileStepDefinition& defined = definition(step);
    PartReport& part = report_.steps[static_cast<int>(step)];
    frontEnd_.setStatusText(defined.shown.statusText);

    if (defined.pathChecked && pathHasInvalidCharacters(input.path)) {
        part.state = PartReport::State::Stopped;
        part.cause = kInvalidPathText;
        frontEnd_.showMessage(MessageKind::InvalidPath, kInvalidPathText, input.path);
        return StepResult::Stop;
    }

    frontEnd_.stepBegan(step);
    const Stopwatch stopwatch;
    std::optional<db::Transaction> transaction;
    try {
        // A path that is not a regular file (a named pipe, a device, a folder) fails the
        // step before its transaction and its delete: nothing is held while it is looked at.
        text::requireRegularFile(input.path);
        transaction.emplace(connection_);
        part.rows = defined.work({connection_, input.path, slice, &frontEnd_, options_});
        commit(*transaction, frontEnd_);
    } catch (const std::exception& e) {
        if (transaction && transaction->active())
            rollback(*transaction, frontEnd_);
        // The step's tables are as before.
        part = {PartReport::State::Failed, input.path, 0, stopwatch.seconds(), causes::exceptionText(e)};
        frontEnd_.showMessage(MessageKind::StepFailure, defined.shown.failureText, part.cause);
        frontEnd_.stepEnded(step, StepOutcome::Failed);
        return StepResult::Failed;
    }
    part.state = PartReport::State::Succeeded;
    part.seconds = stopwatch.seconds();
    frontEnd_.stepEnded(step, StepOutcome::Succeeded);
    return StepResult::Succeeded;
}

bool ImportRun::fileReady()
{
    const db::FileCheck check = db::checkFile(connection_);
    if (check.state == db::FileState::Ready)
        return true;
    const std::string detail =
        check.state == db::FileState::Unusable ? check.cause : "テーブルは setupdb で作成できます。";
    frontEnd_.showMessage(
        MessageKind::NotStarted, db::fileStateText(check, connection_.path()) + kNotStartedText, detail);
    return false;
}

void ImportRun::writeMissingCopies()
{
    // The months without a whole usage copy (imported before there were copies, changed by
    // another writer, damaged) get one, each in its own transaction. A copy in the file
    // only spares the calculator time: one that cannot be written is left out, and the
    // calculator builds that month's copy in memory when it reads it.
    try {
        for (const MonthSlice& slice : usagecopy::monthsWithoutCopy(connection_)) {
            db::Transaction transaction(connection_);
            usagecopy::writeCopy(connection_, slice);
            commit(transaction, frontEnd_);
            frontEnd_.processPendingInput();
        }
    } catch (const std::exception&) {
    }
}

bool ImportRun::derive(const MonthSlice& slice)
{
    frontEnd_.derivationBegan();
    PartReport& part = report_.derivation;
    const Stopwatch stopwatch;
    std::optional<db::Transaction> transaction;
    try {
        transaction.emplace(connection_);
        frontEnd_.setStatusText(kDerivationStatus);
        report_.usageRows = deriveUsageTables(connection_, slice, &frontEnd_);
        commit(*transaction, frontEnd_);
        frontEnd_.processPendingInput();
    } catch (const std::exception& e) {
        if (transaction && transaction->active())
            rollback(*transaction, frontEnd_);
        report_.usageRows = {};
        part = {PartReport::State::Failed, {}, 0, stopwatch.seconds(), causes::exceptionText(e)};
        frontEnd_.showMessage(MessageKind::DerivationFailure, kDerivationFailure, part.cause);
        frontEnd_.derivationEnded(StepOutcome::Failed);
        return false;
    }
    part.state = PartReport::State::Succeeded;
    part.rows = report_.usageRows.inpatient + report_.usageRows.outpatient;
    part.seconds = stopwatch.seconds();
    frontEnd_.derivationEnded(StepOutcome::Succeeded);
    return true;
}

} // namespace qorvel::claimintake
