#include "claimintake/derivation.h"

#include <algorithm>

#include "shared/core/monthslice.h"
#include "shared/core/sqlwords.h"
#include "shared/core/copywriter.h"

namespace qorvel::claimintake {

namespace {

// Each usage row is one pair of an F row of the month and a row of the latest drug list
// with the same code; the act's E row gives the date and, multiplied with the F row's
// quantity, the count.
//
// The shape is chosen for its cost, the rows are those of one scalar lookup of the E row
// per value:
// - the latest list's date is taken once, as the first table of the join: compared with
//   a subquery, the engine looked it up again for every F row; without a list (no date)
//   the month's F rows are not read at all;
// - the act's E row is found once per F row: its rowid is the first entry of the act index
//   that holds the act key, which is the entry a lookup of the date or of the count alone
//   finds first (the index holds both, after the key), and the row is then read by its
//   rowid. Without an E row both values are NULL, as the lookups give.
// The join order is fixed: the month's F rows in their order, then the list's rows of
// their code, so the usage rows come in the order of the F rows.
const char* const kDeleteEFn = "delete from EFn where yymm = :yymm and yymmkbn = :yymmkbn";
const char* const kDeleteEFg = "delete from EFg where yymm = :yymm and yymmkbn = :yymmkbn";

const std::string kInsertEFn =
    std::string("INSERT INTO EFn\n"
                "select fn.yymm, fn.yymmkbn, fn.scode, fn.dscode, fn.taiymd, fn.nyuymd, fn.dkbn, fn.jno, fn.kmno,\n"
                "       fn.tencode, fn.rdcode, fn.meisyou, en.jisymd, fn.shiyouryou * en.kaisu\n"
                "from (select ")
    + sql::kLatestListDate
    + " as ymd) as latest\n"
      "     cross join fn\n"
      "     cross join yak\n"
      "     left join en on en.rowid =\n"
      "       (select act.rowid from en as act where "
    + sql::sameActKey(sql::kInpatientActKey, "act", "fn")
    + ")\n"
      "where latest.ymd is not null\n"
      "and fn.yymm = :yymm and fn.yymmkbn = :yymmkbn\n"
      "and yak.ymd = latest.ymd\n"
      "and fn.rdcode = yak.yjcode";

const std::string kInsertEFg =
    std::string("INSERT INTO EFg\n"
                "select fg.yymm, fg.yymmkbn, fg.scode, fg.dscode, fg.birthday, fg.gairaiymd, fg.dkbn, fg.jno,\n"
                "       fg.tencode, fg.rdcode, fg.meisyou, eg.jisymd, fg.shiyouryou * eg.kaisu\n"
                "from (select ")
    + sql::kLatestListDate
    + " as ymd) as latest\n"
      "     cross join fg\n"
      "     cross join yak\n"
      "     left join eg on eg.rowid =\n"
      "       (select act.rowid from eg as act where "
    + sql::sameActKey(sql::kOutpatientActKey, "act", "fg")
    + ")\n"
      "where latest.ymd is not null\n"
      "and fg.yymm = :yymm and fg.yymmkbn = :yymmkbn\n"
      "and yak.ymd = latest.ymd\n"
      "and fg.rdcode = yak.yjcode";

// Runs one statement of the month; the rows it changed.
std::int64_t runForMonth(db::Connection& connection, std::string_view sql, const MonthSlice& slice)
{
    db::Statement statement(connection, sql);
    slice.bind(statement);
    statement.run();
    return connection.changes();
}

// The engine's steps a derivation takes for each F row of the month, about: the two
// inserts' join and lookups with the rows they write, the deletion of the rows they
// replace, the usage copy read and written. Measured on generated months of 2,000 to
// 40,000 F rows: 92 to 130, more where the list holds more of the month's codes.
constexpr std::int64_t kStepsPerFRow = 110;

const char* const kCountFRows = "select (select count(*) from Fn where yymm = :yymm and yymmkbn = :yymmkbn)\n"
                                "     + (select count(*) from Fg where yymm = :yymm and yymmkbn = :yymmkbn)";

// The bar of a derivation, from the engine's steps against the estimate; the connection's
// step count for the object's life.
class DerivationBar {
public:
    DerivationBar(db::Connection& connection, ProgressSink* sink, const MonthSlice& slice)
        : connection_(connection), sink_(sink)
    {
        if (!sink_)
            return;
        db::Statement count(connection_, kCountFRows);
        slice.bind(count);
        const std::int64_t fRows = count.step() ? count.columnInt(0) : 0;
        if (fRows == 0) {
            sink_ = nullptr; // nothing to derive: the bar stays as it is
            return;
        }
        const std::int64_t estimate = fRows * kStepsPerFRow;
        sink_->setProgress(kDerivationBar, 0);
        connection_.setStepCount([this, estimate](std::int64_t steps) {
            // Short of full until the work is done.
            const std::int64_t position = std::min(kDerivationBar - 1, steps * kDerivationBar / estimate);
            if (position != shown_) {
                shown_ = position;
                sink_->setProgress(kDerivationBar, position);
            }
        });
    }
    ~DerivationBar()
    {
        if (sink_)
            connection_.setStepCount({});
    }
    DerivationBar(const DerivationBar&) = delete;
    DerivationBar& operator=(const DerivationBar&) = delete;

    void done()
    {
        if (sink_)
            sink_->setProgress(kDerivationBar, kDerivationBar);
    }

private:
    db::Connection& connection_;
    ProgressSink* sink_;
    std::int64_t shown_ = 0;
};

} // namespace

UsageRows deriveUsageRows(db::Connection& connection, const MonthSlice& slice)
{
    UsageRows rows;
    runForMonth(connection, kDeleteEFn, slice);
    rows.inpatient = runForMonth(connection, kInsertEFn, slice);
    runForMonth(connection, kDeleteEFg, slice);
    rows.outpatient = runForMonth(connection, kInsertEFg, slice);
    return rows;
}

UsageRows deriveUsageTables(db::Connection& connection, const MonthSlice& slice, ProgressSink* progress)
{
    DerivationBar bar(connection, progress, slice);
    // The month's copy is written here, in the same transaction: the file's triggers,
    // which would drop it on every row written, are off meanwhile.
    const db::TriggersOff triggersOff(connection);
    const UsageRows rows = deriveUsageRows(connection, slice);
    usagecopy::writeCopy(connection, slice);
    bar.done();
    return rows;
}

} // namespace qorvel::claimintake
