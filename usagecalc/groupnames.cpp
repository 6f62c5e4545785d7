#include "usagecalc/groupnames.h"

#include <unordered_map>

#include "shared/core/causes.h"
#include "shared/core/fields.h"
#include "shared/core/outputfile.h"
#include "shared/core/schema.h"
#include "shared/core/textfile.h"
#include "shared/core/utf8.h"

namespace qorvel::usagecalc {

using causes::Cause;

namespace {

bool isCodeTitle(std::string_view cell)
{
    return cell == "コード" || cell == "code" || cell == "CODE" || cell == "Code";
}

// A line's cells, the empty ones at the end left out.
std::vector<std::string_view> cellsOf(const std::vector<std::string_view>& fields)
{
    std::vector<std::string_view> cells = text::userFileCells(fields);
    while (!cells.empty() && cells.back().empty())
        cells.pop_back();
    return cells;
}

// Whether a first line splits into a names file's cells: a code (or the title) that holds
// no separator, and at most a name.
bool isNamesLine(const std::vector<std::string_view>& fields)
{
    const std::vector<std::string_view> cells = cellsOf(fields);
    return (cells.size() == 1 || cells.size() == 2) && !cells[0].empty()
           && cells[0].find_first_of("\t,") == std::string_view::npos;
}

// The first character of a text that the tables show otherwise (a control character, a
// mark that reorders or hides text), as they show it; none when the text shows as it is.
std::optional<std::string> escapedCharacterIn(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view character = text.substr(i, utf8CodePointAt(text, i).second);
        if (std::string shown = visibleText(character); shown != character)
            return shown;
        i += character.size();
    }
    return std::nullopt;
}

} // namespace

std::vector<GroupName> readNamesFile(const std::string& path)
{
    text::TextFile file(
        path, text::TextFile::Unmarked::Utf8WhenValid, text::InputFile::kPieceBytes, kMaxNamesLineBytes);
    text::FieldSplitter splitter;
    std::string buffer;
    std::string_view line;
    std::optional<char> separator;
    std::size_t lineNumber = 0;
    bool first = true;
    std::vector<GroupName> names;
    struct Named {
        std::size_t index; // in names
        std::size_t line;  // the line that names it first
    };
    std::unordered_map<std::string, Named> byCode;
    auto refuse = [&](Cause cause, std::string_view a = {}, std::string_view b = {}) {
        throw text::InputError(causes::text(cause, {path, std::to_string(lineNumber), a, b}));
    };
    while (file.nextLine(line, buffer)) {
        ++lineNumber;
        if (!separator)
            separator = text::separatorOf(line, isNamesLine);
        if (!separator)
            continue; // a blank line before the first
        const std::vector<std::string_view> cells = cellsOf(splitter.split(line, *separator));
        if (cells.empty())
            continue; // a blank line
        const bool title = first && isCodeTitle(cells[0]);
        first = false;
        if (title)
            continue;
        if (cells.size() > 2)
            refuse(Cause::NamesTooManyFields, std::to_string(cells.size()));
        if (cells[0].empty())
            refuse(Cause::NamesNoCode);
        // A line cut short (by a lone CR inside it, say) is refused, never taken for a code.
        if (cells.size() < 2)
            refuse(Cause::NamesNoName);
        // Refused, so that every output (the tables, CSV, JSON, the workbook) shows the
        // name as the file has it.
        for (auto [cell, what] : {std::pair{cells[0], "コード"}, {cells[1], "名称"}})
            if (const std::optional<std::string> shown = escapedCharacterIn(cell))
                refuse(Cause::NamesControlCharacter, what, *shown);
        GroupName name{std::string(cells[0]), std::string(cells[1])};
        if (const auto seen = byCode.find(name.code); seen != byCode.end()) {
            if (names[seen->second.index].name != name.name)
                refuse(Cause::NamesCodeTwice, name.code, std::to_string(seen->second.line));
            continue; // named again alike: taken once
        }
        if (names.size() == kMaxNames)
            refuse(Cause::NamesTooManyCodes, std::to_string(kMaxNames));
        byCode.emplace(name.code, Named{names.size(), lineNumber});
        names.push_back(std::move(name));
    }
    if (names.empty())
        throw text::InputError(causes::text(Cause::NamesNoCodes, {path}));
    return names;
}

void saveNames(db::Connection& connection, GroupKind kind, const std::vector<GroupName>& names)
{
    if (!db::hasTable(connection, "groupname"))
        db::ensureSchema(connection); // a file made before the names table gets it
    db::Transaction transaction(connection);
    {
        db::Statement clear(connection, "delete from groupname where kind = :kind");
        clear.bindText(":kind", wordsOf(kind).option);
        clear.run();
    }
    db::Statement insert(connection, "insert into groupname (kind, code, name) values (:kind, :code, :name)");
    for (const GroupName& n : names) {
        insert.bindText(":kind", wordsOf(kind).option);
        insert.bindText(":code", n.code);
        insert.bindText(":name", n.name);
        insert.run();
        insert.reset();
    }
    transaction.commit();
}

std::map<std::string, std::string> namesByCode(db::Connection& connection, GroupKind kind)
{
    std::map<std::string, std::string> names;
    if (!db::hasTable(connection, "groupname"))
        return names;
    db::Statement s(connection, "select code, name from groupname where kind = :kind");
    s.bindText(":kind", wordsOf(kind).option);
    while (s.step())
        names.emplace(s.columnText(0), s.columnText(1));
    return names;
}

GridRows namesLines(db::Connection& connection, GroupKind kind)
{
    GridRows lines{{"コード", "名称"}};
    for (const auto& [code, name] : namesByCode(connection, kind))
        lines.push_back({code, name});
    return lines;
}

std::size_t exportNames(db::Connection& connection, GroupKind kind, const std::string& path)
{
    const GridRows lines = namesLines(connection, kind);
    text::writeFileWhole(path, csvFileBytes(lines));
    return lines.size() - 1;
}

std::string savedNamesText(GroupKind kind, std::size_t count)
{
    return std::string(wordsOf(kind).caption) + "の名称を " + std::to_string(count) + " 件保存しました。";
}

std::string exportedNamesText(GroupKind kind, std::size_t count)
{
    return std::string(wordsOf(kind).caption) + "の名称 " + std::to_string(count) + " 件を書き出しました。";
}

} // namespace qorvel::usagecalc
