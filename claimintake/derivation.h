// The derivation of a month's usage tables, the last step of an import run: EFn from the
// inpatient F rows, EFg from the outpatient ones, each row with its act's date and count.
#pragma once

#include <cstdint>
#include <string>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"
#include "shared/core/progress.h"

namespace qorvel::claimintake {

// The usage rows a derivation wrote.
struct UsageRows {
    std::int64_t inpatient = 0;  // EFn
    std::int64_t outpatient = 0; // EFg
};

// Replaces the usage rows of the month and division (deriveUsageRows), then writes the
// month's usage copy from the new rows. Runs on the caller's transaction. Throws db::Error.
// A month with F rows moves progress's bar from 0 to full (its maximum kDerivationBar)
// while the statements run; the total is estimated from the month's F rows, so the bar
// waits just short of full should the work take longer.
UsageRows deriveUsageTables(db::Connection& connection, const MonthSlice& slice, ProgressSink* progress = nullptr);
inline constexpr std::int64_t kDerivationBar = 1000;

// Replaces the usage rows of the month and division: deletes the EFn rows and inserts one
// for each pair of an Fn row of the slice and a row of the latest drug list (the yak rows
// of the greatest ymd) with its code; then the same for EFg from Fg. The act's E row (the
// same month, division, facility, patient, two dates, data category and sequence number)
// gives the date performed and, multiplied with the F row's quantity, the count; both are
// NULL when the act has no E row. Runs on the caller's transaction. Throws db::Error.
UsageRows deriveUsageRows(db::Connection& connection, const MonthSlice& slice);

} // namespace qorvel::claimintake
