// The one reader of a month's rows, shared by the calculator, the trend, the switch
// candidates and the check. The drug classes of the latest drug list and the master's
// settings are read into memory once; each month is then read from its usage copy (the
// file's, or one built in memory for the run when the file has none or a damaged one),
// piece by piece on all cores, each thread on a connection of its own, and every
// qualifying usage row goes to the sums of its piece with its multiplicity per category,
// exactly as the reference statement's joins multiply it. The sums are exact, so the
// pieces' sums merge into the month's in any order with the same totals.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usagecalc/conditions.h"
#include "usagecalc/exactsum.h"
#include "shared/core/db.h"
#include "shared/core/progress.h"
#include "shared/core/texttable.h"
#include "shared/core/copyreader.h"
#include "shared/core/copywriter.h"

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
    // In two steps: the drug of a code (nothing when the latest list lacks it), then its
    // classes in an edition.
    const std::uint32_t* drugIndex(std::string_view rdcode) const { return drugs_.find(rdcode); }
    DrugOfRow drugOf(std::uint32_t drug, std::size_t edition) const;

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
// counts()[c] matching list pairs; times is the number of matching act rows of its visit
// for an outpatient row, 1 for an inpatient row.
struct UsageRow {
    const DrugClasses* classes;
    std::uint32_t drug;
    std::uint32_t kind; // the index of its Counts
    double value;       // shiyouryou * ifnull(keisu, 1)
    std::int64_t times;
    std::uint32_t group; // its act group's number in its side's list (ScannedMonth::groups)

    std::string_view rdcode() const { return classes->code(drug); }
    const Counts& counts() const { return classes->counts(kind); }
};

enum class Side { Outpatient = 0, Inpatient = 1 };

// What a scan adds up for one side of one month: each piece's rows go to sums of their
// own, which are then merged into the slice's (in no fixed order: the sums must not
// depend on it).
class SliceSums {
public:
    virtual ~SliceSums() = default;
    virtual void add(const UsageRow& row) = 0;
    virtual void merge(const SliceSums& other) = 0;
};
using SumsFactory = std::function<std::unique_ptr<SliceSums>()>;

// What a scan gives for one month: the sums of its two sides, in the order of Side, each
// side's act groups (usagecopy::packGroup) by the number its rows carry, and what its rows
// were as they were read (usagecopy::copyDigests).
struct ScannedMonth {
    std::unique_ptr<SliceSums> side[2];
    std::vector<std::string> groups[2];
    usagecopy::PartDigests digests{};
};

// Reads both sides of each month (yyyymm texts) in the division and under the conditions
// of `inputs`, from each month's usage copy: the file's when it has a whole one, otherwise
// one built in memory by the copy's writer (pieceRecords records a piece). The pieces are
// read side by side on all cores; a piece of the file's copy that turns out damaged makes
// the month read again from a copy built in memory. progress, when given, hears
// setProgress(pieces, pieces read) from any of the threads; an exception it throws ends the
// scan and comes out of it.
std::vector<ScannedMonth> scanMonths(db::Connection& connection, const DrugClasses& classes, const RatioInputs& inputs,
    const std::vector<std::string>& months, const SumsFactory& makeSums, ProgressSink* progress = nullptr,
    std::int64_t pieceRecords = usagecopy::kPieceRecords);

// The engine's arithmetic on reals gives NULL where a double would be NaN (infinity minus
// infinity, infinity times 0); read as a number, NULL is 0.
inline double engineValue(double v)
{
    return std::isnan(v) ? 0.0 : v;
}

// round(x) with no digits: halves away from zero, as the engine does it; a value too
// large to have a fraction, an infinity among them, stays as it is.
double engineRound(double r);

// The five category sums of one side. A row is summed once, under its kind (the Counts of
// its drug in its edition: a few per month); a category's sum is then each kind's sum
// taken its Counts' number of times, exactly.
class CategorySums {
public:
    void add(const UsageRow& row)
    {
        if (row.kind >= byKind_.size())
            byKind_.resize(row.kind + 1);
        Kind& kind = byKind_[row.kind];
        if (!kind.seen) {
            kind.counts = row.counts();
            kind.seen = true;
        }
        kind.sum.add(row.value, row.times);
    }
    void merge(const CategorySums& other);
    // The sum of category c (0 to 4).
    ExactSum category(int c) const;

private:
    struct Kind {
        ExactSum sum;
        Counts counts{};
        bool seen = false;
    };
    std::vector<Kind> byKind_;
};

// The category sums of both sides of each month (yyyymm texts), read by scanMonths.
struct MonthSums {
    CategorySums gai, nyu;
    usagecopy::PartDigests digests{};
};
std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, ProgressSink* progress = nullptr,
    std::int64_t pieceRecords = usagecopy::kPieceRecords);

// The statements a scan of one month runs, in order (the calculator's hidden memo).
std::vector<std::string> singleMonthStatements(Match gaiMode, Match nyuMode);

} // namespace qorvel::usagecalc::scan
