// The per-row machinery of the fast ratio method, shared by the calculator, the trend and
// the switch candidates. The drug classes of the latest drug list are read into memory
// once; each usage table is then read once, in row order, and every qualifying row is
// handed over with its multiplicity per category, exactly as the reference statement's
// joins multiply it. A scan reads one month or a range of months.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db.h"
#include "months.h"
#include "ratio.h"

namespace qorvel::usagecalc::scan {

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// How many (yak, kyak) pairs of a drug match in each of the five categories. More than
// one only when a list holds duplicate rows.
using Counts = std::array<std::int64_t, 5>;

// The months a scan reads, "yyyymm" texts. With one month the scan reads it the way the
// calculator does; with several, each is bound as its own value of an `in` list, so the
// month index still gives the rows month by month and within a month in row order.
struct Months {
    std::vector<std::string> list;
};

// The drug classes: per drug of the latest list and per ministry edition, its Counts.
class DrugClasses {
public:
    explicit DrugClasses(db::Connection& connection);

    // The counts of a usage row's drug in the edition in force on its day of use, or
    // nullptr when it counts in no category (not listed, no edition, not in that edition).
    const Counts* countsOf(std::string_view rdcode, std::string_view jisymd) const;

private:
    std::vector<std::string> editions_; // distinct edition dates, in text order
    StringMap<std::size_t> drugs_;      // drug -> first of its editions_.size() Counts
    std::vector<Counts> counts_;
};

// One qualifying usage row. It counts `times` times in category c for each of the
// (*counts)[c] matching list pairs; times is the number of matching act rows of its visit
// for an outpatient row, 1 for an inpatient row.
struct UsageRow {
    std::string_view yymm;
    std::string_view rdcode;
    const Counts* counts;
    double value; // shiyouryou * ifnull(keisu, 1)
    std::int64_t times;
};

using RowSink = std::function<void(const UsageRow&)>;

// Every qualifying outpatient (EFg) / inpatient (EFn) row of the months and the division
// of `inputs`, under its condition, in month order and within a month in row order.
void forEachOutpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
                          const Months& months, const RowSink& sink);
void forEachInpatientRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
                         const Months& months, const RowSink& sink);

// sum() as the engine computes it for real values: a double accumulated in row order by
// plain addition. The quantities are products of REAL columns, so every value is a real.
struct EngineSum {
    double sum = 0;
    std::int64_t count = 0;

    void add(double v, std::int64_t times)
    {
        for (std::int64_t i = 0; i < times; ++i)
            sum += v;
        count += times;
    }
    // ifnull(sum, 0)
    double value() const { return count == 0 ? 0.0 : sum; }
};

// round(x) with no digits: halves away from zero, as the engine does it.
double engineRound(double r);

// The five category sums of one side.
struct CategorySums {
    EngineSum category[5];

    void add(const UsageRow& row)
    {
        for (int c = 0; c < 5; ++c)
            category[c].add(row.value, (*row.counts)[c] * row.times);
    }
};

// The five result rows: each side rounded, then added.
std::vector<RatioRow> totalRows(const CategorySums& gai, const CategorySums& nyu);

// The statements a scan of one month runs, in order (the calculator's hidden memo).
std::vector<std::string> singleMonthStatements(OutpatientMode gaiMode, InpatientMode nyuMode);

} // namespace qorvel::usagecalc::scan
