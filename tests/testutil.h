// Helpers shared by the tests: a private folder, fixture files, table contents.
#pragma once

#include <atomic>
#include <filesystem>
#include <ostream>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"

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

// A generated month's six input files in a folder: paths in the run's step order (E and F
// files inpatient, then outpatient, the ministry workbook, the Y file).
struct GeneratedMonth {
    std::string month;
    std::vector<std::string> paths;
    // The headless import's options for all six files.
    std::vector<std::string> commandArgs() const;
};
GeneratedMonth writeGeneratedMonth(const std::string& dir, unsigned seed, long acts, int drugs);

// Every row of a query; NULL shows as "<NULL>", numbers as SQLite's text of them.
using Rows = std::vector<std::vector<std::string>>;
Rows query(db::Connection& connection, const std::string& sql);

// Makes dir the current folder for the object's life: the programs work on the
// qorvel.sqlite3 of the current folder.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir);
    ~InFolder();
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path previous_;
};

// A named pipe, removed with the object. A reader that opens it waits for a writer; should
// one wait for more than a few seconds, a writer comes and goes, so that a test of code
// that must never wait on it fails instead of hanging.
class Fifo {
public:
    explicit Fifo(std::string path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> done_{false};
    std::thread writer_;
};

// A listening local socket bound to a path, closed and removed with the object.
class SocketFile {
public:
    explicit SocketFile(std::string path);
    ~SocketFile();
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// A headless entry point, runHeadless(argc, argv, out, err) of a program.
using HeadlessEntry = int (*)(int, char**, std::ostream&, std::ostream&);

// Runs the entry point with args after the program's name, as the program would get them.
int runCommand(HeadlessEntry entry, const std::string& program, std::vector<std::string> args, std::ostream& out,
    std::ostream& err);

// One of the programs run as a process in a folder: its exit code and what it wrote.
struct ProgramRun {
    int rc = -1; // the exit code, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the entry point with args after the program's name and collects its exit code and
// what it wrote.
ProgramRun runCommand(HeadlessEntry entry, const std::string& program, std::vector<std::string> args);

// Starts a program in a folder with its standard output and error going to the given
// files (or nowhere when empty); returns its process id.
int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
    const std::string& outFile = {}, const std::string& errFile = {});

// Runs a program in a folder to its end.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

} // namespace qorvel::testing
