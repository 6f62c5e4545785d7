// The database schema: the nine tables and the indexes, created by setupdb.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorvel::db {
class Connection;

// The text of schema.sql.
const std::string& schemaSql();

// The statement of schema.sql that creates the index `name` if it is missing (an index
// added to the schema after files were made is also created where it is needed).
std::string indexStatement(const std::string& name);

// Creates whatever table, index, view or trigger of the schema is missing. Of the nine
// tables and their indexes it drops, alters and deletes nothing; where any of the usage
// copy's objects (its tables, view and triggers: derived data) is missing or differs from
// the schema's, all of them are made anew, empty: writes may have passed the triggers by.
void ensureSchema(Connection& connection);

// Whether the file has the table: the tables added after the first files (the settings,
// the breakdown's names, closed months) are made when first written.
bool hasTable(Connection& connection, std::string_view name);

// The usage copy's objects as ensureSchema leaves them (every month's copy dropped where
// one of them was missing or differed), and Fg's month index, which its writer needs: what
// the first import after an upgrade or an outside change adds to the file. Inside the
// caller's transaction.
void ensureCopySchema(Connection& connection);

// Whether the file holds the usage copy's tables, view and triggers exactly as the schema
// declares them: a copy is trusted only where every writer's changes reach it.
bool copySchemaCurrent(Connection& connection);

// How the tables of the file differ from the schema's: for each table of the schema that
// the file holds with other columns (names, order, declared types, NOT NULL, primary key),
// one Japanese sentence naming the table and each column that differs. Empty when every
// table the file holds is as the schema has it (a missing table is no difference:
// ensureSchema adds it). Every insert names no columns, so such a table would fail every
// import step. Reads only.
std::vector<std::string> schemaDifferences(Connection& connection);
} // namespace qorvel::db
