// The switch candidates of one month: the brand-name drugs that have generics, ranked by
// the quantity used, with how much the generic share would rise if each were replaced by
// a generic. Plain C++; the calculator window and the command line both call
// computeCandidates.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/db.h"
#include "usagecalc/ratio.h"
#include "usagecalc/tiers.h"

namespace qorvel::usagecalc {

// One brand-name drug with generics (ministry flag '2' in the edition in force on the day
// of use) used in the month.
struct Candidate {
    std::string yjcode;   // the drug's code in the latest drug list
    std::string yakcode;  // its drug price code
    std::string name;     // its name in the latest drug list
    double gai = 0;       // outpatient quantity (coefficient applied, visit join counted)
    double nyu = 0;       // inpatient quantity (coefficient applied, exclusion applied)
    double total = 0;     // gai + nyu
    std::string rise;     // the rise of the generic share in points, e.g. "+1.2"
    double riseValue = 0; // the same as a number: total / T2 * 100
    // The generic share once this drug and every one above it are switched: (T3 + their
    // totals) / T2, shown like the percentages ("" when it cannot be shown).
    std::string shareAfter;
    // The tier this row is the first to reach (1 to 3), when the month misses it.
    std::optional<int> reachesTier;

    bool operator==(const Candidate&) const = default;
};

// The candidates of inputs.yymm and inputs.yymmkbn, by total descending, ties by yjcode;
// the first `limit` of them, all when limit is 0. std::nullopt when the run is refused
// (an empty condition text). A database error is thrown as db::Error.
//
// The rise: the generic share is T3 / T2. Both the brand-name drugs with generics and the
// generics are in T2, so replacing a drug's quantity q by a generic leaves T2 unchanged
// and adds q to T3: the share becomes (T3 + q) / T2, a rise of q / T2 * 100 points. It is
// shown like the percentages (one decimal, rounded half to even, no trailing zero) with a
// leading "+" and no "%", since it is a difference of percentages: "+1.2", "+0.5", "+12"
// ("-0.3" for a drug whose quantities add up below zero). T2 is the calculator's total
// of category 2 (each side rounded); when it is 0, or the share cannot be shown (infinity
// over infinity), the rise is "" and riseValue 0.
// Quantities follow the engine's arithmetic: a row whose product is NULL (infinity times a
// coefficient of 0) adds nothing, and a sum or total that would be NaN (infinity minus
// infinity) is NULL, shown as 0; the drug is listed all the same.
// The quantities gai, nyu and total are not rounded. The share after switching runs down
// the whole ranking (before `limit` cuts it), compared exactly with the next tier's
// threshold as tierStanding does.
std::optional<std::vector<Candidate>> computeCandidates(db::Connection& connection, const RatioInputs& inputs,
    std::string_view decimalSeparator = ".", std::size_t limit = 0);

// The rises, the shares after switching and the tier each row is the first to reach, of a
// list ranked as computeCandidates ranks it, measured down from its top against the month's
// five totals (computeCandidates measures with the month's own; a closed month's page with
// the totals kept at its closing).
void measureCandidates(std::vector<Candidate>& list, const double (&totals)[5], const TierThresholds& thresholds,
    std::string_view decimalSeparator = ".");

} // namespace qorvel::usagecalc
