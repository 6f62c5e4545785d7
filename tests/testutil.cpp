/*
 * Gives tests throwaway folders, generated input files and databases, special files, and two ways
 * to run a program. The types undo in their destructors what their constructors did, so folders,
 * the working directory, pipes and sockets are put right even when a test leaves early. A typical
 * test makes a TempDir, fills it through the writers here, runs a command on it and checks the
 * returned exit code and output. Commands run either inside the test process through their entry
 * function or as a real child process.
 */
#include "tests/testutil.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/monthgen.h"
#include "shared/core/schema.h"
#include "tests/support/xlsxwriter.h"

namespace qorvel::testing {

TempDir::TempDir()
{
    std::random_device rd;
    for (;;) {
        auto candidate = std::filesystem::temp_directory_path() / ("qorvel-test-" + std::to_string(rd()));
        // Returns false when the folder already exists, so the loop tries another number until it
        // has created one itself. The destructor can then delete the whole tree without touching
        // another run's files.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw on a failed deletion, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string toCp932(std::string_view utf8)
{
    return fixtures::toCp932(std::string(utf8));
}

std::string makeDatabase(const TempDir& dir, const std::string& name)
{
    std::string path = dir.file(name);
    db::Connection connection(path);
    db::ensureSchema(connection);
    return path;
}

GeneratedMonth writeGeneratedMonth(const std::string& dir, unsigned seed, long acts, int drugs)
{
    std::filesystem::create_directories(dir);
    fixtures::MonthPlan plan;
    plan.acts = acts;
    plan.drugs = drugs;
    plan.seed = seed;
    // All files of the month are derived from this one list and the same seed, so the drugs in
    // them agree and a run can be repeated.
    const auto list = fixtures::makeDrugs(plan);
    fixtures::writeClaimsFiles(dir, plan, list);
    fixtures::writeCp932(dir + "/y.csv", fixtures::yFileText(list, seed));
    const std::string edition = fixtures::editionDateFor(plan.month);
    const std::string workbook = dir + "/mh" + edition + ".xlsx";
    fixtures::writeWorkbook(workbook, fixtures::ministryRows(list, edition, seed));
    // The order of the paths is fixed by the options in commandArgs: the workbook is fifth and
    // y.csv last.
    return {plan.month, {dir + "/en.txt", dir + "/fn.txt", dir + "/eg.txt", dir + "/fg.txt", workbook, dir + "/y.csv"}};
}

// Pairs paths and options by position, so paths[4], the workbook, follows "--etc". There must be
// no more than six paths.
std::vector<std::string> GeneratedMonth::commandArgs() const
{
    static const char* const kOptions[] = {"--en", "--fn", "--eg", "--fg", "--etc", "--y"};
    std::vector<std::string> args{"--month", month};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        args.push_back(kOptions[i]);
        args.push_back(paths[i]);
    }
    return args;
}

Rows query(db::Connection& connection, const std::string& sql)
{
    Rows rows;
    db::Statement statement(connection, sql);
    while (statement.step()) {
        std::vector<std::string> row;
        // NULL gets a text of its own, so that a test can tell it from an empty string.
        for (int c = 0; c < statement.columnCount(); ++c)
            row.emplace_back(statement.isNull(c) ? std::string("<NULL>") : std::string(statement.columnText(c)));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The old folder is saved before the change. The working directory belongs to the whole process,
// so nested objects must end in reverse order.
InFolder::InFolder(const std::filesystem::path& dir) : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir);
}

InFolder::~InFolder()
{
    std::filesystem::current_path(previous_);
}

Fifo::Fifo(std::string path) : path_(std::move(path))
{
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the pipe " + path_ + ": " + std::strerror(errno));
    // If the code under test opens the pipe for reading, it blocks until a writer appears. After
    // three seconds this thread acts as one, so the test fails instead of hanging.
    writer_ = std::thread([this] {
        const auto start = std::chrono::steady_clock::now();
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
                continue;
            // Succeeds only while a reader waits in its open; the reader then reads nothing.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    });
}

Fifo::~Fifo()
{
    // Must come before the join, or the thread would never leave its loop.
    done_ = true;
    writer_.join();
    ::unlink(path_.c_str());
}

SocketFile::SocketFile(std::string path) : path_(std::move(path))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A length equal to the array's size is refused too, because the copy below includes the
    // terminating zero.
    if (path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path_);
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd_, 1) != 0)
        throw std::runtime_error("cannot make the socket " + path_ + ": " + std::strerror(errno));
}

SocketFile::~SocketFile()
{
    ::close(fd_);
    ::unlink(path_.c_str());
}

int runCommand(HeadlessEntry entry, const std::string& program, std::vector<std::string> args, std::ostream& out,
    std::ostream& err)
{
    // Inserted before any pointer is taken, since it moves the strings. The arguments are a copy,
    // as the entry function gets writable pointers to them.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return entry(static_cast<int>(args.size()), argv.data(), out, err);
}

ProgramRun runCommand(HeadlessEntry entry, const std::string& program, std::vector<std::string> args)
{
    std::ostringstream out, err;
    const int rc = runCommand(entry, program, std::move(args), out, err);
    return {rc, out.str(), err.str()};
}

// Returns the child's process id without waiting, so the caller has to wait for it. The arrays are
// built before the fork, because allocating memory in the child could deadlock.
int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
    const std::string& outFile, const std::string& errFile)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* out = outFile.empty() ? "/dev/null" : outFile.c_str();
    const char* err = errFile.empty() ? "/dev/null" : errFile.c_str();

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // The child: nothing but calls that are safe after fork.
    auto redirect = [](const char* file, int fd) {
        const int target = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (target < 0 || dup2(target, fd) < 0)
            _exit(99);
        close(target);
    };
    // Comes before the redirections, so relative names of the output files and of the program are
    // resolved in the new folder.
    if (chdir(folder.c_str()) != 0)
        _exit(99);
    redirect(out, STDOUT_FILENO);
    redirect(err, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. 98 thus means that the program did not start, and 99 that the
    // folder or the redirections failed.
    _exit(98);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    // Output goes to files and not to pipes, so a program that writes a lot cannot block while the
    // parent waits for it to end.
    TempDir output;
    const std::string outFile = output.file("out"), errFile = output.file("err");
    const pid_t pid = startProgram(program, args, folder, outFile, errFile);
    int status = 0;
    waitpid(pid, &status, 0);
    auto read = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // A program killed by a signal has no exit code and gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(outFile), read(errFile)};
}

} // namespace qorvel::testing
