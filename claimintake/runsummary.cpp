/*
 * Turns a run's report into the text shown to the user: a heading with month, division and
 * outcome, then a line for each file step in enum order, then the derivation. Both kinds of line
 * go through partLine, which picks the wording from the part's state; callers supply the rows
 * text. Causes are added only in the full summary, so stepLine and derivationLine stay single
 * lines without LF.
 */
#include "claimintake/runsummary.h"

#include <cstdio>

#include "claimintake/druglists.h"
#include "shared/core/format.h"
#include "shared/core/months.h"

namespace qorvel::claimintake {

namespace {

// A cause under its part, each of its lines indented.
constexpr const char* kCauseIndent = "　　";

const char* outcomeText(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Completed: return "取り込みが終了しました";
    case RunOutcome::CompletedWithFailures: return "取り込みが終了しました（失敗した手順があります）";
    case RunOutcome::Stopped: return "パスに無効な文字があるため、途中で止まりました";
    case RunOutcome::NotStarted: return "データベースファイルを使えないため、始めませんでした";
    // Yields the empty text below; runSummaryText returns before asking for it.
    case RunOutcome::Refused: break;
    }
    return "";
}

std::string rowsText(std::int64_t rows)
{
    return groupThousands(static_cast<double>(rows)) + "行";
}

std::string secondsText(double seconds)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f秒", seconds);
    return buffer;
}

std::string indented(const std::string& cause)
{
    std::string out = kCauseIndent;
    for (char c : cause) {
        out += c;
        // Indents after every LF, so a cause "a\nb" becomes two indented lines.
        if (c == '\n')
            out += kCauseIndent;
    }
    return out + "\n";
}

// One part's line; written says the rows it wrote.
std::string partLine(const std::string& caption, const PartReport& part, const std::string& written)
{
    std::string line = caption;
    // A part without a path gets no file name, only its caption and state.
    if (!part.path.empty())
        line += "　" + std::string(fileNamePart(part.path));
    line += "　";
    using State = PartReport::State;
    switch (part.state) {
    // Only success shows the written rows; a failure still shows its seconds.
    case State::Succeeded: line += written + "　" + secondsText(part.seconds); break;
    case State::Failed: line += "失敗　" + secondsText(part.seconds); break;
    case State::SwitchedOff: line += "取り込みなし（取り込まない設定です）"; break;
    case State::NoFile: line += "取り込みなし（ファイルの指定がありません）"; break;
    case State::Stopped: line += "ここで止まりました"; break;
    case State::NotReached: line += "実行していません"; break;
    }
    return line;
}

// The part's line and its cause's lines under it.
std::string partLines(const std::string& line, const PartReport& part)
{
    return line + "\n" + (part.cause.empty() ? "" : indented(part.cause));
}

} // namespace

std::string stepLine(FileStep step, const PartReport& part)
{
    return partLine(fileStepInfo(step).caption, part, rowsText(part.rows));
}

std::string derivationLine(const PartReport& part, const UsageRows& usage)
{
    // The row figures come from usage; part.rows is not shown here.
    return partLine(
        kDerivationCaption, part, "入院 " + rowsText(usage.inpatient) + "、外来 " + rowsText(usage.outpatient));
}

std::string runSummaryText(const RunReport& report)
{
    if (report.outcome == RunOutcome::Refused)
        return {};
    std::string text = monthCaption(report.month) + "　" + divisionCaption(report.division) + "　"
                       + outcomeText(report.outcome) + "\n";
    // The cast needs FileStep values to run from 0 without gaps, matching the index of
    // report.steps.
    for (int i = 0; i < kFileStepCount; ++i)
        text += partLines(stepLine(static_cast<FileStep>(i), report.steps[i]), report.steps[i]);
    return text + partLines(derivationLine(report.derivation, report.usageRows), report.derivation);
}

} // namespace qorvel::claimintake
