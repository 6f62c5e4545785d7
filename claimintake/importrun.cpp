#include "importrun.h"

#include <exception>
#include <optional>

#include "claimfile.h"
#include "months.h"
#include "text.h"

namespace qorvel::claimintake {

namespace {

const FileStepInfo kFileSteps[kFileStepCount] = {
    {"en", "Eファイル(入院)　　", "ENファイル取り込みエラー"},
    {"fn", "Fファイル(入院)　　", "FNファイル取り込みエラー"},
    {"eg", "Eファイル(外来)　　", "EGファイル取り込みエラー"},
    {"fg", "Fファイル(外来)　　", "FGファイル取り込みエラー"},
    {"etc", "ETCファイル(厚労省)  ", "ETCファイル(厚労省)取り込みエラー"},
    {"y", "Yファイル", "Yファイル取り込みエラー"},
};

// The month-slice deletions of the claims steps.
const char* const kClaimDeletes[4] = {
    "delete from En where yymm = :yymm and yymmkbn = :yymmkbn",
    "delete from Fn where yymm = :yymm and yymmkbn = :yymmkbn",
    "delete from Eg where yymm = :yymm and yymmkbn = :yymmkbn",
    "delete from Fg where yymm = :yymm and yymmkbn = :yymmkbn",
};

// The derivation. Each usage row is one pair of an F row of the month and a row of the
// latest drug list with the same code; the act's E row gives the date and, multiplied with
// the F row's quantity, the count. Both are looked up with the act key through the act
// index, which holds them, so two lookups of the same index entry find the same E row.
const char* const kDeleteEFn = "delete from EFn where yymm = :yymm and yymmkbn = :yymmkbn";
const char* const kDeleteEFg = "delete from EFg where yymm = :yymm and yymmkbn = :yymmkbn";

const char* const kInsertEFn =
    "INSERT INTO EFn\n"
    "select fn.yymm, fn.yymmkbn, fn.scode, fn.dscode, fn.taiymd, fn.nyuymd, fn.dkbn, fn.jno, fn.kmno,\n"
    "       fn.tencode, fn.rdcode, fn.meisyou,\n"
    "       (select en.jisymd from en\n"
    "        where en.yymm = fn.yymm and en.yymmkbn = fn.yymmkbn and en.scode = fn.scode and en.dscode = fn.dscode\n"
    "          and en.taiymd = fn.taiymd and en.nyuymd = fn.nyuymd and en.dkbn = fn.dkbn and en.jno = fn.jno),\n"
    "       fn.shiyouryou *\n"
    "       (select en.kaisu from en\n"
    "        where en.yymm = fn.yymm and en.yymmkbn = fn.yymmkbn and en.scode = fn.scode and en.dscode = fn.dscode\n"
    "          and en.taiymd = fn.taiymd and en.nyuymd = fn.nyuymd and en.dkbn = fn.dkbn and en.jno = fn.jno)\n"
    "from fn, yak\n"
    "where fn.yymm = :yymm and fn.yymmkbn = :yymmkbn\n"
    "and yak.ymd = (select max(ymd) from yak)\n"
    "and fn.rdcode = yak.yjcode";

const char* const kInsertEFg =
    "INSERT INTO EFg\n"
    "select fg.yymm, fg.yymmkbn, fg.scode, fg.dscode, fg.birthday, fg.gairaiymd, fg.dkbn, fg.jno,\n"
    "       fg.tencode, fg.rdcode, fg.meisyou,\n"
    "       (select eg.jisymd from eg\n"
    "        where eg.yymm = fg.yymm and eg.yymmkbn = fg.yymmkbn and eg.scode = fg.scode and eg.dscode = fg.dscode\n"
    "          and eg.birthday = fg.birthday and eg.gairaiymd = fg.gairaiymd and eg.dkbn = fg.dkbn and eg.jno = "
    "fg.jno),\n"
    "       fg.shiyouryou *\n"
    "       (select eg.kaisu from eg\n"
    "        where eg.yymm = fg.yymm and eg.yymmkbn = fg.yymmkbn and eg.scode = fg.scode and eg.dscode = fg.dscode\n"
    "          and eg.birthday = fg.birthday and eg.gairaiymd = fg.gairaiymd and eg.dkbn = fg.dkbn and eg.jno = "
    "fg.jno)\n"
    "from fg, yak\n"
    "where fg.yymm = :yymm and fg.yymmkbn = :yymmkbn\n"
    "and yak.ymd = (select max(ymd) from yak)\n"
    "and fg.rdcode = yak.yjcode";

void runForMonth(db::Connection& connection, const char* sql, const std::string& yymm, int yymmkbn)
{
    db::Statement statement(connection, sql);
    statement.bindText(":yymm", yymm);
    statement.bindText(":yymmkbn", divisionText(yymmkbn));
    statement.run();
}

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
    ResponsiveStatements(db::Connection& c, ProgressSink& window) : connection(c)
    {
        connection.setStatementTick([&window] { window.processPendingInput(); }, kPendingInputInterval);
    }
    ~ResponsiveStatements() { connection.setStatementTick({}, {}); }
};

// Commits a step's transaction, or rolls it back, on a thread of its own while the window
// processes its input: writing a large transaction to the disk is one long call.
void commit(db::Transaction& transaction, ProgressSink& window)
{
    keepResponsive(&window, [&] { transaction.commit(); });
}

void rollback(db::Transaction& transaction, ProgressSink& window) noexcept
{
    try {
        keepResponsive(&window, [&] { transaction.rollback(); });
    } catch (...) {
        // The engine may have rolled back by itself; the step has failed either way.
    }
}

} // namespace

const FileStepInfo& fileStepInfo(FileStep step)
{
    return kFileSteps[static_cast<int>(step)];
}

ImportRun::ImportRun(db::Connection& connection, ImportWindow& window) : ImportRun(connection, window, Options{})
{
}

ImportRun::ImportRun(db::Connection& connection, ImportWindow& window, Options options)
    : connection_(connection), window_(window), options_(std::move(options))
{
}

RunOutcome ImportRun::Ins_EF()
{
    if (running_)
        return RunOutcome::Refused;
    RunningFlag flag(running_);
    ResponsiveStatements responsive(connection_, window_);

    // The month and the division are taken once; a change during the run is for the next one.
    const std::string yymm = window_.monthText();
    const int yymmkbn = window_.division() == 0 ? 0 : 1;

    bool anyFailed = false;
    for (int i = 0; i < kFileStepCount; ++i) {
        const auto step = static_cast<FileStep>(i);
        const FileInput input = window_.fileInput(step);
        if (input.on && !input.path.empty()) {
            switch (runFileStep(step, input, yymm, yymmkbn)) {
            case StepResult::Succeeded: break;
            case StepResult::Failed: anyFailed = true; break;
            case StepResult::Stop: return RunOutcome::Stopped;
            }
        }
        if (step != FileStep::Y)
            window_.resetProgressPosition();
    }

    if (!derive(yymm, yymmkbn))
        anyFailed = true;
    window_.setStatusText("");
    window_.showMessage(MessageKind::Completion, kCompletionText, {});
    return anyFailed ? RunOutcome::CompletedWithFailures : RunOutcome::Completed;
}

ImportRun::StepResult ImportRun::runFileStep(
    FileStep step, const FileInput& input, const std::string& yymm, int yymmkbn)
{
    const FileStepInfo& info = fileStepInfo(step);
    window_.setStatusText(info.statusText);

    if ((step == FileStep::ETC || step == FileStep::Y) && pathHasInvalidCharacters(input.path)) {
        window_.showMessage(MessageKind::InvalidPath, kInvalidPathText, input.path);
        return StepResult::Stop;
    }

    std::optional<db::Transaction> transaction;
    try {
        // A path that is not a regular file (a named pipe, a device, a folder) fails the
        // step before its transaction and its delete: nothing is held while it is looked at.
        text::requireRegularFile(input.path);
        transaction.emplace(connection_);
        switch (step) {
        case FileStep::EN:
        case FileStep::FN:
        case FileStep::EG:
        case FileStep::FG: {
            const int index = static_cast<int>(step);
            runForMonth(connection_, kClaimDeletes[index], yymm, yymmkbn);
            Ins_ClaimFile(connection_, static_cast<ClaimStep>(index), input.path, yymm, yymmkbn, &window_);
            break;
        }
        case FileStep::ETC:
            Ins_ETC(connection_, input.path, &window_, options_.convert,
                options_.csvFolder.empty() ? programFolder() : options_.csvFolder);
            break;
        case FileStep::Y:
            Ins_Y(connection_, input.path, options_.today ? options_.today() : currentLocalDate(), &window_);
            break;
        }
        commit(*transaction, window_);
        return StepResult::Succeeded;
    } catch (const std::exception& e) {
        if (transaction && transaction->active())
            rollback(*transaction, window_);
        // The step's tables are as before.
        window_.showMessage(MessageKind::StepFailure, info.failureText, e.what());
        return StepResult::Failed;
    }
}

bool ImportRun::derive(const std::string& yymm, int yymmkbn)
{
    std::optional<db::Transaction> transaction;
    try {
        transaction.emplace(connection_);
        window_.setStatusText(kDerivationStatus);
        runForMonth(connection_, kDeleteEFn, yymm, yymmkbn);
        runForMonth(connection_, kInsertEFn, yymm, yymmkbn);
        runForMonth(connection_, kDeleteEFg, yymm, yymmkbn);
        runForMonth(connection_, kInsertEFg, yymm, yymmkbn);
        commit(*transaction, window_);
        window_.processPendingInput();
        return true;
    } catch (const std::exception& e) {
        if (transaction && transaction->active())
            rollback(*transaction, window_);
        window_.showMessage(MessageKind::DerivationFailure, kDerivationFailure, e.what());
        return false;
    }
}

} // namespace qorvel::claimintake
