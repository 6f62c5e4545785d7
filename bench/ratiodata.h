// The generated data of the ratio benchmarks: a drug list, ministry editions and master
// rows, and month slices of outpatient and inpatient usage with their act rows.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "db.h"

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

// The months' usage copies (division 0) as an import's derivation writes them, in one
// transaction; with written = false, the months' copies dropped, so that the calculator
// reads the tables. Returns the seconds it took.
double setUsageCopies(db::Connection& c, const std::vector<std::string>& months, bool written);

} // namespace qorvel::bench
