// The generated month: drugs, the Y file, the ministry list rows and the four claims
// files, consistent with one another. Used by qorvel-genmonth and the benchmarks.
#pragma once

#include <string>
#include <vector>

namespace qorvel::fixtures {

struct Drug {
    std::string yjcode, yakcode, name, unit, cls, bikou4;
};

struct MonthPlan {
    std::string month = "202404"; // yyyymm
    long acts = 2000;             // lines of each E file; the F files get about as many
    int drugs = 400;
    unsigned seed = 1;
};

// The code page 932 bytes of a UTF-8 text.
std::string toCp932(const std::string& utf8);
void writeCp932(const std::string& path, const std::string& utf8);

// The edition date of the month's ministry list: the first of the month two months before.
std::string editionDateFor(const std::string& month);

std::vector<Drug> makeDrugs(const MonthPlan& plan);

// The Y file's text (UTF-8; written as code page 932).
std::string yFileText(const std::vector<Drug>& drugs, unsigned seed);

// The ministry list's rows, four heading lines first.
std::vector<std::vector<std::string>> ministryRows(
    const std::vector<Drug>& drugs, const std::string& edition, unsigned seed);

// Writes en.txt, fn.txt, eg.txt and fg.txt (code page 932, CR LF) into dir.
void writeClaimsFiles(const std::string& dir, const MonthPlan& plan, const std::vector<Drug>& drugs);

} // namespace qorvel::fixtures
