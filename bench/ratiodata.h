// The generated data of the ratio benchmarks: a drug list, ministry editions and master
// rows, and month slices of outpatient and inpatient usage with their act rows.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shared/core/db.h"

namespace CLI {
class App;
}

namespace qorvel::bench {

// The size of the generated months and where their database lives, as bench_ratio and
// bench_trend take them on the command line.
struct LargeMonthOptions {
    long rows = 100000; // --rows: outpatient and inpatient usage rows of each month, a quick run
    bool full = false;  // --full: the hospital-scale month instead
    std::string keep;   // --keep: the database's path, kept and reused the next time
};

// Adds --rows, --full and --keep; whose names the months --rows counts ("the month").
void addLargeMonthOptions(CLI::App& app, LargeMonthOptions& options, const std::string& whose);

// The usage rows a side: 580,000 with --full (they come with 1,000,500 act and drug lines
// in Fg, a month of 1,000,000 F lines a side), else --rows.
long usageRows(const LargeMonthOptions& options);

// The database's path: --keep's, else a file of the temporary folder named after the
// benchmark and this process.
std::string databasePath(const LargeMonthOptions& options, const std::string& benchmark);

// "K000042" and the like.
std::string code(const char* prefix, int i);

// How many drugs the list holds.
inline constexpr int kDrugs = 20000;

// A 20,000-drug list of two dates, two ministry editions of 20,000 codes (a few missing
// from one) and 2,000 master rows.
void buildDrugLists(db::Connection& c);

// One month slice: `rows` usage rows on each side, four drugs per outpatient visit, with
// the visits' act rows; days of use in 2023-09 and 2023-10, so both editions count.
void buildMonth(db::Connection& c, const std::string& yymm, long rows, std::mt19937& rng);

// A fresh connection in place of one that has written: in the exclusive locking mode a
// connection keeps its lock, and the calculator reads side by side only when connections
// of its own can read. connection points to the new one.
void reopen(std::optional<db::Connection>& database, db::Connection*& connection);

// The months' usage copies (division 0) as an import's derivation writes them, in one
// transaction; with written = false, the months' copies dropped, so that the calculator
// reads the tables. Then reopens. Returns the seconds the writing took.
double setUsageCopies(std::optional<db::Connection>& database, db::Connection*& connection,
    const std::vector<std::string>& months, bool written);

} // namespace qorvel::bench
