/*
 * Turns a file of drug codes into requests, compares them with the latest drug list, stores the
 * listed ones in one transaction and writes the stored settings out again. A reader object walks
 * the file line by line: the first filled line fixes the separator and the columns, and a later
 * line becomes a request, repeats an earlier one or stops the read with an error naming it. The
 * import runs the preview inside its own transaction and saves from that result, so report and
 * storage rest on the same lookup. The export writes titles the reader knows, so its file can be
 * imported again.
 */
#include "drugflags/bulksettings.h"

#include <unordered_map>

#include "shared/core/causes.h"
#include "shared/core/fields.h"
#include "shared/core/format.h"
#include "drugflags/masterlogic.h"
#include "shared/core/outputfile.h"
#include "shared/core/sqlwords.h"
#include "shared/core/textfile.h"

namespace qorvel::drugflags {

namespace {

using causes::Cause;

// The titles a column is found by, the export's own first, then the list's field name.
constexpr std::string_view kCodeTitles[] = {"YJコード", "yjcode"};
// Written by the export only. The reader does not look for it, so a name column in an imported
// file is passed over.
constexpr std::string_view kNameTitle = "名称";
constexpr std::string_view kCoefficientTitles[] = {"係数", "keisu"};
constexpr std::string_view kExclusionTitles[] = {"除外", "jyogaiflg"};

// One requested drug of the latest list, with its name and its settings as listed.
const std::string kLatestSettingSql = std::string("select y.name,\n"
                                                  "cast(ifnull(msy.keisu,1.0) as float),\n"
                                                  "cast(ifnull(msy.jyogaiflg,0) as text)\n"
                                                  "from yak y left outer join ms_yak msy on y.yjcode = msy.yjcode\n"
                                                  "where y.ymd = ")
                                      + sql::kLatestListDate + " and y.yjcode = :yjcode";

// Every settings row with the name the latest list gives its drug.
const std::string kExportSql = std::string("select m.yjcode,\n"
                                           "ifnull((select y.name from yak y where y.ymd = ")
                               + sql::kLatestListDate
                               + "\n"
                                 "and y.yjcode = m.yjcode), ''),\n"
                                 "m.keisu,\n"
                                 "cast(m.jyogaiflg as text)\n"
                                 "from ms_yak m\n"
                                 "order by m.yjcode";

// Folds ASCII letters alone, byte by byte: YJCODE matches yjcode, while the UTF-8 bytes of a
// Japanese title lie outside A to Z and have to match exactly.
bool sameAsciiCaseless(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// N is deduced from the array, so a title list can grow without a count kept beside it.
template <std::size_t N>
bool isTitle(std::string_view text, const std::string_view (&titles)[N])
{
    for (std::string_view title : titles)
        if (sameAsciiCaseless(text, title))
            return true;
    return false;
}

// A flag as the file may write it: the stored value or the pick list's text.
std::optional<int> exclusionValue(std::string_view text)
{
    if (text == "0" || text == "0:しない")
        return 0;
    if (text == "1" || text == "1:する")
        return 1;
    // An empty cell ends here too; take() then refuses the line instead of assuming a default.
    return std::nullopt;
}

// Whether a first line splits into a settings file's cells: a title line (a code title
// among its cells), or a code alone that holds no separator.
bool isSettingsLine(const std::vector<std::string_view>& fields)
{
    const std::vector<std::string_view> cells = text::userFileCells(fields);
    for (std::string_view cell : cells)
        if (isTitle(cell, kCodeTitles))
            return true;
    // Without a title the one filled cell must be the first and hold no tab or comma. When
    // "123,456" is split at tabs, its single cell still has the comma, so that split is turned
    // down; "123,," split at commas has one filled cell and passes.
    std::size_t filled = 0;
    for (std::string_view cell : cells)
        filled += cell.empty() ? 0 : 1;
    return filled == 1 && !cells[0].empty() && cells[0].find_first_of("\t,") == std::string_view::npos;
}

// Where a file's columns are. Without titles the code is the one column.
struct Columns {
    // The defaults are the untitled layout, code in cell 0 and one cell per line; titles() returns
    // them untouched when it finds no code title.
    bool titled = false;
    std::size_t code = 0;
    std::optional<std::size_t> keisu;
    std::optional<std::size_t> flag;
    std::size_t count = 1; // cells a line may fill
};

// Good for a single read: the requests are moved out at the end, while the line number and the
// code index carry over from line to line.
class SettingsReader {
public:
    explicit SettingsReader(const std::string& path) : path_(path) { }

    std::vector<SettingRequest> read()
    {
        text::TextFile file(
            path_, text::TextFile::Unmarked::Utf8WhenValid, text::InputFile::kPieceBytes, kMaxSettingsLineBytes);
        std::string buffer;
        std::string_view line;
        std::optional<char> separator;
        std::optional<Columns> columns;
        while (file.nextLine(line, buffer)) {
            // Counted before any test, blank lines included, so a refusal names the line by its
            // real position in the file.
            ++lineNumber_;
            // Tried again on each line until one yields a separator; from then on every line is
            // split by that one.
            if (!separator)
                separator = text::separatorOf(line, isSettingsLine);
            if (!separator)
                continue; // a blank line before the first
            // The cells are views of the current line, so take() copies the code into a string of
            // its own before the next line replaces the buffer.
            const std::vector<std::string_view> cells = text::userFileCells(splitter_.split(line, *separator));
            const auto filled = lastFilled(cells);
            if (filled == 0)
                continue; // a blank line
            // The first filled line decides the layout. A title line is finished here; an untitled
            // one goes on to take(), because it already holds a code.
            if (!columns) {
                columns = titles(cells);
                if (columns->titled)
                    continue;
            }
            take(cells, filled, *columns);
        }
        // Reached by an empty file, by one of blank lines only and by a title line with nothing
        // filled below it.
        if (requests_.empty())
            throw text::InputError(causes::text(Cause::SettingsNoCodes, {path_}));
        return std::move(requests_);
    }

private:
    static std::size_t lastFilled(const std::vector<std::string_view>& cells)
    {
        // Gives one past the last filled cell, so trailing separators do not count: A, empty, B,
        // empty gives 3, and a line of empty cells gives 0.
        std::size_t filled = cells.size();
        while (filled > 0 && cells[filled - 1].empty())
            --filled;
        return filled;
    }

    // Refuses the file at the current line; a and b are the cause's values after the file
    // and the line.
    [[noreturn]] void refuse(Cause cause, std::string_view a = {}, std::string_view b = {}) const
    {
        throw text::InputError(causes::text(cause, {path_, std::to_string(lineNumber_), a, b}));
    }

    // The columns a title line names; untitled when it names no code column.
    Columns titles(const std::vector<std::string_view>& cells) const
    {
        Columns found;
        std::optional<std::size_t> code;
        // Two columns of the same meaning are refused even under different spellings: YJコード and
        // yjcode in one line both land in code.
        auto note = [&](std::optional<std::size_t>& column, std::size_t at) {
            if (column)
                refuse(Cause::SettingsTitleTwice, cells[at]);
            column = at;
        };
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (isTitle(cells[c], kCodeTitles))
                note(code, c);
            else if (isTitle(cells[c], kCoefficientTitles))
                note(found.keisu, c);
            else if (isTitle(cells[c], kExclusionTitles))
                note(found.flag, c);
        }
        // A coefficient or exclusion title alone makes no title line: what was found is dropped
        // and the line is read as data.
        if (!code)
            return Columns{};
        found.titled = true;
        found.code = *code;
        // Columns with unknown titles count as well: four filled title cells let a data line reach
        // its fourth cell, and a filled fifth is refused.
        found.count = lastFilled(cells);
        return found;
    }

    // Turns one line into a request. The duplicate test comes last because it compares complete
    // settings, coefficient and flag included, with those of the earlier line.
    void take(const std::vector<std::string_view>& cells, std::size_t filled, const Columns& columns)
    {
        // A comma left unquoted inside a name pushes the later cells one column on. Refusing the
        // surplus cell keeps a shifted value from being taken for a setting.
        if (filled > columns.count) {
            if (!columns.titled)
                refuse(Cause::SettingsUntitledColumns);
            refuse(Cause::SettingsTooManyFields, std::to_string(filled), std::to_string(columns.count));
        }
        // A column the file does not have and one beyond the end of a short line both read as
        // empty.
        auto at = [&](std::optional<std::size_t> column) {
            return column && *column < cells.size() ? cells[*column] : std::string_view();
        };
        SettingRequest request;
        request.line = lineNumber_;
        request.yjcode = std::string(at(columns.code));
        if (request.yjcode.empty())
            refuse(Cause::SettingsNoCode);
        if (const std::string_view typed = at(columns.keisu); !typed.empty()) {
            const Coefficient keisu = parseCoefficient(typed);
            if (!keisu.ok())
                refuse(Cause::SettingsBadCoefficient, typed);
            request.keisu = keisu.value;
        }
        // Once there is an exclusion column, each line has to state its flag, and an empty cell is
        // refused. Without the column the request keeps its default of 1.
        if (columns.flag) {
            const std::optional<int> flag = exclusionValue(at(columns.flag));
            if (!flag)
                refuse(Cause::SettingsBadExclusion, at(columns.flag));
            request.jyogaiflg = *flag;
        }
        // The stored index is the place the request takes when pushed below. The refusal in
        // between leaves the map one entry ahead of the list, which never shows because the throw
        // ends the read.
        const auto [seen, added] = byCode_.try_emplace(request.yjcode, requests_.size());
        if (!added) {
            const SettingRequest& earlier = requests_[seen->second];
            if (!earlier.sameSettings(request))
                refuse(Cause::SettingsCodeTwice, request.yjcode, std::to_string(earlier.line));
            return; // named again alike: taken once
        }
        // Only new codes get this far, so repeats do not use up the limit. Exactly
        // kMaxSettingsCodes codes are accepted; the next different one is refused.
        if (requests_.size() == kMaxSettingsCodes)
            refuse(Cause::SettingsTooManyCodes, std::to_string(kMaxSettingsCodes));
        requests_.push_back(std::move(request));
    }

    std::string path_;
    std::size_t lineNumber_ = 0;
    text::FieldSplitter splitter_;
    std::vector<SettingRequest> requests_;
    std::unordered_map<std::string, std::size_t> byCode_;
};

} // namespace

std::vector<SettingRequest> readSettingsFile(const std::string& path)
{
    return SettingsReader(path).read();
}

SettingsPreview previewSettings(db::Connection& connection, const std::vector<SettingRequest>& requests)
{
    SettingsPreview preview;
    db::Statement lookup(connection, kLatestSettingSql);
    const int code = lookup.index(":yjcode");
    for (const SettingRequest& request : requests) {
        // SQLite does not take a new binding on a statement that has been stepped and not reset,
        // so the reset opens each round.
        lookup.reset();
        lookup.bindText(code, request.yjcode);
        if (!lookup.step()) {
            preview.unknown.push_back(request);
            continue;
        }
        // The texts are copied into strings because the next reset ends the life of the column
        // data. The closing 0.0 is a placeholder for keisuAfter, set just below.
        KnownSetting known{
            request, std::string(lookup.columnText(0)), lookup.columnDouble(1), std::string(lookup.columnText(2)), 0.0};
        // A request without a coefficient for a drug listed at 1.5 gets 1.5 here, so saving it
        // leaves the number as it was.
        known.keisuAfter = request.keisu.value_or(known.keisuNow);
        preview.known.push_back(std::move(known));
    }
    return preview;
}

SettingsImport importSettings(db::Connection& connection, const std::vector<SettingRequest>& requests)
{
    SettingsImport result;
    try {
        db::Transaction transaction(connection);
        // Looked up inside the transaction, so the coefficients carried over and the rows saved
        // belong to one state of the database.
        result.preview = previewSettings(connection, requests);
        if (result.preview.known.empty()) {
            result.cause = causes::text(Cause::SettingsNoneInLatestList);
            return result;
        }
        for (const KnownSetting& known : result.preview.known) {
            const SaveResult saved =
                saveRow(connection, known.request.yjcode, known.keisuAfter, known.request.jyogaiflg == 0 ? "0" : "1");
            if (!saved.saved()) {
                result.cause = saved.cause;
                return result; // the transaction rolls back
            }
        }
        // saved is set only after the commit has returned; a commit that throws ends in the
        // handler with saved still false.
        transaction.commit();
        result.saved = true;
    } catch (const db::Error& e) {
        // The transaction is already gone here, being local to the try block. The preview is
        // filled when the failure came after the lookup and empty when it came before.
        result.cause = e.what();
    }
    return result;
}

GridRows settingsExportLines(db::Connection& connection)
{
    GridRows lines{{std::string(kCodeTitles[0]), std::string(kNameTitle), std::string(kCoefficientTitles[0]),
        std::string(kExclusionTitles[0])}};
    db::Statement rows(connection, kExportSql);
    while (rows.step()) {
        // A NULL coefficient becomes an empty cell, which the import reads as keeping the present
        // coefficient, not as 0.
        lines.push_back({std::string(rows.columnText(0)), std::string(rows.columnText(1)),
            rows.isNull(2) ? std::string() : plainNumber(rows.columnDouble(2)), std::string(rows.columnText(3))});
    }
    return lines;
}

std::size_t exportSettings(db::Connection& connection, const std::string& path)
{
    // All rows are fetched before the file is touched, so a database error cannot disturb a file
    // already at the path.
    const GridRows lines = settingsExportLines(connection);
    text::writeFileWhole(path, csvFileBytes(lines));
    // The title row is no drug. It is there even for an empty table, so the subtraction cannot
    // wrap below zero.
    return lines.size() - 1;
}

} // namespace qorvel::drugflags
