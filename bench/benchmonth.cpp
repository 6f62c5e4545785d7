#include "bench/benchmonth.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/benchutil.h"
#include "shared/core/fields.h"
#include "tests/support/monthgen.h"
#include "shared/core/text.h"
#include "tests/support/xlsxwriter.h"

namespace fs = std::filesystem;

namespace qorvel::bench {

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
        execv(bin.c_str(), argv.data());
        _exit(98);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    *peakKiB = usage.ru_maxrss;
    std::map<std::string, StepTiming> steps;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // "en     done  1,000,000 lines  3.123 s  320,000 lines/s" or "derive done  4.5 s"
        std::istringstream words(line);
        std::string key, state, a, b, c;
        words >> key >> state >> a >> b >> c;
        if (state != "done")
            continue;
        StepTiming t;
        if (b == "lines") {
            a.erase(std::remove(a.begin(), a.end(), ','), a.end());
            t.lines = std::stoll(a);
            t.seconds = std::stod(c);
        } else {
            t.seconds = std::stod(a);
        }
        steps[key] = t;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "claimintake exited with status %d; see %s\n", status, log.c_str());
    return steps;
}

} // namespace qorvel::bench
