/*
 * Counts or deletes the rows of one month and division in each table of kSliceTables, through one
 * shared loop; the callers differ in the verb and in how they get a table's figure. The figures
 * keep the order of kSliceTables. Deleting also drops the usage copy of that month and division
 * before the single commit.
 */
#include "claimintake/monthslice.h"

#include "shared/core/months.h"
#include "shared/core/usagecopy.h"

namespace qorvel::claimintake {

namespace {

// Runs a statement on the slice of each table; what gives the table's figure.
template <typename Each>
SliceCounts forEachTable(db::Connection& connection, const char* verb, const std::string& yymm, int yymmkbn, Each what)
{
    SliceCounts counts{};
    for (std::size_t t = 0; t < kSliceTables.size(); ++t) {
        // SQL cannot bind a table name, so it is joined into the text; the values are bound.
        db::Statement s(
            connection, std::string(verb) + " from " + kSliceTables[t] + " where yymm = :yymm and yymmkbn = :yymmkbn");
        s.bindText(":yymm", yymm);
        s.bindText(":yymmkbn", divisionText(yymmkbn));
        counts[t] = what(s);
    }
    return counts;
}

} // namespace

SliceCounts countMonthSlice(db::Connection& connection, const std::string& yymm, int yymmkbn)
{
    return forEachTable(connection, "select count(*)", yymm, yymmkbn, [](db::Statement& s) {
        s.step();
        return s.columnInt(0);
    });
}

SliceCounts deleteMonthSlice(db::Connection& connection, const std::string& yymm, int yymmkbn)
{
    db::Transaction transaction(connection);
    const SliceCounts removed = forEachTable(connection, "delete", yymm, yymmkbn, [&](db::Statement& s) {
        s.run();
        // Taken here, before the next table's delete replaces the figure.
        return connection.changes();
    });
    usagecopy::dropCopy(connection, yymm, yymmkbn);
    transaction.commit();
    return removed;
}

} // namespace qorvel::claimintake
