/*
 * Counts or deletes the rows a MonthSlice selects in each table of kSliceTables, returning the
 * figures in that order. The slice binds its own values to each statement, and the same slice
 * names the usage copy dropped along with the rows.
 */
#include "claimintake/slicerows.h"

#include "shared/core/copywriter.h"

namespace qorvel::claimintake {

namespace {

// Runs a statement on the slice of each table; what gives the table's figure.
template <typename Each>
SliceCounts forEachTable(db::Connection& connection, const char* verb, const MonthSlice& slice, Each what)
{
    SliceCounts counts{};
    for (std::size_t t = 0; t < kSliceTables.size(); ++t) {
        db::Statement s(
            connection, std::string(verb) + " from " + kSliceTables[t] + " where yymm = :yymm and yymmkbn = :yymmkbn");
        // Must fill both :yymm and :yymmkbn, the names used in the text above.
        slice.bind(s);
        counts[t] = what(s);
    }
    return counts;
}

} // namespace

SliceCounts countMonthSlice(db::Connection& connection, const MonthSlice& slice)
{
    return forEachTable(connection, "select count(*)", slice, [](db::Statement& s) {
        // count(*) gives one row even for an empty slice, which then counts 0.
        s.step();
        return s.columnInt(0);
    });
}

SliceCounts deleteMonthSlice(db::Connection& connection, const MonthSlice& slice)
{
    db::Transaction transaction(connection);
    const SliceCounts removed = forEachTable(connection, "delete", slice, [&](db::Statement& s) {
        s.run();
        return connection.changes();
    });
    usagecopy::dropCopy(connection, slice);
    transaction.commit();
    return removed;
}

} // namespace qorvel::claimintake
