// The derivation of a month's usage tables, the last step of an import run: EFn from the
// inpatient F rows, EFg from the outpatient ones, each row with its act's date and count.
#pragma once

#include <string>

#include "db.h"

namespace qorvel::claimintake {

// Replaces the usage rows of the month and division (deriveUsageRows), then writes the
// month's usage copy from the new rows. Runs on the caller's transaction. Throws db::Error.
void deriveUsageTables(db::Connection& connection, const std::string& yymm, int yymmkbn);

// Replaces the usage rows of the month and division: deletes the EFn rows and inserts one
// for each pair of an Fn row of the slice and a row of the latest drug list (the yak rows
// of the greatest ymd) with its code; then the same for EFg from Fg. The act's E row (the
// same month, division, facility, patient, two dates, data category and sequence number)
// gives the date performed and, multiplied with the F row's quantity, the count; both are
// NULL when the act has no E row. Runs on the caller's transaction. Throws db::Error.
void deriveUsageRows(db::Connection& connection, const std::string& yymm, int yymmkbn);

} // namespace qorvel::claimintake
