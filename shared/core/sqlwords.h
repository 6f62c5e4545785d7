// Words of SQL that statements of several programs share, each written once here: what
// "the latest drug list" is.
#pragma once

namespace qorvel::sql {

// The date of the latest drug list, as a scalar subquery. yak keeps one list per import
// date and every reader uses only the newest: the rows whose ymd is this.
inline constexpr const char* kLatestListDate = "(select max(ymd) from yak)";

} // namespace qorvel::sql
