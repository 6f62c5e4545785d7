// The database schema: the nine tables and the indexes, created by setupdb only.
#pragma once

#include <string>

namespace qorvel::db {
class Connection;

// The text of schema.sql.
const std::string& schemaSql();

// Creates whatever table or index of the schema is missing; drops, alters and deletes nothing.
void ensureSchema(Connection& connection);
} // namespace qorvel::db
