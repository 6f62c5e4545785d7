// setupdb: creates the database file (qorvel.sqlite3 in the current folder, or the file
// named) with the nine tables and the indexes, or adds what is missing to an existing
// file. Nothing is dropped or altered: an existing file whose tables have other columns
// than the schema's is named with each difference and left as it was (exit 1).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "shared/core/causes.h"
#include "shared/core/commandline.h"
#include "shared/core/db.h"
#include "shared/core/schema.h"

int main(int argc, char** argv)
{
    CLI::App app{
        "setupdb: データベースファイルを九つのテーブルとともに作ります。既にあれば、足りないテーブルを加えます",
        "setupdb"};
    qorvel::cli::useJapaneseTexts(app);
    std::string path = qorvel::db::kDatabaseFileName;
    app.add_option("file", path, "データベースファイル")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }
    try {
        if (std::filesystem::exists(path)) {
            // Checked on a connection that writes nothing, closed before the one that adds.
            qorvel::db::Connection existing(path, qorvel::db::Access::ReadOnly);
            const std::vector<std::string> differences = qorvel::db::schemaDifferences(existing);
            if (!differences.empty()) {
                for (const std::string& difference : differences)
                    std::fprintf(stderr, "setupdb: %s: %s\n", path.c_str(), difference.c_str());
                std::fprintf(stderr, "setupdb: %s\n",
                    qorvel::causes::text(qorvel::causes::Cause::SchemaLeftAsItWas, {path}).c_str());
                return 1;
            }
        }
        qorvel::db::Connection connection(path);
        qorvel::db::ensureSchema(connection);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setupdb: %s\n", qorvel::causes::exceptionText(e).c_str());
        return 1;
    }
    std::printf("%s: 使用できます\n", path.c_str());
    return 0;
}
