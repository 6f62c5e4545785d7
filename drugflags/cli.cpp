/*
 * Parses one command line, runs the one action it names against the database and returns the exit
 * code. The parser turns away two actions together, and a check after parsing turns away none at
 * all. Each action opens its own connection and writes results to one stream and causes to the
 * other. Text for people passes through a wrapping stream, while CSV and JSON search results go
 * straight to the caller's output.
 */
#include "drugflags/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "drugflags/bulksettings.h"
#include "shared/core/causes.h"
#include "shared/core/commandline.h"
#include "shared/core/db.h"
#include "shared/core/gridtext.h"
#include "drugflags/listtext.h"
#include "drugflags/masterlogic.h"
#include "shared/core/visiblestream.h"

namespace qorvel::drugflags {

namespace {

int runSearch(const std::string& text, const std::string& format, std::ostream& out, std::ostream& err)
{
    std::vector<DrugRow> rows;
    try {
        db::Connection connection;
        SearchResult result = searchAnyWidth(connection, text);
        // The note goes to the error stream so that it never mixes with the CSV or JSON a program
        // reads from the output.
        if (const std::string note = searchNote(result); !note.empty())
            err << note << '\n';
        // Moved out of the try block so that the printing starts after the connection has been
        // closed.
        rows = std::move(result.rows);
    } catch (const std::exception& e) {
        err << causes::exceptionText(e) << '\n';
        return 2;
    }
    // The table shows what the window's grid shows.
    if (format == "json")
        out << drugListJson(rows);
    else if (format == "csv")
        out << csvText(drugListDataLines(rows));
    else
        out << terminalTable(drugListGrid(rows));
    return 0;
}

// args holds exactly three texts, code, coefficient and flag; expected(3) on the option sees to
// that before this runs.
int runSet(const std::vector<std::string>& args, std::ostream& err)
{
    const std::string& yjcode = args[0];
    const Coefficient keisu = parseCoefficient(args[1]);
    if (!keisu.ok()) {
        err << keisu.error << '\n';
        return 1;
    }
    // Opened only after the coefficient has been read, so a mistyped number is reported without
    // needing a database.
    db::Connection connection;
    const SaveResult result = saveListedRow(connection, yjcode, *keisu.value, args[2]);
    if (result.saved())
        return 0;
    err << result.cause << '\n';
    return 1;
}

// Serves the dry run and the real import alike, so both show the same tables. The caption for
// known codes appears even when there are none; the unknown codes get caption and table only when
// there are some.
void writePreview(const std::string& path, const SettingsPreview& preview, std::ostream& out)
{
    out << "設定ファイル: " << path << '\n' << knownSettingsCaption(preview) << '\n';
    if (!preview.known.empty())
        out << terminalTable(knownSettingsGrid(preview));
    if (!preview.unknown.empty())
        out << unknownCodesCaption(preview) << '\n' << terminalTable(unknownCodesGrid(preview));
}

// The file is read whole and checked before anything is written; a dry run shows the
// preview only, and fails as the import would when no code is known.
int runImportSettings(const std::string& path, bool dryRun, std::ostream& out, std::ostream& err)
{
    try {
        // Comes before the connection, so a refused file ends the run without the database being
        // opened.
        const std::vector<SettingRequest> requests = readSettingsFile(path);
        db::Connection connection;
        if (dryRun) {
            const SettingsPreview preview = previewSettings(connection, requests);
            // Shown before the test for known codes, so a run that fails for lack of them still
            // lists the codes that were not found.
            writePreview(path, preview, out);
            if (preview.known.empty()) {
                err << causes::text(causes::Cause::SettingsNoneInLatestList) << '\n';
                return 1;
            }
            out << "確認のみのため、何も保存していません。\n";
            return 0;
        }
        const SettingsImport result = importSettings(connection, requests);
        // Printed before the outcome is tested, so a failed import also shows which codes were
        // known. If it failed before the lookup was complete, the preview is empty.
        writePreview(path, result.preview, out);
        if (!result.saved) {
            err << result.cause << '\n';
            return 1;
        }
        out << savedSettingsText(result.preview.known.size()) << '\n';
        return 0;
    } catch (const std::exception& e) {
        err << causes::exceptionText(e) << '\n';
        return 1;
    }
}

int runExportSettings(const std::string& path, std::ostream& out, std::ostream& err)
{
    try {
        db::Connection connection;
        // The count is part of the message, so the export has finished before any text is written;
        // a failure prints its cause alone.
        out << exportedSettingsText(exportSettings(connection, path)) << '\n';
        return 0;
    } catch (const std::exception& e) {
        err << causes::exceptionText(e) << '\n';
        return 1;
    }
}

} // namespace

int runHeadless(int argc, char** argv, std::ostream& dataOut, std::ostream& errors)
{
    // Messages and tables are for people, CSV and JSON for programs.
    VisibleStream err(errors), shownOut(dataOut);
    CLI::App app{
        "マスタ設定: 最新の薬剤リストを検索し、薬剤ごとの係数と除外を保存します。ファイルから一括で読み書きもします",
        "drugflags"};
    cli::useJapaneseTexts(app);
    std::string text;
    std::string format = "table";
    std::vector<std::string> setArgs;
    std::string importPath;
    std::string exportPath;
    bool dryRun = false;
    auto* searchOption =
        app.add_option("--search", text, "コード・薬価基準コード・名称に、文字列のすべての語を含む薬剤を一覧にします")
            ->option_text("文字列");
    auto* setOption = app.add_option("--set", setArgs, "一つの薬剤の係数と除外を入力のとおり保存します")
                          ->expected(3)
                          ->option_text("YJコード 係数 除外");
    auto* formatOption =
        app.add_option("--format", format, "--search の出力形式")->check(CLI::IsMember({"table", "csv", "json"}));
    auto* importOption = app.add_option("--import-settings", importPath,
                                "ファイルに並んだコードの除外（と、あれば係数）を一度に保存します。最新の薬剤リストに"
                                "ないコードは知らせ、保存しません")
                             ->option_text("ファイル");
    auto* dryRunOption =
        app.add_flag("--dry-run", dryRun, "--import-settings で保存されるコードを示すだけで、何も保存しません");
    auto* exportOption =
        app.add_option("--export-settings", exportPath, "すべての薬剤の設定を CSV（BOM 付き UTF-8）に書き出します")
            ->option_text("ファイル");
    // Naming two of these is a parse error. The check after parsing uses the same array, so a new
    // action belongs here as well as in the dispatch at the end.
    CLI::Option* const actions[] = {searchOption, setOption, importOption, exportOption};
    for (CLI::Option* one : actions)
        for (CLI::Option* other : actions)
            if (one != other)
                one->excludes(other);
    // --format without --search and --dry-run without --import-settings are errors, so neither can
    // be given and silently ignored.
    formatOption->needs(searchOption);
    dryRunOption->needs(importOption);

    try {
        app.parse(argc, argv);
        // Thrown inside the try block so that a missing action is reported by the same handler,
        // and with the same exit code, as any other wrong option.
        if (std::none_of(std::begin(actions), std::end(actions), [](const CLI::Option* o) { return o->count() > 0; }))
            throw CLI::RequiredError("--search、--set、--import-settings、--export-settings のどれかが必要です",
                CLI::ExitCodes::RequiredError);
    } catch (const CLI::ParseError& e) {
        // Help goes to the first stream and gives 0; the various error numbers of CLI11 are all
        // folded into 2.
        const int rc = app.exit(e, shownOut, err);
        return rc == 0 ? 0 : 2;
    }
    // A format other than table requires --search, so the other actions always get the wrapped
    // stream.
    std::ostream& out = format == "table" ? static_cast<std::ostream&>(shownOut) : dataOut;

    // The dispatch asks whether the option was given, not whether its text is filled, so a search
    // for an empty string is still a search.
    if (searchOption->count() > 0)
        return runSearch(text, format, out, err);
    if (importOption->count() > 0)
        return runImportSettings(importPath, dryRun, out, err);
    if (exportOption->count() > 0)
        return runExportSettings(exportPath, out, err);
    // Only --set is left, because a command line without an action was refused above.
    return runSet(setArgs, err);
}

} // namespace qorvel::drugflags
