// Removing a month slice that was imported by mistake: the rows of one month and division
// from the six month tables (the claims tables and the usage tables), in one transaction.
// The drug lists and the master settings stay. Plain C++; the command line asks first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"
#include "shared/core/monthtables.h"

namespace qorvel::claimintake {

// The month tables, in the order of the counts below.
inline constexpr const std::array<const char*, 6>& kSliceTables = kMonthTables;

using SliceCounts = std::array<std::int64_t, 6>;

// The rows the slice holds, per table.
SliceCounts countMonthSlice(db::Connection& connection, const MonthSlice& slice);

// Deletes the slice and returns the rows removed per table. Every table or none: on any
// failure (a lock, a full disk) nothing is removed and the engine's error is thrown as
// db::Error.
SliceCounts deleteMonthSlice(db::Connection& connection, const MonthSlice& slice);

} // namespace qorvel::claimintake
