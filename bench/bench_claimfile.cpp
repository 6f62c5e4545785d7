// One F file (code page 932, CR LF, Japanese names, 19 fields) through the headless
// claimintake, next to its floors measured in the same run:
// - time: the file step as the program reports it, against the bare prepared insert of
//   the same rows (read, decoded and split before the clock starts), and the whole process
//   against the same insert;
// - memory: the program's peak resident memory on that file and on a claims file of about
//   a gigabyte made from it (written into the working folder and removed after), against
//   the size of each file; the reader holds a few pieces, whatever the size.
//
//   bench_claimfile [--lines N] [--runs R] [--large-mb M] [--dir DIR]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "bench/benchmonth.h"
#include "bench/benchutil.h"
#include "claimintake/claimfile.h"
#include "shared/core/db.h"
#include "shared/core/fields.h"
#include "shared/core/format.h"
#include "tests/support/monthgen.h"
#include "shared/core/text.h"
#include "tests/support/wholefile.h"

using namespace qorvel;
using bench::freshDatabase;
using bench::since;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double bareInsert(const std::string& dir, const std::string& file)
{
    // Everything but the insert happens before the clock starts.
    const std::vector<std::string> lines = fixtures::readTextLines(file);
    std::vector<std::string_view> fields;
    text::FieldSplitter splitter;
    std::size_t rows = 0;
    for (const std::string& line : lines) {
        const auto& f = splitter.split(line, text::kTab);
        fields.insert(fields.end(), f.begin(), f.begin() + 19);
        ++rows;
    }
    db::Connection connection(freshDatabase(dir + "/bench.sqlite3"));
    db::Statement insert(connection, claimintake::claimStepInfo(claimintake::ClaimStep::FN).insertSql);
    auto start = Clock::now();
    db::Transaction transaction(connection);
    for (std::size_t r = 0; r < rows; ++r) {
        insert.bindTextRef(1, "202404");
        insert.bindTextRef(2, "0");
        for (int c = 0; c < 19; ++c)
            insert.bindTextRef(3 + c, fields[r * 19 + c]);
        insert.step();
        insert.reset();
    }
    transaction.commit();
    return since(start);
}

struct Import {
    double stepSeconds = 0;    // the step as the program reports it
    double processSeconds = 0; // the whole process
    long peakKiB = 0;
    std::int64_t lines = 0;
};

// The headless program on the F file alone, on a fresh database in dir.
Import importHeadless(const std::string& bin, const std::string& dir, const std::string& file)
{
    freshDatabase(dir + "/qorvel.sqlite3");
    Import import;
    const auto start = Clock::now();
    const auto steps = bench::runHeadless(bin, dir, {"--month", "202404", "--fn", file}, &import.peakKiB);
    import.processSeconds = since(start);
    const auto fn = steps.find("fn");
    if (fn == steps.end())
        throw std::runtime_error("the import of " + file + " did not succeed");
    import.stepSeconds = fn->second.seconds;
    import.lines = fn->second.lines;
    return import;
}

// A claims file of at least bytes, the given file over and over.
void writeRepeated(const std::string& from, const std::string& to, std::uintmax_t bytes)
{
    const std::string text = fixtures::readFile(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    for (std::uintmax_t written = 0; written < bytes; written += text.size())
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + to);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"bench_claimfile: an F file through the headless import against the bare insert of its rows"};
    long lines = 200000;
    int runs = 3;
    long largeMiB = 1024;
    std::string dir;
    app.add_option("--lines", lines, "about this many F lines (1000000 for hospital scale)");
    app.add_option("--runs", runs, "runs of each (the best counts)");
    app.add_option("--large-mb", largeMiB, "MiB of the large file for the memory figure; 0 for none");
    app.add_option("--dir", dir, "working folder (default: a new one under /tmp)");
    CLI11_PARSE(app, argc, argv);
    dir = bench::makeWorkingFolder(dir, "qorvel-bench-claimfile");
    const std::string bin = (fs::canonical("/proc/self/exe").parent_path() / "claimintake").string();

    // The file is written by a child so that this process stays small for the measured ones.
    bench::inChild([&] {
        fixtures::MonthPlan plan;
        plan.acts = lines;
        plan.drugs = 20000;
        fixtures::writeClaimsFiles(dir, plan, fixtures::makeDrugs(plan));
        return 0.0;
    });
    for (const char* other : {"en.txt", "eg.txt", "fg.txt"})
        fs::remove(dir + "/" + other);
    // Written back to disk first, so that the writing does not compete with what is measured.
    ::sync();
    const std::string file = dir + "/fn.txt";
    const auto bytes = fs::file_size(file);

    double bestFloor = 1e300;
    Import best;
    best.stepSeconds = best.processSeconds = 1e300;
    for (int run = 0; run < runs; ++run) {
        auto floor = bench::inChild([&] { return bareInsert(dir, file); });
        if (!floor.ok) {
            std::fprintf(stderr, "the floor failed\n");
            return 1;
        }
        const Import import = importHeadless(bin, dir, file);
        bestFloor = std::min(bestFloor, floor.seconds);
        best.stepSeconds = std::min(best.stepSeconds, import.stepSeconds);
        best.processSeconds = std::min(best.processSeconds, import.processSeconds);
        best.peakKiB = std::max(best.peakKiB, import.peakKiB);
        best.lines = import.lines;
    }
    const double rows = static_cast<double>(best.lines);
    std::printf("F file: %s lines, %s bytes; best of %d runs, on connections with PRAGMA synchronous = %s\n",
        groupThousands(rows).c_str(), groupThousands(static_cast<double>(bytes)).c_str(), runs,
        bench::synchronousSetting(dir + "/bench.sqlite3").c_str());
    std::printf("%-36s %10s %14s %8s\n", "", "seconds", "rows/s", "ratio");
    std::printf(
        "%-36s %10.3f %14s\n", "floor: bare prepared insert", bestFloor, groupThousands(rows / bestFloor).c_str());
    std::printf("%-36s %10.3f %14s %8.3f  (goal >= 0.95)\n", "headless import: the file step", best.stepSeconds,
        groupThousands(rows / best.stepSeconds).c_str(), bestFloor / best.stepSeconds);
    std::printf("%-36s %10.3f %14s %8.3f\n", "headless import: the whole process", best.processSeconds,
        groupThousands(rows / best.processSeconds).c_str(), bestFloor / best.processSeconds);
    std::printf("peak memory of the import: %s KiB for %s bytes\n", groupThousands(best.peakKiB).c_str(),
        groupThousands(static_cast<double>(bytes)).c_str());

    if (largeMiB > 0) {
        const std::string large = dir + "/fn-large.txt";
        writeRepeated(file, large, static_cast<std::uintmax_t>(largeMiB) << 20);
        ::sync();
        const auto largeBytes = fs::file_size(large);
        const Import import = importHeadless(bin, dir, large);
        fs::remove(large);
        fs::remove(dir + "/qorvel.sqlite3");
        std::printf("peak memory of the import: %s KiB for %s bytes (%s lines; goal <= 262,144 KiB)\n",
            groupThousands(import.peakKiB).c_str(), groupThousands(static_cast<double>(largeBytes)).c_str(),
            groupThousands(static_cast<double>(import.lines)).c_str());
    }
    fs::remove(dir + "/bench.sqlite3");
    fs::remove(dir + "/qorvel.sqlite3");
    return 0;
}
