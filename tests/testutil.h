// Helpers shared by the tests: a private folder, fixture files, table contents.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"

namespace qorvel::testing {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, replacing it.
void writeFile(const std::string& path, std::string_view bytes);

// The code page 932 bytes of a UTF-8 text (fixtures are real code page 932 files).
std::string toCp932(std::string_view utf8);

// A database file in dir with the full schema.
std::string makeDatabase(const TempDir& dir, const std::string& name = "qorvel.sqlite3");

// Every row of a query; NULL shows as "<NULL>", numbers as SQLite's text of them.
using Rows = std::vector<std::vector<std::string>>;
Rows query(db::Connection& connection, const std::string& sql);

} // namespace qorvel::testing
