// The generated data of the ratio benchmarks: a drug list, ministry editions and master
// rows, and month slices of outpatient and inpatient usage with their act rows.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shared/core/db.h"

namespace qorvel::bench {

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
