// Words of SQL that statements of several programs share, each written once here: what
// "the latest drug list" is, and how a row finds its act.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qorvel::sql {

// The date of the latest drug list, as a scalar subquery. yak keeps one list per import
// date and every reader uses only the newest: the rows whose ymd is this.
inline constexpr const char* kLatestListDate = "(select max(ymd) from yak)";

// The act key: the columns by which an F row, and a usage row derived from it, finds its
// act's E row: the month, the division, the facility, the patient, the side's two dates,
// the data category and the sequence number.
using ActKey = std::array<const char*, 8>;
inline constexpr ActKey kOutpatientActKey = {
    "yymm", "yymmkbn", "scode", "dscode", "birthday", "gairaiymd", "dkbn", "jno"};
inline constexpr ActKey kInpatientActKey = {"yymm", "yymmkbn", "scode", "dscode", "taiymd", "nyuymd", "dkbn", "jno"};

// "act.yymm = row.yymm and act.yymmkbn = row.yymmkbn and …": the row aliased `act` has
// the act key of the row aliased `row`.
std::string sameActKey(const ActKey& key, std::string_view act, std::string_view row);

} // namespace qorvel::sql
