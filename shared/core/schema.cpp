#include "shared/core/schema.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <map>
#include <sqlite3.h>

#include "shared/core/causes.h"
#include "shared/core/db.h"

namespace qorvel::db {

namespace {

// The statements of schema.sql, one a piece (a trigger's body holds semicolons of its own).
std::vector<std::string> schemaStatements()
{
    std::vector<std::string> statements;
    std::string current;
    const std::string& sql = schemaSql();
    for (std::size_t at = 0; at < sql.size();) {
        const std::size_t end = std::min(sql.find('\n', at), sql.size());
        const std::string_view line(sql.data() + at, end - at);
        at = end + 1;
        if (current.empty() && (line.empty() || line.rfind("--", 0) == 0))
            continue;
        current.append(line).append("\n");
        if (sqlite3_complete(current.c_str())) {
            statements.push_back(std::move(current));
            current.clear();
        }
    }
    return statements;
}

bool isCopyObject(std::string_view type, std::string_view name)
{
    return type == "trigger" || name.rfind("usagecopy_", 0) == 0;
}

// The usage copy's objects (its tables, the view and the triggers), by name, as the schema
// declares them (the text the engine keeps of each).
using ObjectTexts = std::map<std::string, std::pair<std::string, std::string>>; // name -> (type, sql)

ObjectTexts copyObjects(Connection& connection)
{
    Statement s(connection, "select type, name, sql from sqlite_master where type in ('table', 'view', 'trigger')");
    ObjectTexts objects;
    while (s.step())
        if (isCopyObject(s.columnText(0), s.columnText(1)))
            objects[std::string(s.columnText(1))] = {std::string(s.columnText(0)), std::string(s.columnText(2))};
    return objects;
}

const ObjectTexts& schemaCopyObjects()
{
    static const ObjectTexts objects = [] {
        Connection schema(":memory:");
        schema.exec(schemaSql());
        return copyObjects(schema);
    }();
    return objects;
}

// A copy is trusted only while every write to the rows it mirrors went through the
// triggers or the suite's own writer. Where one of the copy's objects is missing, extra or
// of another shape, writes may have passed them by (a table of the nine dropped and made
// again loses its triggers with it), and making the objects again would not make the
// copies right: every object of the copy goes, and with its tables every month's copy,
// before they are made again. The next import writes the copies anew from the rows.
void dropCopyObjectsUnlessCurrent(Connection& connection)
{
    const ObjectTexts actual = copyObjects(connection);
    if (actual == schemaCopyObjects())
        return;
    // A table or view takes its triggers with it: what is gone already is passed by.
    for (const auto& [name, object] : actual)
        connection.exec("DROP " + object.first + " IF EXISTS \"" + name + "\"");
}

} // namespace

void ensureSchema(Connection& connection)
{
    Transaction transaction(connection);
    dropCopyObjectsUnlessCurrent(connection);
    connection.exec(schemaSql());
    transaction.commit();
}

void ensureCopySchema(Connection& connection)
{
    if (copySchemaCurrent(connection))
        return;
    dropCopyObjectsUnlessCurrent(connection);
    for (const std::string& statement : schemaStatements())
        if (statement.find("usagecopy_") != std::string::npos)
            connection.exec(statement);
    // Without Fg's month index the writer would walk a whole Fg slice to find its span.
    connection.exec(indexStatement("Fg_month"));
}

bool copySchemaCurrent(Connection& connection)
{
    return copyObjects(connection) == schemaCopyObjects();
}

std::string indexStatement(const std::string& name)
{
    const std::string head = "CREATE INDEX IF NOT EXISTS " + name + " ON ";
    const std::string& sql = schemaSql();
    const std::size_t start = sql.find(head);
    if (start == std::string::npos)
        throw std::logic_error("no index " + name + " in the schema");
    return sql.substr(start, sql.find(';', start) + 1 - start);
}

namespace {

struct Column {
    std::string name;
    std::string type;
    bool notNull = false;
    bool primaryKey = false;

    // As a declaration reads ("yjcode TEXT NOT NULL PRIMARY KEY").
    std::string text() const
    {
        std::string out = name;
        if (!type.empty())
            out += " " + type;
        if (notNull)
            out += " NOT NULL";
        if (primaryKey)
            out += " PRIMARY KEY";
        return out;
    }
};

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Names and types compare as the engine compares them, whatever their case.
bool sameColumn(const Column& a, const Column& b)
{
    return upper(a.name) == upper(b.name) && upper(a.type) == upper(b.type) && a.notNull == b.notNull
           && a.primaryKey == b.primaryKey;
}

std::vector<std::string> tableNames(Connection& connection)
{
    Statement list(connection, "select name from sqlite_master where type = 'table' order by rowid");
    std::vector<std::string> names;
    while (list.step())
        names.emplace_back(list.columnText(0));
    return names;
}

std::vector<Column> columnsOf(Connection& connection, const std::string& table)
{
    Statement info(connection, "select name, type, \"notnull\", pk from pragma_table_info(:table) order by cid");
    info.bindText(":table", table);
    std::vector<Column> columns;
    while (info.step())
        columns.push_back({std::string(info.columnText(0)), std::string(info.columnText(1)), info.columnInt(2) != 0,
            info.columnInt(3) != 0});
    return columns;
}

} // namespace

std::vector<std::string> schemaDifferences(Connection& connection)
{
    // The schema's own tables, as the engine declares them from schema.sql.
    Connection schema(":memory:");
    ensureSchema(schema);
    std::vector<std::string> differences;
    for (const std::string& table : tableNames(schema)) {
        if (isCopyObject("table", table))
            continue; // derived: ensureSchema makes a copy table of another shape anew
        const std::vector<Column> expected = columnsOf(schema, table);
        const std::vector<Column> actual = columnsOf(connection, table);
        if (actual.empty())
            continue; // missing: added by ensureSchema
        std::string what;
        auto add = [&](std::string sentence) { what += (what.empty() ? "" : "、") + sentence; };
        for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
            const std::string number = std::to_string(i + 1);
            if (i >= actual.size())
                add(causes::text(causes::Cause::ColumnMissing, {number, expected[i].text()}));
            else if (i >= expected.size())
                add(causes::text(causes::Cause::ColumnNotInSchema, {number, actual[i].text()}));
            else if (!sameColumn(expected[i], actual[i]))
                add(causes::text(causes::Cause::ColumnDiffers, {number, expected[i].text(), actual[i].text()}));
        }
        if (!what.empty())
            differences.push_back(causes::text(causes::Cause::TableColumnsDiffer, {table, what}));
    }
    return differences;
}

bool hasTable(Connection& connection, std::string_view name)
{
    Statement exists(connection, "select 1 from sqlite_master where type = 'table' and name = :name");
    exists.bindText(":name", name);
    return exists.step();
}

} // namespace qorvel::db
