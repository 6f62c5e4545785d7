// The generic-use incentive tiers: which tier a month's totals reach, and how much of the
// brand-name drugs with generics would have to switch to generics to reach the next one.
// The thresholds change with each revision of the fees, so they are settings kept in the
// database file. Plain C++.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "shared/core/db.h"

namespace qorvel::usagecalc {

// A threshold in tenths of a percent: 900 is 90 %, 855 is 85.5 %.
using Permille = int;

struct TierThresholds {
    // 後発医薬品割合 at least this for tiers 1, 2 and 3 (each tier higher than the next).
    std::array<Permille, 3> share{900, 850, 750};
    // カットオフ値 at least this for any tier.
    Permille cutoff = 500;

    bool operator==(const TierThresholds&) const = default;
};

// Whether the thresholds can stand: each between 0 and 100 %, tier 1's above tier 2's
// above tier 3's. The cause in Japanese when they cannot, empty when they can.
std::string thresholdsProblem(const TierThresholds& thresholds);

// A percentage as typed ("90", "85.5", "75%", full-width digits not included) in tenths of
// a percent, or none when it is no percentage of at most one decimal from 0 to 100.
std::optional<Permille> parsePermille(std::string_view text);
// The same back as text: "90", "85.5".
std::string permilleText(Permille value);

// A tier's name as every result shows it: "加算2".
std::string tierName(int tier);

// The thresholds kept in the file; today's values where none were kept (or a kept value
// cannot be read).
TierThresholds readTierThresholds(db::Connection& connection);
// Keeps them in the file, in one transaction.
void writeTierThresholds(db::Connection& connection, const TierThresholds& thresholds);

// Where a month stands. The generic share is T3 / T2 and the cut-off value T2 / T1 (the
// calculator's totals of categories 1 to 3). Both are compared exactly (T × threshold in
// whole numbers, never a rounded quotient), so a share of 89.99 % shown as "90%" does not
// reach 90 %.
struct TierStanding {
    std::optional<int> tier;     // 1 to 3, none when missed
    bool cutoffMet = false;      // whether the cut-off value reaches its threshold
    std::optional<int> nextTier; // the tier above, none at tier 1 or when it cannot be reached by switching
    // The smallest whole quantity of brand-name drugs with generics that, switched to
    // generics, reaches nextTier: switching q moves q from T2's brand-name part to T3 and
    // leaves T2 and T1 as they are, so the share becomes (T3 + q) / T2. None when there is
    // no next tier, or the totals are beyond what is counted exactly (2^53).
    std::optional<double> toNextTier;
};

TierStanding tierStanding(const double (&totals)[5], const TierThresholds& thresholds);

// Whether a share part / whole reaches a threshold, exactly; a share that cannot be shown
// (an infinite or NULL total, a whole of 0) reaches none.
bool reaches(double part, double whole, Permille threshold);

} // namespace qorvel::usagecalc
