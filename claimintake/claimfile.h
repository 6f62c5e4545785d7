// Reading one E or F claims file into its table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"
#include "shared/core/progress.h"

namespace qorvel::claimintake {

// The four claims-file steps of an import run.
enum class ClaimStep { EN, FN, EG, FG };

// A claims-file step's statements, which bind the month as :yymm and the division as
// :yymmkbn.
struct ClaimStepInfo {
    const char* deleteSql; // the month slice of the table that the file replaces
    const char* insertSql; // the fixed insert, parameters named after the columns
    int fieldCount;        // fields a line must have: 25 for E, 19 for F
};

const ClaimStepInfo& claimStepInfo(ClaimStep step);

// Reads the file line by line, decodes it, and inserts one row per line: the month, the division
// ("0" or "1"), then the line's first fieldCount tab-rule fields, each bound as text.
// Runs on the caller's transaction and neither commits nor rolls back. Returns the rows
// inserted. Throws text::InputError (unreadable, undecodable, a line with too few fields)
// or db::Error, with the line number in the message.
std::int64_t Ins_ClaimFile(db::Connection& connection, ClaimStep step, const std::string& path, const MonthSlice& slice,
    ProgressSink* progress);

// The step as a run takes it, on the caller's transaction: the table's rows of the month
// and division deleted, then Ins_ClaimFile. Returns the rows inserted.
std::int64_t replaceClaimMonth(db::Connection& connection, ClaimStep step, const std::string& path,
    const MonthSlice& slice, ProgressSink* progress);

} // namespace qorvel::claimintake
