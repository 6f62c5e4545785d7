// The month the whole-run benchmarks import: a generated month's four claims files at
// hospital scale, a Y file of its drugs, and a ministry workbook made from a published
// list; and the headless import run on it, with the step timings it prints.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qorvel::bench {

// The options of a whole-month benchmark.
struct MonthOptions {
    long acts = 1000000;                                   // lines of each E file
    std::string mhlw = "../shared/data/mhlw/20250716.csv"; // a published ministry list
    std::string dir;                                       // the working folder
};

// Adds --acts, --mhlw and --dir; an empty --dir becomes a folder of the temporary folder
// (makeWorkingFolder).
void addMonthOptions(CLI::App& app, MonthOptions& options);

struct BenchMonth {
    std::string workbook; // the ministry workbook's path
    long largestFile = 0; // bytes of the largest text input
};

// Writes en.txt, fn.txt, eg.txt, fg.txt and y.csv into dir: acts lines a side, 20,000 drugs.
void writeMonthTexts(const std::string& dir, long acts);

// Writes en.txt, fn.txt, eg.txt, fg.txt and y.csv (acts lines a side, 20,000 drugs) and
// mh20250716.xlsx from mhlwCsv into dir, then flushes them to the disk, so that writing
// them back does not compete with what is measured.
BenchMonth writeBenchMonth(const std::string& dir, long acts, const std::string& mhlwCsv);

// The arguments of a headless import of the whole bench month of 2024-04.
std::vector<std::string> benchMonthArguments(const BenchMonth& month);

struct StepTiming {
    std::int64_t lines = 0;
    double seconds = 0;
};

// Runs the headless import (bin, in dir, with args); returns the step timings it printed,
// by step key ("en" ... "y", "derive"), and its peak memory.
std::map<std::string, StepTiming> runHeadless(
    const std::string& bin, const std::string& dir, const std::vector<std::string>& args, long* peakKiB);

} // namespace qorvel::bench
