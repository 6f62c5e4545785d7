// Whether the database file is ready to work on, looked at before a window's first
// statement and before an import's first step, and the tables made for a user who asks for
// them, as setupdb makes them.
#pragma once

#include <string>

namespace qorvel::db {
class Connection;

enum class FileState {
    Ready,
    Missing,  // no file
    NoTables, // a file without any of the suite's tables (an empty file, a new one)
    Unusable, // not a database, unreadable, or held by another program
};

struct FileCheck {
    FileState state = FileState::Ready;
    std::string cause; // Unusable: the engine's message
};

// Looks at the connection's file without making it: a missing file is not opened. A
// connection that was not open is closed again, so that the look keeps no lock.
FileCheck checkFile(Connection& connection);

// The sentence that says what is wrong with the file at path; empty when it is ready.
std::string fileStateText(const FileCheck& check, const std::string& path);

// Makes the file (when missing) and whatever table of the schema it lacks, as setupdb
// does. A file that this made is removed again when it fails: no empty file is left.
void createTables(const std::string& path);

} // namespace qorvel::db
