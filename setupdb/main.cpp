// setupdb: creates qorvel.sqlite3 in the current directory with the nine tables and the
// indexes, or adds what is missing to an existing file. Nothing is dropped or altered.
#include <cstdio>
#include <exception>

#include "db.h"
#include "schema.h"

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : qorvel::db::kDatabaseFileName;
    try {
        qorvel::db::Connection connection(path);
        qorvel::db::ensureSchema(connection);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setupdb: %s\n", e.what());
        return 1;
    }
    std::printf("%s: ready\n", path);
    return 0;
}
