/*
 * Prepares a month of generated input in a folder and times a separate import program on it.
 * writeBenchMonth writes the files through a child process, benchMonthArguments turns its result
 * into a command line, and runHeadless comes last, since it runs in that folder and the import
 * opens the files by name. The import's stderr goes to a log there, and the step timings are read
 * back from its text, so the parser depends on the wording of those lines.
 */
#include "bench/benchmonth.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "claimintake/importrun.h"
#include "claimintake/runsummary.h"
#include "shared/core/fields.h"
#include "tests/support/monthgen.h"
#include "shared/core/text.h"
#include "tests/support/xlsxwriter.h"

namespace fs = std::filesystem;

namespace qorvel::bench {

namespace {

// The step a summary line of the headless import is about, by the caption it begins
// with: "en" … "y", or "derive"; empty for any other line.
std::string stepKey(const std::string& line)
{
    for (int i = 0; i < claimintake::kFileStepCount; ++i) {
        const claimintake::FileStepInfo& info = claimintake::fileStepInfo(static_cast<claimintake::FileStep>(i));
        // The full-width space after the caption is part of the match, so a caption that merely
        // begins another step's caption does not claim its line.
        if (line.rfind(std::string(info.caption) + "　", 0) == 0)
            return info.key;
    }
    return line.rfind(claimintake::kDerivationCaption, 0) == 0 ? "derive" : "";
}

} // namespace

void addMonthOptions(CLI::App& app, MonthOptions& options)
{
    app.add_option("--acts", options.acts, "lines of each E file (the F files get about as many)");
    app.add_option("--mhlw", options.mhlw, "a ministry list as CSV (one header line) for a real-size workbook");
    app.add_option("--dir", options.dir, "working folder (default: a new one under /tmp)");
}

void writeMonthTexts(const std::string& dir, long acts)
{
    fixtures::MonthPlan plan;
    plan.acts = acts;
    plan.drugs = 20000;
    const auto drugs = fixtures::makeDrugs(plan);
    fixtures::writeClaimsFiles(dir, plan, drugs);
    fixtures::writeCp932(dir + "/y.csv", fixtures::yFileText(drugs, plan.seed));
}

BenchMonth writeBenchMonth(const std::string& dir, long acts, const std::string& mhlwCsv)
{
    fs::create_directories(dir);
    BenchMonth month;
    month.workbook = dir + "/mh20250716.xlsx";
    // The child takes the generator's memory with it, which keeps this process small before it
    // forks the import. Nothing the child sets comes back, so the workbook path is set beforehand
    // and the sizes are read from the disk.
    inChild([&] {
        writeMonthTexts(dir, acts);
        fixtures::writeMinistryWorkbook(month.workbook, mhlwCsv);
        return 0.0;
    });
    ::sync();
    for (const char* f : {"en.txt", "fn.txt", "eg.txt", "fg.txt", "y.csv"})
        month.largestFile = std::max<long>(month.largestFile, static_cast<long>(fs::file_size(dir + "/" + f)));
    return month;
}

std::vector<std::string> benchMonthArguments(const BenchMonth& month)
{
    return {"--month", "202404", "--en", "en.txt", "--fn", "fn.txt", "--eg", "eg.txt", "--fg", "fg.txt", "--etc",
        month.workbook, "--y", "y.csv"};
}

std::map<std::string, StepTiming> runHeadless(
    const std::string& bin, const std::string& dir, const std::vector<std::string>& args, long* peakKiB)
{
    const std::string log = dir + "/claimintake.log";
    // Buffered output must go out before the fork, or the child's freopen would write its
    // inherited copy a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout))
            _exit(99);
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv searches no PATH and runs after the chdir, so a relative bin is looked up from
        // dir.
        execv(bin.c_str(), argv.data());
        _exit(98);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *peakKiB = usage.ru_maxrss;
    std::map<std::string, StepTiming> steps;
    std::ifstream in(log);
    const std::regex summaryFigures(R"(([0-9,]+)行　([0-9]+\.[0-9]+)秒$)");
    std::string line;
    while (std::getline(in, line)) {
        // "Eファイル(入院)　en.txt　1,000,000行　3.12秒", or the derivation's
        // "入院、外来データ集計　入院 N行、外来 N行　4.50秒"; a failed step says 失敗.
        const std::string key = stepKey(line);
        std::smatch m;
        if (key.empty() || !std::regex_search(line, m, summaryFigures))
            continue;
        StepTiming t;
        t.seconds = std::stod(m[2]);
        // In the derivation's line the figure before the seconds is the outpatient count alone, so
        // lines stays 0 for that step.
        if (key != "derive") {
            std::string rows = m[1];
            // stoll stops at the first comma: 1,000,000 would be read as 1.
            rows.erase(std::remove(rows.begin(), rows.end(), ','), rows.end());
            t.lines = std::stoll(rows);
        }
        steps[key] = t;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "claimintake exited with status %d; see %s\n", status, log.c_str());
    return steps;
}

} // namespace qorvel::bench
