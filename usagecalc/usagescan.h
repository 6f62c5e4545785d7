// The per-row machinery of the fast ratio method, shared by the calculator, the trend and
// the switch candidates. The drug classes of the latest drug list are read into memory
// once; each table's month slice is then read once, and every qualifying usage row is
// handed over in row order with its multiplicity per category, exactly as the reference
// statement's joins multiply it. A slice's rows lie in one span of rowids (an import
// writes a slice at once), so a slice is read straight from the table in pieces of that
// span, on all cores, each thread on a connection of its own; the rows of the pieces are
// then handed over piece by piece, so every sum adds them in the single scan's order.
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

// What a usage row's drug gives it in an edition: the drug's index, the index of its
// Counts (0: it counts in no category) and the coefficient its quantity is multiplied by
// (ifnull(keisu, 1)).
struct DrugOfRow {
    std::uint32_t drug = 0;
    std::uint32_t kind = 0;
    double keisu = 1;
};

// The drug classes and the master's settings: per drug of the latest list and per
// ministry edition, its Counts, the master's exclusion folded in; per drug, its
// coefficient. Read-only once built, so the scans of several threads share one. Holding
// the master here spares every usage row a lookup in the engine.
class DrugClasses {
public:
    explicit DrugClasses(db::Connection& connection);

    // The edition in force on a day of use: how many editions are dated on or before it
    // (0: none yet).
    std::size_t editionOn(std::string_view jisymd) const;

    // The drug of a usage row in an edition (editionOn's answer); kind is 0 when the row
    // counts in no category (not listed, no edition, not in that edition, or excluded by
    // the master).
    DrugOfRow drugOf(std::string_view rdcode, std::size_t edition) const;

    const Counts& counts(std::uint32_t kind) const { return kinds_[kind]; }
    std::string_view code(std::uint32_t drug) const { return codes_[drug]; }

private:
    std::vector<std::string> editions_; // distinct edition dates, in text order
    CodeIndex drugs_;                   // drug -> its index
    std::vector<std::string> codes_;    // per drug
    std::vector<double> keisu_;         // per drug
    // The few distinct Counts, the first all zero; and per edition and drug, the index of
    // its Counts there (0 for a drug the master excludes), laid out edition by edition:
    // the rows of a month look up one or two editions, whose part stays in the cache.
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

// A qualifying usage row as a scan keeps it: the drug and its Counts by index.
struct ScannedRow {
    double value;
    std::uint32_t drug;
    std::uint32_t kind;
    std::int64_t times;
};

enum class Side { Outpatient, Inpatient };

// Qualifying rows of one side (EFg or EFn) of one month, in row order: those of one piece
// of the slice.
class SliceRows {
public:
    SliceRows(const DrugClasses& classes, const std::vector<ScannedRow>& rows) : classes_(classes), rows_(rows) { }
    template <class Fn>
    void forEach(Fn fn) const
    {
        for (const ScannedRow& r : rows_)
            fn(UsageRow{classes_.code(r.drug), &classes_.counts(r.kind), r.value, r.times});
    }

private:
    const DrugClasses& classes_;
    const std::vector<ScannedRow>& rows_;
};

// How many rowids a piece of a slice spans at most.
inline constexpr std::int64_t kPieceRowids = 1 << 16;

// Reads the slices of both sides of each month (yyyymm texts) in the division and under
// the conditions of `inputs`, in pieces, on all cores: from the month's usage copy when
// it has a current one, otherwise from the tables in pieces of their rowid spans. Each
// slice's qualifying rows go to sink(month index, side, rows) piece by piece in row order,
// a piece as soon as those before it have gone: never two pieces of one slice at once,
// but different slices at the same time, from any of the threads. A slice without rows
// gives no call. progress, when given, hears setProgress(pieces, pieces read) from any of
// the threads; an exception it throws ends the scan and comes out of it.
using SliceSink = std::function<void(std::size_t month, Side side, const SliceRows& rows)>;
void scanMonths(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    const std::vector<std::string>& months, const SliceSink& sink, ProgressSink* progress = nullptr,
    std::int64_t pieceRowids = kPieceRowids);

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

// The category sums of both sides of each month (yyyymm texts), read by scanMonths. Each
// month's sums are exactly those of a calculator run of that month: each sum adds its
// rows in row order, whatever the pieces and however many threads read them.
struct MonthSums {
    CategorySums gai, nyu;
};
std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress = nullptr, std::int64_t pieceRowids = kPieceRowids);

// The statements a scan of one month runs, in order (the calculator's hidden memo).
std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode);

} // namespace qorvel::usagecalc::scan
