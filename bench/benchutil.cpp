/*
 * Measures work in forked children and prepares the databases the benchmarks run on. inChild
 * brings together two sets of figures: the time the work itself reports, sent through a pipe, and
 * the processor time and peak memory the kernel hands over when the child is waited for.
 * freshDatabase and synchronousSetting open connections of their own, while copyMonthFRows writes
 * on the caller's.
 */
#include "bench/benchutil.h"

#include "shared/core/db.h"
#include "shared/core/schema.h"

#include <filesystem>
#include <cstdio>
#include <exception>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qorvel::bench {

std::string makeWorkingFolder(const std::string& dir, const std::string& defaultDir)
{
    const std::string folder = dir.empty() ? (std::filesystem::temp_directory_path() / defaultDir).string() : dir;
    std::filesystem::create_directories(folder);
    return folder;
}

ChildFigures inChild(const std::function<double()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Stays -1 when work throws a standard exception, which becomes exit code 1 here and ok =
        // false in the parent.
        double seconds = -1;
        try {
            seconds = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "benchmark step failed: %s\n", e.what());
        }
        if (write(fds[1], &seconds, sizeof seconds) != sizeof seconds)
            _exit(3);
        _exit(seconds < 0 ? 1 : 0);
    }
    // With the parent's write end closed, read returns 0 bytes if the child dies before writing;
    // left open, it would wait for ever.
    close(fds[1]);
    ChildFigures figures;
    double seconds = -1;
    if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds)
        seconds = -1;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.seconds = seconds;
    figures.peakKiB = usage.ru_maxrss;
    figures.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                         + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && seconds >= 0;
    return figures;
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string freshDatabase(const std::string& path)
{
    std::filesystem::remove(path);
    db::Connection connection(path);
    db::ensureSchema(connection);
    return path;
}

std::string synchronousSetting(const std::string& path)
{
    db::Connection connection(path);
    // SQLite keeps this setting per connection, not in the file, so the answer is what a newly
    // opened db::Connection has.
    db::Statement pragma(connection, "PRAGMA synchronous");
    pragma.step();
    static const char* const kNames[] = {"OFF", "NORMAL", "FULL", "EXTRA"};
    const auto value = pragma.columnInt(0);
    return value >= 0 && value < 4 ? kNames[value] : std::to_string(value);
}

void copyMonthFRows(db::Connection& connection)
{
    // The null stands in the place of the day of use. The inserts go by column position, so they
    // depend on the tables' column order; deleting the slice first lets the copy be repeated
    // without doubling its rows.
    connection.exec("delete from EFn where yymm = '202404' and yymmkbn = '0';"
                    "insert into EFn select yymm, yymmkbn, scode, dscode, taiymd, nyuymd,"
                    " dkbn, jno, kmno, tencode, rdcode, meisyou, null, shiyouryou from Fn"
                    " where yymm = '202404' and yymmkbn = '0';"
                    "delete from EFg where yymm = '202404' and yymmkbn = '0';"
                    "insert into EFg select yymm, yymmkbn, scode, dscode, birthday, gairaiymd,"
                    " dkbn, jno, tencode, rdcode, meisyou, null, shiyouryou from Fg"
                    " where yymm = '202404' and yymmkbn = '0';");
}

} // namespace qorvel::bench
