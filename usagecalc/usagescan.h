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
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db.h"
#include "months.h"
#include "ratio.h"

namespace qorvel::usagecalc::scan {

// A fast hash of a short text (codes, dates, keys of a few fields).
inline std::uint64_t textHash(std::string_view s)
{
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// A table from short texts to values for the per-row lookups of a scan: open addressing
// over slots of eight bytes, the keys in one arena and the values beside them, so that
// the table stays small enough for the processor's caches and neither filling nor
// probing allocates per entry.
template <class V>
class TextTable {
public:
    TextTable() : slots_(64), offsets_{0} { }

    V* find(std::string_view key) { return const_cast<V*>(std::as_const(*this).find(key)); }
    const V* find(std::string_view key) const
    {
        const std::uint64_t hash = textHash(key);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot& slot = slots_[i];
            if (slot.entry == 0)
                return nullptr;
            if (slot.tag == tag && keyOf(slot.entry - 1) == key)
                return &values_[slot.entry - 1];
        }
    }

    // The value of key, added as `value` when missing; true when added.
    std::pair<V*, bool> insert(std::string_view key, V value)
    {
        if ((values_.size() + 1) * 2 > slots_.size())
            grow();
        const std::uint64_t hash = textHash(key);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t i = hash & mask();
        for (; slots_[i].entry != 0; i = (i + 1) & mask())
            if (slots_[i].tag == tag && keyOf(slots_[i].entry - 1) == key)
                return {&values_[slots_[i].entry - 1], false};
        arena_.append(key);
        offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
        values_.push_back(std::move(value));
        slots_[i] = {tag, static_cast<std::uint32_t>(values_.size())};
        return {&values_.back(), true};
    }

    std::size_t size() const { return values_.size(); }

    // fn(key, value) for every entry, in the order they were added.
    template <class Fn>
    void forEach(Fn fn) const
    {
        for (std::size_t e = 0; e < values_.size(); ++e)
            fn(keyOf(static_cast<std::uint32_t>(e)), values_[e]);
    }

private:
    struct Slot {
        std::uint32_t tag = 0;   // the high half of the key's hash
        std::uint32_t entry = 0; // 1 + the entry's index; 0 when free
    };

    std::size_t mask() const { return slots_.size() - 1; }
    std::string_view keyOf(std::uint32_t e) const
    {
        return {arena_.data() + offsets_[e], static_cast<std::size_t>(offsets_[e + 1] - offsets_[e])};
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.entry == 0)
                continue;
            std::size_t i = textHash(keyOf(slot.entry - 1)) & mask();
            while (slots_[i].entry != 0)
                i = (i + 1) & mask();
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> offsets_; // key e is arena_[offsets_[e], offsets_[e + 1])
    std::string arena_;
    std::vector<V> values_;
};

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

// Runs task(connection, i) for every i below count, side by side: on `connection` and on
// as many more connections to the same file as there are further cores, each connection
// in its own thread. Tasks are taken in index order, so the biggest should come first.
// A task writes only to what is its own. When a task throws, the tasks not yet begun are
// dropped and the first exception is rethrown once every thread has stopped. progress, when
// given, hears how many tasks have ended after each one, from the thread that ran it; an
// exception it throws ends the run as a task's would.
using Task = std::function<void(db::Connection& connection, std::size_t index)>;
using Progress = std::function<void(std::size_t done, std::size_t count)>;
void runSideBySide(db::Connection& connection, std::size_t count, const Task& task, const Progress& progress = {});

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

// The five result rows: each side rounded, then added.
std::vector<RatioRow> totalRows(const CategorySums& gai, const CategorySums& nyu);

// The category sums of both sides of each month (yyyymm texts), the slices read side by
// side. Each month's sums are exactly those of a calculator run of that month.
struct MonthSums {
    CategorySums gai, nyu;
};
std::vector<MonthSums> monthSums(db::Connection& connection, const RatioInputs& inputs,
    const std::vector<std::string>& months, const Progress& progress = {});

// The statements a scan of one month runs, in order (the calculator's hidden memo).
std::vector<std::string> singleMonthStatements(OutpatientMode gaiMode, InpatientMode nyuMode);

} // namespace qorvel::usagecalc::scan
