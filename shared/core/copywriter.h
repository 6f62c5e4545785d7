// The usage copy's one writer: a month's copy from its three slices as they are now,
// into the file (the import) or into memory for one run (the calculator, where the file
// has none).
#pragma once

#include <cstdint>

#include "shared/core/copyformat.h"

namespace qorvel::usagecopy {

// Writes the month's copy into the file from its three slices as they are now, replacing
// any copy of the month; adds the copy's tables and triggers to a file made before them.
// Runs inside the caller's transaction.
void writeCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords = kPieceRecords);

// The same copy, built in memory for one run (its names in a temporary table of this
// connection). Writes nothing to the file.
MonthCopy buildCopy(db::Connection& connection, const MonthSlice& slice, std::int64_t pieceRecords = kPieceRecords);

// Drops the month's copy from the file, if there is one. Runs inside the caller's
// transaction.
void dropCopy(db::Connection& connection, const MonthSlice& slice);

} // namespace qorvel::usagecopy
