#include "shared/core/dbfile.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "shared/core/causes.h"
#include "shared/core/db.h"
#include "shared/core/monthtables.h"
#include "shared/core/schema.h"

namespace qorvel::db {

namespace {
// The drug lists and the master, beside the month tables: the nine every program reads or writes.
constexpr const char* kListTables[] = {"kyak", "yak", "ms_yak"};
} // namespace

FileCheck checkFile(Connection& connection)
{
    const bool wasOpen = connection.isOpen();
    std::error_code error;
    if (!wasOpen && !std::filesystem::exists(connection.path(), error))
        return {FileState::Missing, {}};
    // A file that holds some of the tables is the suite's: a table it lacks fails the step
    // that needs it, whose message names the table.
    FileCheck check{FileState::NoTables, {}};
    try {
        auto any = [&](const auto& tables) {
            return std::any_of(std::begin(tables), std::end(tables),
                [&](const char* table) { return hasTable(connection, table); });
        };
        if (any(kMonthTables) || any(kListTables))
            check.state = FileState::Ready;
    } catch (const std::exception& e) {
        check = {FileState::Unusable, causes::exceptionText(e)};
    }
    if (!wasOpen)
        connection.release();
    return check;
}

std::string fileStateText(const FileCheck& check, const std::string& path)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    const std::string file = error ? path : absolute.string();
    switch (check.state) {
    case FileState::Missing: return file + " がありません。";
    case FileState::NoTables: return file + " にはテーブルがありません。";
    case FileState::Unusable: return file + " を使えません。";
    case FileState::Ready: break;
    }
    return {};
}

void createTables(const std::string& path)
{
    std::error_code error;
    const bool existed = std::filesystem::exists(path, error);
    try {
        Connection connection(path);
        ensureSchema(connection);
    } catch (...) {
        if (!existed) {
            std::filesystem::remove(path, error);
            std::filesystem::remove(path + "-journal", error);
        }
        throw;
    }
}

} // namespace qorvel::db
