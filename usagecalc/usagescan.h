// The per-row machinery of the fast ratio method, shared by the calculator, the trend and
// the switch candidates. The drug classes of the latest drug list are read into memory
// once; each usage table's month slice is then read once, in row order, and every
// qualifying row is handed over with its multiplicity per category, exactly as the
// reference statement's joins multiply it. The slices of a month's two sides, and of
// several months, are independent, so they are read side by side on their own
// connections.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conditions.h"
#include "db.h"
#include "progress.h"
#include "texttable.h"

namespace qorvel::usagecalc::scan {

// How many (yak, kyak) pairs of a drug match in each of the five categories. More than
// one only when a list holds duplicate rows.
using Counts = std::array<std::int64_t, 5>;

// What a usage row's drug gives it: its Counts in the edition in force, and the
// coefficient its quantity is multiplied by (ifnull(keisu, 1)).
struct DrugOfRow {
    const Counts* counts;
    double keisu;
};

// The drug classes and the master's settings: per drug of the latest list and per
// ministry edition, its Counts; per drug, its coefficient and whether the master
// excludes it. Read-only once built, so the scans of several threads share one. Holding
// the master here spares every usage row a lookup in the engine.
class DrugClasses {
public:
    explicit DrugClasses(db::Connection& connection);

    // The edition in force on a day of use: how many editions are dated on or before it
    // (0: none yet).
    std::size_t editionOn(std::string_view jisymd) const;

    // The drug of a usage row in an edition (editionOn's answer); counts is nullptr when
    // the row counts in no category (not listed, no edition, not in that edition, or
    // excluded by the master).
    DrugOfRow drugOf(std::string_view rdcode, std::size_t edition) const;

private:
    struct Master {
        double keisu = 1;
        bool excluded = false;
    };

    std::vector<std::string> editions_; // distinct edition dates, in text order
    TextTable<std::uint32_t> drugs_;    // drug -> its index
    std::vector<Master> master_;        // per drug
    // The few distinct Counts, the first all zero; and per edition and drug, the index of
    // its Counts there, laid out edition by edition: the rows of a month look up one or
    // two editions, whose part stays in the cache.
    std::vector<Counts> kinds_;
    std::vector<std::uint32_t> kindOf_; // [(edition - 1) * drugs + drug]
};

// One qualifying usage row. It counts `times` times in category c for each of the
// (*counts)[c] matching list pairs; times is the number of matching act rows of its visit
// for an outpatient row, 1 for an inpatient row.
struct UsageRow {
    std::string_view rdcode;
    const Counts* counts;
    double value; // shiyouryou * ifnull(keisu, 1)
    std::int64_t times;
};

using RowSink = std::function<void(const UsageRow&)>;

enum class Side { Outpatient, Inpatient };

// Every qualifying row of one side (EFg or EFn) of the month yymm, in the division and
// under the condition of `inputs`, in row order.
void forEachRow(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    std::string_view yymm, Side side, const RowSink& sink);

// The engine's arithmetic on reals gives NULL where a double would be NaN (infinity minus
// infinity, infinity times 0); read as a number, NULL is 0.
inline double engineValue(double v)
{
    return std::isnan(v) ? 0.0 : v;
}

// sum() as the engine computes it for real values: a double accumulated in row order by
// plain addition, passing over NULL values (a product the engine made NULL); a sum that
// comes to NaN is NULL. The quantities are products of REAL columns, so every value is a
// real.
struct EngineSum {
    double sum = 0;
    std::int64_t count = 0;

    void add(double v, std::int64_t times)
    {
        if (std::isnan(v))
            return;
        for (std::int64_t i = 0; i < times; ++i)
            sum += v;
        count += times;
    }
    // ifnull(sum, 0)
    double value() const { return count == 0 ? 0.0 : engineValue(sum); }
};

// round(x) with no digits: halves away from zero, as the engine does it; a value too
// large to have a fraction, an infinity among them, stays as it is.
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

// The category sums of both sides of each month (yyyymm texts), the slices read side by
// side. Each month's sums are exactly those of a calculator run of that month.
struct MonthSums {
    CategorySums gai, nyu;
};
std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress = nullptr);

// The statements a scan of one month runs, in order (the calculator's hidden memo).
std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode);

} // namespace qorvel::usagecalc::scan
