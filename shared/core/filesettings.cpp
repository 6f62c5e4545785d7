/*
 * Reads and writes named values in the setting table. Both directions bind the name by the same
 * rule, so a name with trailing blanks still finds its row; a value loses its trailing blanks when
 * stored.
 */
#include "shared/core/filesettings.h"

#include "shared/core/schema.h"

namespace qorvel::settings {

std::string read(db::Connection& connection, std::string_view name)
{
    // Preparing the select would throw without the table.
    if (!db::hasTable(connection, "setting"))
        return {};
    db::Statement s(connection, "select value from setting where name = :name");
    s.bindText(":name", name);
    return s.step() && !s.isNull(0) ? std::string(s.columnText(0)) : std::string();
}

void write(db::Connection& connection, std::string_view name, std::string_view value)
{
    write(connection, Values{{std::string(name), std::string(value)}});
}

void write(db::Connection& connection, const Values& values)
{
    if (!db::hasTable(connection, "setting"))
        db::ensureSchema(connection); // a file made before the settings table gets it
    // Declared before the statement, so that when run() throws the statement is destroyed first
    // and the rollback follows.
    db::Transaction transaction(connection);
    db::Statement s(connection, "insert or replace into setting (name, value) values (:name, :value)");
    for (const auto& [name, value] : values) {
        s.bindText(":name", name);
        s.bindText(":value", value);
        s.run();
        s.reset();
    }
    transaction.commit();
}

} // namespace qorvel::settings
