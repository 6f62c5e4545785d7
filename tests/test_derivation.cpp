// The derivation against the statements it replaced: the same usage rows, in the same
// order, with the same types, on a generated month and the cases a month can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "claimintake/claimfile.h"
#include "claimintake/derivation.h"
#include "claimintake/druglists.h"
#include "shared/core/months.h"
#include "tests/testutil.h"

using namespace qorvel;
using namespace qorvel::claimintake;
using qorvel::testing::query;
using qorvel::testing::Rows;
using qorvel::testing::TempDir;

namespace {

// The derivation's two inserts as they stood before they were reshaped for their cost:
// each value of the act's E row by a lookup of its own, the latest list's date by a
// subquery in the join.
const char* const kReferenceEFn =
    "INSERT INTO EFn\n"
    "select fn.yymm, fn.yymmkbn, fn.scode, fn.dscode, fn.taiymd, fn.nyuymd, fn.dkbn, fn.jno, fn.kmno,\n"
    "       fn.tencode, fn.rdcode, fn.meisyou,\n"
    "       (select en.jisymd from en\n"
    "        where en.yymm = fn.yymm and en.yymmkbn = fn.yymmkbn and en.scode = fn.scode and en.dscode = fn.dscode\n"
    "          and en.taiymd = fn.taiymd and en.nyuymd = fn.nyuymd and en.dkbn = fn.dkbn and en.jno = fn.jno),\n"
    "       fn.shiyouryou *\n"
    "       (select en.kaisu from en\n"
    "        where en.yymm = fn.yymm and en.yymmkbn = fn.yymmkbn and en.scode = fn.scode and en.dscode = fn.dscode\n"
    "          and en.taiymd = fn.taiymd and en.nyuymd = fn.nyuymd and en.dkbn = fn.dkbn and en.jno = fn.jno)\n"
    "from fn, yak\n"
    "where fn.yymm = :yymm and fn.yymmkbn = :yymmkbn\n"
    "and yak.ymd = (select max(ymd) from yak)\n"
    "and fn.rdcode = yak.yjcode";

const char* const kReferenceEFg =
    "INSERT INTO EFg\n"
    "select fg.yymm, fg.yymmkbn, fg.scode, fg.dscode, fg.birthday, fg.gairaiymd, fg.dkbn, fg.jno,\n"
    "       fg.tencode, fg.rdcode, fg.meisyou,\n"
    "       (select eg.jisymd from eg\n"
    "        where eg.yymm = fg.yymm and eg.yymmkbn = fg.yymmkbn and eg.scode = fg.scode and eg.dscode = fg.dscode\n"
    "          and eg.birthday = fg.birthday and eg.gairaiymd = fg.gairaiymd and eg.dkbn = fg.dkbn and eg.jno = "
    "fg.jno),\n"
    "       fg.shiyouryou *\n"
    "       (select eg.kaisu from eg\n"
    "        where eg.yymm = fg.yymm and eg.yymmkbn = fg.yymmkbn and eg.scode = fg.scode and eg.dscode = fg.dscode\n"
    "          and eg.birthday = fg.birthday and eg.gairaiymd = fg.gairaiymd and eg.dkbn = fg.dkbn and eg.jno = "
    "fg.jno)\n"
    "from fg, yak\n"
    "where fg.yymm = :yymm and fg.yymmkbn = :yymmkbn\n"
    "and yak.ymd = (select max(ymd) from yak)\n"
    "and fg.rdcode = yak.yjcode";

void referenceDerivation(db::Connection& connection, const std::string& yymm, int yymmkbn)
{
    for (const char* sql : {"delete from EFn where yymm = :yymm and yymmkbn = :yymmkbn", kReferenceEFn,
             "delete from EFg where yymm = :yymm and yymmkbn = :yymmkbn", kReferenceEFg}) {
        db::Statement statement(connection, sql);
        statement.bindText(":yymm", yymm);
        statement.bindText(":yymmkbn", divisionText(yymmkbn));
        statement.run();
    }
}

// Every usage row in the order stored, with the type of its count; the database as it was.
Rows usageRows(db::Connection& connection, const std::function<void()>& derive)
{
    db::Transaction transaction(connection);
    derive();
    Rows rows = query(connection, "select 'EFn', *, typeof(shiyouryou) from EFn order by rowid");
    const Rows outpatient = query(connection, "select 'EFg', *, typeof(shiyouryou) from EFg order by rowid");
    rows.insert(rows.end(), outpatient.begin(), outpatient.end());
    transaction.rollback();
    return rows;
}

// The generated month's four claims files into their tables, under a division.
void loadClaimsFiles(db::Connection& connection, const qorvel::testing::GeneratedMonth& month, int division)
{
    const ClaimStep steps[] = {ClaimStep::EN, ClaimStep::FN, ClaimStep::EG, ClaimStep::FG};
    for (int i = 0; i < 4; ++i)
        replaceClaimMonth(connection, steps[i], month.paths[i], {month.month, division}, nullptr);
}

} // namespace

TEST(Derivation, GivesTheRowsOfTheStatementsItReplacedInTheirOrder)
{
    TempDir dir;
    db::Connection connection{qorvel::testing::makeDatabase(dir)};
    const auto month = qorvel::testing::writeGeneratedMonth(dir.file("month"), 7, 3000, 300);
    {
        db::Transaction transaction(connection);
        for (int division = 0; division < 2; ++division)
            loadClaimsFiles(connection, month, division);
        // An older list with codes the latest lacks; the latest with one code twice.
        Ins_Y(connection, month.paths[5], "20240301", nullptr);
        connection.exec("update yak set yjcode = 'OLD' || yjcode where rowid % 3 = 0");
        Ins_Y(connection, month.paths[5], "20240501", nullptr);
        connection.exec("insert into yak select ymd, yjcode, name, yakcode from yak where ymd = '20240501' limit 1");
        transaction.commit();
    }
    // What a month can hold besides: acts with several E rows, the first of the act index
    // stored after the others; an E row with a NULL date; F rows without their act, with
    // quantities or counts that are no numbers; a drug of the month's other division only.
    for (const char* e : {"En", "Eg"}) {
        const std::string table = e;
        const std::string act = table == "En" ? "taiymd, nyuymd" : "birthday, gairaiymd";
        connection.exec("insert into " + table + " (yymm, yymmkbn, scode, dscode, " + act
                        + ", dkbn, jno, jisymd, kaisu) select yymm, yymmkbn, scode, dscode, " + act
                        + ", dkbn, jno, '20240399', '9' from " + table + " where rowid % 7 = 0;" + "insert into "
                        + table + " (yymm, yymmkbn, scode, dscode, " + act
                        + ", dkbn, jno, jisymd, kaisu) select yymm, yymmkbn, scode, dscode, " + act
                        + ", dkbn, jno, jisymd, 'x' || kaisu from " + table + " where rowid % 11 = 0;" + "update "
                        + table + " set jisymd = NULL where rowid % 13 = 0;" + "update " + table
                        + " set kaisu = '' where rowid % 17 = 0;");
    }
    for (const char* f : {"Fn", "Fg"}) {
        const std::string table = f;
        connection.exec("update " + table + " set jno = 'none' where rowid % 19 = 0;" + "update " + table
                        + " set shiyouryou = 'n/a' where rowid % 23 = 0;" + "update " + table
                        + " set rdcode = 'ONLY1' where rowid % 29 = 0 and yymmkbn = '1';");
    }
    connection.exec("insert into yak values ('20240501', 'ONLY1', 'drug', 'P')");

    for (int division = 0; division < 2; ++division) {
        SCOPED_TRACE("division " + std::to_string(division));
        const Rows expected = usageRows(connection, [&] { referenceDerivation(connection, month.month, division); });
        const Rows derived = usageRows(connection, [&] { deriveUsageTables(connection, {month.month, division}); });
        ASSERT_GT(expected.size(), 3000u);
        EXPECT_TRUE(derived == expected) << derived.size() << " rows derived, " << expected.size() << " expected";
    }
}

// The bar moves while a month is derived: from 0 through positions between, never back,
// to full at the end. The work is the engine's steps, the same for the same rows, so what
// the bar shows is too. A month without F rows leaves the bar alone.
TEST(Derivation, MovesTheBarFromZeroToFullWhileItRuns)
{
    struct RecordingSink : ProgressSink {
        std::vector<std::int64_t> positions;
        void setProgress(std::int64_t maximum, std::int64_t position) override
        {
            EXPECT_EQ(maximum, kDerivationBar);
            positions.push_back(position);
        }
        void processPendingInput() override { }
    };
    TempDir dir;
    db::Connection connection{qorvel::testing::makeDatabase(dir)};
    const auto month = qorvel::testing::writeGeneratedMonth(dir.file("month"), 5, 3000, 300);
    db::Transaction transaction(connection);
    loadClaimsFiles(connection, month, 0);
    Ins_Y(connection, month.paths[5], "20240501", nullptr);

    RecordingSink sink;
    const UsageRows rows = deriveUsageTables(connection, {month.month, 0}, &sink);
    ASSERT_GT(rows.inpatient + rows.outpatient, 3000);
    ASSERT_GE(sink.positions.size(), 4u) << "the start, two positions between, the end";
    EXPECT_EQ(sink.positions.front(), 0);
    EXPECT_EQ(sink.positions.back(), kDerivationBar);
    EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end()));
    // The estimate is near the work: the bar has gone most of its way before the end.
    EXPECT_GE(sink.positions[sink.positions.size() - 2], kDerivationBar / 2);

    RecordingSink empty;
    deriveUsageTables(connection, {"209901", 0}, &empty);
    EXPECT_TRUE(empty.positions.empty());
}
