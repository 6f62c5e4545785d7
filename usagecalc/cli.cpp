/*
 * Parses the command line and does one job per call without a window: saving report settings,
 * loading or exporting code names, closing or reopening a month, writing the report, a trend,
 * candidate list, check or breakdown, and otherwise the month's ratio. The jobs are tested in that
 * order and the first that applies returns, while option exclusions reject most mixtures
 * beforehand. Results go to the data stream and messages to the error stream. Exit code 0 is
 * success, 1 a refused run or a failed file, 2 wrong options or a database error, except that the
 * names job returns 1 for whatever it catches.
 */
#include "usagecalc/cli.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <optional>
#include <string>

#include "shared/core/causes.h"
#include "shared/core/commandline.h"
#include "usagecalc/breakdown.h"
#include "usagecalc/candidates.h"
#include "usagecalc/checktext.h"
#include "usagecalc/closedmonths.h"
#include "usagecalc/groupnames.h"
#include "shared/core/filesettings.h"
#include "shared/core/db.h"
#include "shared/core/gridtext.h"
#include "shared/core/outputfile.h"
#include "shared/core/months.h"
#include "usagecalc/ratio.h"
#include "usagecalc/report.h"
#include "usagecalc/resulttext.h"
#include "usagecalc/resultsheets.h"
#include "usagecalc/trend.h"
#include "shared/core/visiblestream.h"

namespace qorvel::usagecalc {

namespace {

// The condition the options name: the first of contains, code and prefix given, or the
// default prefix.
void chooseCondition(Match& match, std::string& text, const std::optional<std::string>& contains,
    const std::optional<std::string>& code, const std::optional<std::string>& prefix)
{
    // With none of the three given, match and text are left untouched, so the defaults the
    // caller's RatioInputs was built with stay in force.
    if (contains) {
        match = Match::Contains;
        text = *contains;
    } else if (code) {
        match = Match::Code;
        text = *code;
    } else if (prefix) {
        match = Match::Prefix;
        text = *prefix;
    }
}

// The table shows what the window shows: the grid, then the three percentages (and of a
// closed month, what the window says of it).
std::string ratioText(const ShownFigures& shown, const std::string& format)
{
    if (format == "json")
        return shownJson(shown);
    // CSV takes the result alone, whereas JSON and the table receive the whole ShownFigures with
    // what is known of the month's closing.
    if (format == "csv")
        return csvText(ratioLines(shown.result, Numbers::Data));
    return shownTable(shown);
}

// Closes or reopens the month slice: 0, or 1 with why not.
int closeOrReopen(const RatioInputs& inputs, bool close, std::ostream& out, std::ostream& err)
{
    const std::string month = sliceCaption(inputs);
    try {
        db::Connection connection;
        if (!close) {
            if (!reopenMonth(connection, inputs)) {
                err << month << "：" << kNotClosedMessage << '\n';
                return 1;
            }
            out << month << "の確定を解除しました\n";
            return 0;
        }
        // Each outcome returns from its own case. On success the conditions are echoed, since the
        // figures are kept under exactly those.
        switch (closeMonth(connection, inputs, currentLocalMinute())) {
        case CloseOutcome::Refused: err << kEmptyTextMessage << '\n'; return 1;
        case CloseOutcome::AlreadyClosed: err << month << "：" << kAlreadyClosedMessage << '\n'; return 1;
        // closeMonth reports only that the month is unfit, so the reason is asked for separately,
        // on the same connection and with the same inputs.
        case CloseOutcome::Unfit: err << unfitForClosing(connection, inputs) << '\n'; return 1;
        case CloseOutcome::Closed: out << month << "を確定しました\n" << conditionsLine(inputs) << '\n'; return 0;
        }
    } catch (const std::exception& e) {
        err << causes::exceptionText(e) << '\n';
        return 2;
    }
    // Reached only if closeMonth gave a value outside the four cases; it also gives every path a
    // return value.
    return 2;
}

std::string trendText(const std::vector<TrendMonth>& months, const std::string& format)
{
    if (format == "json")
        return trendJson(months);
    // CSV has a line builder of its own here, while candidates and breakdown reuse their display
    // grid with Numbers::Data.
    if (format == "csv")
        return csvText(trendDataLines(months));
    return terminalTable(trendGrid(months));
}

std::string candidatesText(const std::vector<Candidate>& list, const std::string& format)
{
    if (format == "json")
        return candidatesJson(list);
    if (format == "csv")
        return csvText(candidateGrid(list, Numbers::Data).lines());
    return terminalTable(candidateGrid(list));
}

std::string breakdownText(const Breakdown& breakdown, const std::string& yymm, const std::string& format)
{
    if (format == "json")
        return breakdownJson(breakdown, yymm);
    if (format == "csv")
        return csvText(breakdownGrid(breakdown, Numbers::Data).lines());
    // Damage takes precedence over the closing time, so a damaged closed month shows the warning
    // and not the line saying when it was closed. A month that is neither gets no extra line.
    const std::string closed = breakdown.closedDamaged ? std::string(kDamagedMessage) + "\n"
                               : breakdown.closedAt    ? closedLine(*breakdown.closedAt) + "\n"
                                                       : "";
    return closed + terminalTable(breakdownGrid(breakdown));
}

// The check: its lines, the drugs of its faults and the overview of the database.
std::string checkText(const MonthCheck& check, const std::string& format)
{
    if (format == "json")
        return checkJson(check);
    if (format == "csv")
        return csvText(checkLines(check, Numbers::Data));
    std::string text = terminalTable(checkGrid(check));
    text += "\n" + (check.faults.empty() ? std::string(kNoFaultText) + "\n" : terminalTable(faultGrid(check)));
    text += "\n" + terminalTable(sliceGrid(check.overview)) + "\n" + terminalTable(listGrid(check.overview));
    return text;
}

// Writes the sheet as a workbook at path; 0, or 1 with the cause said.
int saveBook(const std::string& path, const xlsx::BookSheet& sheet, std::ostream& err)
{
    // Only the writing is guarded. The sheet is built by the caller as an argument, so an
    // exception while building it does not end up here.
    try {
        xlsx::writeBook(path, {sheet});
    } catch (const std::exception& e) {
        err << text::kSaveFailedMessage << '\n' << causes::exceptionText(e) << '\n';
        return 1;
    }
    return 0;
}

} // namespace

// writeReport returns an empty string on success and the cause as text on failure. It may itself
// be an empty function, in which case --report is refused. The checks after parsing run in a
// deliberate order: jobs that need no --month come before the test for it.
int runHeadless(int argc, char** argv, std::ostream& dataOut, std::ostream& errors, const ReportWriter& writeReport)
{
    // Messages and tables are for people, CSV and JSON for programs.
    VisibleStream err(errors), shownOut(dataOut);
    CLI::App app{"後発品使用計算ツール: ./qorvel.sqlite3 の一か月分の後発医薬品の使用割合を求めます", "usagecalc"};
    cli::useJapaneseTexts(app);
    std::string month;
    int pattern = 1;
    std::optional<std::string> gaiPrefix, gaiContains, gaiCode, nyuPrefix, nyuContains, nyuCode;
    std::string format = "table";
    bool showSql = false;

    auto* mo = app.add_option("--month", month, "年月 yyyymm（報告書の設定のほかは必須）");
    app.add_option("--pattern", pattern, "区分: 1（パターン１）または 2（パターン２）")->check(CLI::IsMember({1, 2}));
    auto* gp = app.add_option("--gai-prefix", gaiPrefix, "外来: 名称の先頭にその文字列が含まれた Rp（既定は 処方料）");
    auto* gc = app.add_option("--gai-contains", gaiContains, "外来: 名称にその文字列が含まれた Rp");
    auto* gk = app.add_option("--gai-code", gaiCode, "外来: その病院点数マスタコードが含まれた Rp");
    auto* np =
        app.add_option("--nyu-prefix", nyuPrefix, "入院の除外: 名称の先頭にその文字列が含まれるデータ（既定は 持◆）");
    auto* nc = app.add_option("--nyu-contains", nyuContains, "入院の除外: 名称にその文字列が含まれたデータ");
    auto* nk = app.add_option("--nyu-code", nyuCode, "入院の除外: その病院点数コードが含まれたデータ");
    // In CLI11 an exclusion works in both directions, so each pair is named once. The three ways
    // to state a condition therefore shut each other out on each side, while outpatient and
    // inpatient options combine freely.
    gp->excludes(gc, gk);
    gc->excludes(gk);
    np->excludes(nc, nk);
    nc->excludes(nk);
    auto* fo = app.add_option("--format", format, "出力形式: table、csv、json、xlsx（ブックを --out に書きます）")
                   ->check(CLI::IsMember({"table", "csv", "json", "xlsx"}));
    std::string outPath;
    auto* op = app.add_option("--out", outPath, "--format xlsx のブックのファイル");
    // This only demands that --format is present; whether its value is xlsx is tested after
    // parsing.
    op->needs(fo);
    auto* sql = app.add_flag("--show-sql", showSql, "実行する SQL 文と値を標準エラーに書きます");
    bool trendWanted = false, candidatesWanted = false, checkWanted = false;
    std::size_t limit = 0;
    auto* tr = app.add_flag("--trend", trendWanted, "--month までの12か月（データのある月）の推移と3か月の合計");
    auto* ca = app.add_flag("--candidates", candidatesWanted,
        "--month の後発品のある先発品を数量の多い順に、後発品に切り替えたときの割合の伸びとともに");
    auto* li = app.add_option("--limit", limit, "--candidates の上位 N 件だけ（0 はすべて）");
    auto* ck = app.add_flag("--check", checkWanted,
        "点検: --month の集計から外れた行とその理由、データの不備の薬剤、データベースの年月とリスト");
    std::string by;
    auto* bo =
        app.add_option("--by", by,
               "--month の内訳: 診療科（department）・病棟（ward）・医師（doctor）ごと（使用行の属する行為による）")
            ->check(CLI::IsMember({"department", "ward", "doctor"}));
    // Each mode is set against those that follow it, which covers all pairs. The branches below
    // rely on this when they treat trend, candidates, check and breakdown as alternatives.
    tr->excludes(ca, ck, sql, bo);
    ca->excludes(ck, sql, bo);
    ck->excludes(sql, bo);
    bo->excludes(sql);
    li->needs(ca);
    // The names of the breakdown's codes, kept in the database file.
    std::string loadNames, exportNamesPath;
    auto* ln = app.add_option("--load-names", loadNames,
        "--by のコードの名称を \"コード,名称\" の行の CSV ファイル（UTF-8 か CP932）から読んで保存します");
    auto* en =
        app.add_option("--export-names", exportNamesPath, "--by のコードについて保存した名称を CSV に書き出します");
    // With these options --by names the kind of code whose names are meant, not a breakdown to
    // compute, so --month is shut out.
    ln->needs(bo)->excludes(en, mo, fo, op);
    en->needs(bo)->excludes(mo, fo, op);
    std::string reportPath;
    auto* re = app.add_option("--report", reportPath,
        "その月の報告書（A4: 集計、推移、切替候補、データの不備。収まらなければ2ページ目）を PDF に書きます");
    re->excludes(tr, ca, ck, sql, li, op, bo);
    // The report's settings, kept in the database file for every workstation.
    std::optional<std::string> hospital, approvers;
    auto* rh = app.add_option("--report-hospital", hospital, "報告書に印刷する病院名を設定します");
    auto* ra = app.add_option("--report-approvers", approvers,
        "報告書の承認者の役職をコンマ区切りで設定します（\"薬剤部長,担当\"）。一人に一つの押印欄");
    // The two settings do not exclude each other and can be saved in one call.
    for (CLI::Option* setting : {rh, ra})
        setting->excludes(mo, tr, ca, ck, sql, li, re, bo);
    // Closing a month keeps its figures under the conditions given; reopening removes them.
    std::string closeMonthText, reopenMonthText;
    auto* cm = app.add_option(
        "--close-month", closeMonthText, "年月 yyyymm を確定: 指定の条件での集計と内訳を承認済みとして保存します");
    auto* rm =
        app.add_option("--reopen-month", reopenMonthText, "確定した年月 yyyymm の確定を解除: 保存したものを削除します");
    // What remains allowed is --pattern and the condition options, since together with the month
    // they define what is closed. A new job option has to be added to this list too.
    for (CLI::Option* closing : {cm, rm})
        closing->excludes(mo, tr, ca, ck, sql, li, re, bo, fo, op, rh, ra, ln, en);
    cm->excludes(rm);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also signals a request for help by throwing; exit prints the text and returns 0
        // for it. Its various error codes are folded into 2.
        const int rc = app.exit(e, shownOut, err);
        return rc == 0 ? 0 : 2;
    }
    // Tables pass through the VisibleStream meant for people, while CSV and JSON go straight to
    // the caller's stream.
    std::ostream& out = format == "table" ? static_cast<std::ostream&>(shownOut) : dataOut;
    // The two must come together or not at all: xlsx without --out gives true != false and csv
    // with --out gives false != true, both refused. This comes before any job touches the
    // database.
    if ((format == "xlsx") != !outPath.empty()) {
        err << "--format xlsx と --out は一緒に指定します: ブックは --out のファイルに書かれます\n"
            << cli::kHelpHint << '\n';
        return 2;
    }

    // Needs no month and prints nothing on success. Only the settings given are written; the other
    // keeps its stored value.
    if (hospital || approvers) {
        try {
            db::Connection connection;
            if (hospital)
                settings::write(connection, settings::kReportHospital, *hospital);
            if (approvers)
                settings::write(connection, settings::kReportApprovers, *approvers);
        } catch (const std::exception& e) {
            err << causes::exceptionText(e) << '\n';
            return 2;
        }
        return 0;
    }
    if (!loadNames.empty() || !exportNamesPath.empty()) {
        // Both names options need --by, and its check admits only three words, so the optional is
        // dereferenced without a test. A word added to that check must be known to groupKindOf as
        // well.
        const GroupKind kind = *groupKindOf(by);
        try {
            db::Connection connection;
            if (!loadNames.empty()) {
                // The file is read completely before anything is saved, so one that cannot be read
                // throws while the stored names are still as they were.
                const std::vector<GroupName> names = readNamesFile(loadNames);
                saveNames(connection, kind, names);
                shownOut << savedNamesText(kind, names.size()) << '\n';
            } else {
                shownOut << exportedNamesText(kind, exportNames(connection, kind, exportNamesPath)) << '\n';
            }
        } catch (const std::exception& e) {
            err << causes::exceptionText(e) << '\n';
            return 1;
        }
        return 0;
    }
    if (!closeMonthText.empty() || !reopenMonthText.empty()) {
        const bool close = !closeMonthText.empty();
        // The month comes from the closing option itself, because --month is excluded here. The
        // conditions are chosen as for an ordinary run, defaults included.
        RatioInputs inputs{MonthSlice::fromPattern(close ? closeMonthText : reopenMonthText, pattern)};
        chooseCondition(inputs.gaiMode, inputs.gaiText, gaiContains, gaiCode, gaiPrefix);
        chooseCondition(inputs.nyuMode, inputs.nyuText, nyuContains, nyuCode, nyuPrefix);
        return closeOrReopen(inputs, close, shownOut, err);
    }
    // Tested here instead of marking the option as required in the parser, which would also reject
    // the settings, names and closing jobs above.
    if (month.empty()) {
        err << "--month が必要です\n" << cli::kHelpHint << '\n';
        return 2;
    }

    // Tested before the database is opened, so that no report is computed that nothing could
    // write.
    if (!reportPath.empty() && !writeReport) {
        err << "usagecalc: --report: この版には報告書がありません（ウィンドウとともにビルドした版にあります）\n";
        return 2;
    }

    RatioInputs inputs{MonthSlice::fromPattern(month, pattern)};
    chooseCondition(inputs.gaiMode, inputs.gaiText, gaiContains, gaiCode, gaiPrefix);
    chooseCondition(inputs.nyuMode, inputs.nyuText, nyuContains, nyuCode, nyuPrefix);

    if (!reportPath.empty()) {
        // The page is declared outside the try block so that it outlives the connection, which is
        // closed before the file is written.
        std::optional<ReportPage> page;
        try {
            db::Connection connection;
            page = buildReport(connection, inputs, currentLocalDate());
        } catch (const std::exception& e) {
            err << causes::exceptionText(e) << '\n';
            return 2;
        }
        // No page means that the run was refused for an empty condition text, which counts as 1
        // and not as a database error.
        if (!page) {
            err << kEmptyTextMessage << '\n';
            return 1;
        }
        if (const std::string cause = writeReport(*page, reportPath); !cause.empty()) {
            err << text::kSaveFailedMessage << '\n' << cause << '\n';
            return 1;
        }
        return 0;
    }

    if (trendWanted || candidatesWanted || checkWanted || !by.empty()) {
        std::optional<std::vector<TrendMonth>> trend;
        std::optional<std::vector<Candidate>> candidates;
        std::optional<MonthCheck> check;
        std::optional<Breakdown> breakdown;
        try {
            db::Connection connection;
            // At most one of the four is wanted, so at most one optional is filled. The decimal
            // separator is fixed to a point here, independent of any regional setting. A refused
            // breakdown is reported by a flag instead of an empty optional; leaving breakdown
            // unset then lets the common test below handle all four alike.
            if (trendWanted)
                trend = computeTrend(connection, inputs, ".");
            else if (candidatesWanted)
                candidates = computeCandidates(connection, inputs, ".", limit);
            else if (checkWanted)
                check = checkMonth(connection, inputs);
            else if (Breakdown b = shownBreakdown(connection, inputs, *groupKindOf(by)); !b.refused)
                breakdown = std::move(b);
        } catch (const std::exception& e) {
            err << causes::exceptionText(e) << '\n';
            return 2;
        }
        if (!trend && !candidates && !check && !breakdown) {
            err << kEmptyTextMessage << '\n';
            return 1;
        }
        // A note only: the empty breakdown is still written and the exit code stays 0.
        if (breakdown && breakdown->noRows)
            err << noRowsText(inputs.yymm) << '\n';
        if (format == "xlsx") {
            const auto heading = [&](const std::string& what) { return takeAwayHeading(what, inputs); };
            // After the test above exactly one optional is set, so the last branch uses breakdown
            // without testing it. A fifth kind of result would need its own branch here and in the
            // text output below.
            return saveBook(outPath,
                trend        ? trendSheet(*trend, heading(kTrendTitle))
                : candidates ? candidatesSheet(*candidates, heading(kCandidatesTitle))
                : check      ? checkSheet(*check, heading(kCheckTitle))
                             : breakdownSheet(*breakdown, heading(breakdownTitle(breakdown->kind))),
                err);
        }
        out << (trend        ? trendText(*trend, format)
                : candidates ? candidatesText(*candidates, format)
                : check      ? checkText(*check, format)
                             : breakdownText(*breakdown, inputs.yymm, format));
        return 0;
    }

    ShownFigures shown;
    try {
        db::Connection connection;
        // Written before the figures are computed, so the statement is still seen if the run
        // throws. Refused inputs are left out and get only the refusal message.
        if (showSql && !refuses(inputs)) {
            err << statementText(inputs.gaiMode, inputs.nyuMode, Method::Fast);
            // The values are written as SQL comment lines, so they can stay in place when the
            // whole output is pasted into an SQL tool.
            err << "-- :yymm = " << inputs.yymm << "\n-- :yymmkbn = " << inputs.yymmkbn
                << "\n-- :gai = " << conditionParameter(inputs.gaiMode, inputs.gaiText)
                << "\n-- :nyu = " << conditionParameter(inputs.nyuMode, inputs.nyuText) << '\n';
        }
        shown = monthFigures(connection, inputs, ".");
    } catch (const std::exception& e) {
        err << causes::exceptionText(e) << '\n';
        return 2;
    }
    const RatioResult& result = shown.result;
    // Comes before the notes below, so a refused run says only why it was refused.
    if (result.refused) {
        err << kEmptyTextMessage << '\n';
        return 1;
    }

    // This and the two notes that follow do not stop the run. They go to the error stream, which
    // keeps redirected CSV or JSON free of them.
    if (result.noRows)
        err << noRowsText(inputs.yymm) << '\n';
    if (shown.closedOtherwise)
        err << kClosedOtherwiseNote << '\n';
    for (const IncompleteSide& side : shown.incomplete)
        err << incompleteSideText(side) << '\n';
    // The closing state is worked into the sheet's title, because the sheet itself is built from
    // the result alone.
    if (format == "xlsx")
        return saveBook(outPath, ratioSheet(result, takeAwayHeading(closedTitle(kRatioTitle, shown), inputs)), err);
    out << ratioText(shown, format);
    return 0;
}

int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    // Passes an empty ReportWriter, so --report ends with the message that this build has no
    // report; the other jobs work the same.
    return runHeadless(argc, argv, out, err, ReportWriter());
}

} // namespace qorvel::usagecalc
