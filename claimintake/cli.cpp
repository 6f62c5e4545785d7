/*
 * Runs an import or the deletion of a month from the command line and turns the result into an
 * exit code. runHeadless parses the options, then either hands a deletion to deleteMonth or checks
 * the picked files and starts an ImportRun. The run takes its month, division and files from
 * TerminalFrontEnd and reports progress, messages and step ends back to it. The front end reads
 * its summary lines from the run's own report, so follow must be called before the run starts.
 * Text for people goes through VisibleStream, while the bar is written to the stream beneath it.
 */
#include "claimintake/cli.h"

#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "shared/core/causes.h"
#include "shared/core/commandline.h"
#include "shared/core/db.h"
#include "shared/core/format.h"
#include "shared/core/gridtext.h"
#include "shared/core/monthtables.h"
#include "claimintake/importrun.h"
#include "claimintake/slicerows.h"
#include "claimintake/pickcheck.h"
#include "claimintake/runsummary.h"
#include "shared/core/visiblestream.h"

namespace qorvel::claimintake {

namespace {

// The terminal's face of the run: messages on err with the cause on the next line, the
// completion message on out, a progress bar on err when it is a terminal, and for each
// step that ran its line of the window's summary, written when the step ends.
class TerminalFrontEnd : public ImportFrontEnd {
public:
    // err shows messages to people; the bar, which only this program writes, goes to
    // barOut (the terminal itself: its CR and erase sequences are meant).
    TerminalFrontEnd(MonthSlice slice, std::array<FileInput, kFileStepCount> inputs, std::ostream& out,
        std::ostream& err, std::ostream& barOut, bool drawBar)
        : slice_(std::move(slice)), inputs_(std::move(inputs)), out_(out), err_(err), barOut_(barOut), drawBar_(drawBar)
    {
    }

    // The run whose report the summary lines are read from: a part's report is whole when
    // its end event comes.
    void follow(const ImportRun& run) { run_ = &run; }

    std::string monthText() override { return slice_.yymm; }
    int division() override { return slice_.yymmkbn; }
    FileInput fileInput(FileStep step) override { return inputs_[static_cast<int>(step)]; }
    // Kept only for the bar, which shows it from its next drawing on.
    void setStatusText(const std::string& text) override { status_ = text; }

    void setProgress(std::int64_t maximum, std::int64_t position) override
    {
        lines_ = position;
        maximum_ = maximum;
        if (drawBar_)
            drawBar();
    }
    // Nothing to do on a terminal: there are no window events to serve, and begin() resets the
    // position.
    void processPendingInput() override { }
    void resetProgressPosition() override { }

    void showMessage(MessageKind kind, const std::string& text, const std::string& detail) override
    {
        // The bar's line has no newline, so it is erased first or the message would run on from
        // it.
        clearBar();
        if (kind == MessageKind::Completion)
            out_ << text << std::endl;
        else
            err_ << text << "\n" << detail << std::endl;
    }

    void stepBegan(FileStep) override { begin(); }
    // The outcome is not used here: the line is made from the step's entry in the run's report.
    void stepEnded(FileStep step, StepOutcome) override
    {
        summary(stepLine(step, run_->report().steps[static_cast<int>(step)]));
    }
    void derivationBegan() override
    {
        begin();
        // Makes drawBar show a percentage in place of lines and lines per second, until
        // derivationEnded.
        deriving_ = true;
    }
    void derivationEnded(StepOutcome) override
    {
        deriving_ = false;
        summary(derivationLine(run_->report().derivation, run_->report().usageRows));
    }

private:
    using Clock = std::chrono::steady_clock;

    void begin()
    {
        // The rate is counted from the start of the current step, not of the run.
        started_ = Clock::now();
        lines_ = -1;
    }

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

    void summary(const std::string& line)
    {
        clearBar();
        err_ << line << std::endl;
    }

    // Redraws the bar in place. With position 500 of 2000 after 4 seconds the fraction is 0.25, so
    // 7 of the 30 places are filled (7.5 cut down) and the rate reads 125.
    void drawBar()
    {
        const int width = 30;
        // A maximum of 0 counts as full, which also avoids dividing by zero.
        double fraction = maximum_ > 0 ? static_cast<double>(lines_) / static_cast<double>(maximum_) : 1.0;
        if (fraction > 1)
            fraction = 1;
        const int filled = static_cast<int>(fraction * width);
        const double seconds = elapsed();
        std::string bar(filled, '#');
        bar.resize(width, '.');
        // Both streams can end at the same terminal, so pending text must go out before the bar.
        err_.flush();
        // The carriage return puts each drawing over the last one; the spaces at the end cover
        // what a longer text left behind.
        barOut_ << "\r" << status_ << " [" << bar << "] ";
        // The derivation's bar counts the engine's work, not lines: its share is shown.
        if (deriving_)
            barOut_ << static_cast<int>(fraction * 100) << "%   ";
        else
            barOut_ << groupThousands(static_cast<double>(lines_)) << "行　"
                    << groupThousands(seconds > 0 ? static_cast<double>(lines_) / seconds : 0) << "行/秒   ";
        barOut_ << std::flush;
        barShown_ = true;
    }

    void clearBar()
    {
        // The erase sequence is written only after a bar was drawn, so output without a bar holds
        // no control codes.
        if (barShown_) {
            barOut_ << "\r\033[K" << std::flush;
            barShown_ = false;
        }
    }

    MonthSlice slice_;
    std::array<FileInput, kFileStepCount> inputs_;
    std::ostream& out_;
    std::ostream& err_;
    std::ostream& barOut_;
    bool drawBar_;
    const ImportRun* run_ = nullptr;
    bool barShown_ = false;
    bool deriving_ = false;
    std::string status_;
    Clock::time_point started_{};
    std::int64_t lines_ = -1;
    std::int64_t maximum_ = 0;
};

std::string sliceName(const MonthSlice& slice)
{
    return slice.yymm + " " + divisionCaption(slice.yymmkbn);
}

// The rows per table, named as people know them, and their sum.
std::string sliceTable(const SliceCounts& counts, const char* title)
{
    TextGrid grid{{{"データ", Align::Left}, {title, Align::Right}}, {}};
    std::int64_t total = 0;
    for (std::size_t t = 0; t < kSliceTables.size(); ++t) {
        // The captions are taken by the same index as the counts, so both must keep the order of
        // kSliceTables.
        grid.rows.push_back({kMonthTableCaptions[t], groupThousands(static_cast<double>(counts[t]))});
        total += counts[t];
    }
    grid.rows.push_back({"合計", groupThousands(static_cast<double>(total))});
    return terminalTable(grid);
}

// --delete-month: shows what the slice holds, asks on the terminal (or takes --yes), then
// removes it in one transaction.
int deleteMonth(const MonthSlice& slice, bool yes, std::ostream& out, std::ostream& err, const Terminal& terminal)
{
    db::Connection connection;
    SliceCounts removed{};
    try {
        const SliceCounts held = countMonthSlice(connection, slice);
        std::int64_t total = 0;
        for (std::int64_t n : held)
            total += n;
        // An empty slice ends here with success, before any question, with or without --yes.
        if (total == 0) {
            out << sliceName(slice) << " の行はありません。何も削除していません。" << std::endl;
            return 0;
        }
        if (!yes) {
            if (!terminal.interactive) {
                err << "確認できないため削除しません（端末から実行するか、--yes を付けてください）。" << std::endl;
                return 2;
            }
            err << sliceName(slice) << " の行を削除します。\n"
                << sliceTable(held, "行数") << "よろしいですか？ [y/N] " << std::flush;
            std::string answer;
            // At the end of input the answer stays empty and counts as no, as does a bare Enter.
            // Only y, Y and yes are accepted.
            std::getline(*terminal.in, answer);
            if (answer != "y" && answer != "Y" && answer != "yes") {
                err << "削除を取りやめました。" << std::endl;
                return 2;
            }
        }
        // The table printed at the end shows the counts this call returns, not those shown with
        // the question.
        removed = deleteMonthSlice(connection, slice);
    } catch (const std::exception& e) {
        err << "削除できませんでした。何も削除していません。\n" << causes::exceptionText(e) << std::endl;
        return 1;
    }
    out << sliceName(slice) << " の行を削除しました。\n" << sliceTable(removed, "削除した行");
    return 0;
}

} // namespace

Terminal Terminal::standard()
{
    // The input is tested, not the output, because the answer is read from it: with a piped "y"
    // the deletion is still refused unless --yes is given.
    return {&std::cin, isatty(STDIN_FILENO) != 0};
}

int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    return runHeadless(argc, argv, out, err, Terminal::standard());
}

int runHeadless(int argc, char** argv, std::ostream& shownOut, std::ostream& errors, const Terminal& terminal)
{
    // All of it is for people.
    VisibleStream out(shownOut), err(errors);
    CLI::App app{
        "EFファイル取り込み: 一か月分の請求データ（E・Fファイル）と二つの薬剤リストを qorvel.sqlite3 に取り込みます",
        "claimintake"};
    cli::useJapaneseTexts(app);
    std::string month;
    int pattern = 1;
    std::array<FileInput, kFileStepCount> inputs;
    std::vector<std::string> off;
    auto* monthOption = app.add_option("--month", month, "年月 yyyymm（入力のまま使います）");
    app.add_option("--pattern", pattern, "区分: 1（パターン１）または 2（パターン２）")->check(CLI::IsMember({1, 2}));
    // The places in inputs follow FileStep, by which the --off loop and the front end index them.
    app.add_option("--en", inputs[0].path, "Eファイル(入院)");
    app.add_option("--fn", inputs[1].path, "Fファイル(入院)");
    app.add_option("--eg", inputs[2].path, "Eファイル(外来)");
    app.add_option("--fg", inputs[3].path, "Fファイル(外来)");
    app.add_option("--etc", inputs[4].path, "ETCファイル(厚労省)（.xlsx）");
    app.add_option("--y", inputs[5].path, "Yファイル");
    app.add_option("--off", off, "取り込まないファイル: en,fn,eg,fg,etc,y（コンマ区切り）")
        ->delimiter(',')
        ->check(CLI::IsMember({"en", "fn", "eg", "fg", "etc", "y"}));
    std::string deleted;
    bool yes = false;
    auto* deleteOption = app.add_option("--delete-month", deleted,
        "その年月（--pattern の区分）の行を月ごとの六つのテーブルから一度に削除します。端末で確認してから削除します");
    app.add_flag("--yes", yes, "--delete-month の確認をしません")->needs(deleteOption);
    bool strict = false;
    app.add_flag("--strict", strict,
           "請求データが別の欄のファイルに見えるとき、または日付が別の月のときは、何も取り込まずに止めます（終了コード "
           "2）")
        ->needs(monthOption);
    deleteOption->excludes(monthOption);
    try {
        app.parse(argc, argv);
        // Thrown as a parse error so that it is reported and given exit code 2 like any other
        // wrong option.
        if (deleteOption->count() == 0 && monthOption->count() == 0)
            throw CLI::RequiredError("--month か --delete-month が必要です", CLI::ExitCodes::RequiredError);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error and returns 0 for help; its other codes all become
        // 2.
        const int rc = app.exit(e, out, err);
        return rc == 0 ? 0 : 2;
    }
    if (deleteOption->count() > 0) {
        // A path or --off has no meaning for a deletion, so it is refused before anything is
        // touched.
        for (const FileInput& input : inputs)
            if (!input.path.empty() || !off.empty()) {
                err << "claimintake: --delete-month には入力ファイルを指定できません\n";
                return 2;
            }
        return deleteMonth(MonthSlice::fromPattern(deleted, pattern), yes, out, err, terminal);
    }
    for (const std::string& key : off)
        for (int i = 0; i < kFileStepCount; ++i)
            if (key == fileStepInfo(static_cast<FileStep>(i)).key)
                inputs[i].on = false;

    // The files are looked at before anything is deleted: what does not look like its box is
    // said first; --strict stops there.
    if (const std::vector<std::string> findings = pickedFileFindings(inputs, month); !findings.empty()) {
        for (const std::string& finding : findings)
            err << finding << '\n';
        // Without --strict the findings are only warnings and the import goes on.
        if (strict) {
            err << "--strict のため、何も取り込んでいません。" << std::endl;
            return 2;
        }
    }

    db::Connection connection;
    // The bar is drawn only if the caller passed the real standard error and it is a terminal, so
    // a string stream or a redirected file gets none.
    const bool drawBar = errors.rdbuf() == std::cerr.rdbuf() && isatty(STDERR_FILENO);
    TerminalFrontEnd frontEnd(MonthSlice::fromPattern(month, pattern), inputs, out, err, errors, drawBar);
    ImportRun run(connection, frontEnd);
    frontEnd.follow(run);
    switch (run.Ins_EF()) {
    case RunOutcome::Completed: return 0;
    case RunOutcome::CompletedWithFailures: return 1;
    default: return 2;
    }
}

} // namespace qorvel::claimintake
