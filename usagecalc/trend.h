// The twelve-month trend of the generic usage ratio: for each of the last twelve months
// that have usage rows, the five category totals and the three percentages of that month,
// and the same for that month together with the two calendar months before it. Plain
// C++; the calculator window and the command line both call computeTrend.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "shared/core/progress.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/ratio.h"

namespace qorvel::usagecalc {

// How many months a trend holds at most.
inline constexpr std::size_t kTrendMonths = 12;

// One month of the trend.
struct TrendMonth {
    std::string yymm;   // "yyyymm"
    double t[5] = {};   // the goukei of the five categories, as computeRatio gives them
    Percentages labels; // the three percentages of t
    // The totals t of this month and of the two calendar months before it, summed per
    // category (a month without data adds nothing; the months before may lie before the
    // first month shown), and the three percentages of those sums: the share of the
    // summed quantities, not the mean of three monthly shares.
    double t3m[5] = {};
    Percentages labels3m;
    // Closed under the trend's conditions: t are the totals kept when it was closed, and the
    // three-month sums of this month and the two after it add those.
    bool closed = false;
    bool closedUnsealed = false; // closed, before seals were kept (ClosedMonth::seal)
    // Closed, but what was kept of it is damaged: t are today's totals.
    bool closedDamaged = false;
    // The month's sides whose rows cannot give a figure (incompleteSides): its totals are
    // not the month's.
    std::vector<IncompleteSide> incomplete;

    bool operator==(const TrendMonth&) const = default;
};

// The trend for inputs.yymm and inputs.yymmkbn: the last twelve months up to and
// including inputs.yymm that have usage rows (EFg or EFn) in that division, oldest first,
// with the conditions, coefficients and exclusions of the inputs. Months without data
// between them are left out, and the months shown may span more than a year. The chosen
// month, when it has data, is the last one and its totals equal computeRatio's. The
// months' tables are read once, in pieces on all cores. Empty when inputs.yymm is no month
// ("yyyymm", mm 01 to 12). A month closed under the same conditions counts with the totals
// kept when it was closed. std::nullopt when the run is refused (an empty condition text,
// as computeRatio refuses). A database error is thrown as db::Error.
// progress, when given, hears setProgress(pieces, pieces read) as the pieces of the month
// slices are read, from any of the threads that read them; an exception it throws ends
// the run and comes out of it.
std::optional<std::vector<TrendMonth>> computeTrend(db::Connection& connection, const RatioInputs& inputs,
    std::string_view decimalSeparator = ".", ProgressSink* progress = nullptr);

} // namespace qorvel::usagecalc
