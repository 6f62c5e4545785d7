// The usage copy on months imported by the real program: written by the import, read by
// the calculator with the same figures as the reference statement, dropped with the Fg
// rows it copies and with a removed month, dropped by the file's triggers whatever another
// client changes in its slices, never trusted again after a write that bypassed them, read
// again from memory when damaged, and written again by the next import when it is missing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "claimintake/claimfile.h"
#include "usagecalc/monthcheck.h"
#include "usagecalc/ratio.h"
#include "tests/testutil.h"
#include "usagecalc/trend.h"
#include "shared/core/copyreader.h"
#include "shared/core/copywriter.h"
#include "tests/usagedb.h"

using namespace qorvel;
using namespace qorvel::usagecalc;
using qorvel::testing::TempDir;

namespace {

// The conditions of each kind the figures are compared under.
std::vector<RatioInputs> conditionsOf(const std::string& yymm)
{
    return {
        {yymm, 0, Match::Prefix, "処方料", Match::Prefix, "持◆"},
        {yymm, 0, Match::Contains, "料", Match::Contains, "錠"},
        {yymm, 0, Match::Code, "120000710", Match::Code, "620000001"},
    };
}

class UsageCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = qorvel::testing::makeDatabase(dir_);
        month_ = qorvel::testing::writeGeneratedMonth(dir_.file("month"), 11, 1500, 120);
        import({});
    }

    void import(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = month_.commandArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        const auto run = qorvel::testing::runProgram(CLAIMINTAKE_PATH, args, dir_.path().string());
        ASSERT_EQ(run.rc, 0) << run.err;
    }

    bool hasCurrentCopy(int division = 0)
    {
        db::Connection connection(path_);
        return usagecopy::findCopy(connection, {month_.month, division}).has_value();
    }

    // The figures of the month, of the month in the trend and the check's counted quantity
    // equal the reference statement's (with exact sums) under every kind of condition.
    void expectReferenceFigures()
    {
        db::Connection connection(path_);
        for (const RatioInputs& in : conditionsOf(month_.month)) {
            SCOPED_TRACE("modes " + std::to_string(int(in.gaiMode)));
            const std::vector<RatioRow> expected = runLiteral(connection, in);
            EXPECT_EQ(runFast(connection, in), expected);
            const std::vector<TrendMonth> trend = computeTrend(connection, in).value();
            ASSERT_FALSE(trend.empty());
            EXPECT_EQ(trend.back().yymm, month_.month);
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(trend.back().t[c], expected[c].goukei) << "trend, row " << c + 1;
            const MonthCheck check = checkMonth(connection, in).value();
            EXPECT_EQ(check.line(Reason::Counted).gai.quantity, expected[0].gai);
            EXPECT_EQ(check.line(Reason::Counted).nyu.quantity, expected[0].nyu);
        }
    }

    // A change made by another client: a plain connection, the engine's settings as they
    // come (triggers on).
    void writeAsAnotherClient(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const int changes = sqlite3_total_changes(db);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << (error ? error : "");
        ASSERT_GT(changes, 0) << sql;
    }

    std::vector<RatioRow> fastFigures()
    {
        db::Connection connection(path_);
        return runFast(connection, conditionsOf(month_.month).front());
    }

    TempDir dir_;
    std::string path_;
    qorvel::testing::GeneratedMonth month_;
};

TEST_F(UsageCopy, AnImportWritesItAndTheCalculatorReadsItWithTheReferenceFigures)
{
    ASSERT_TRUE(hasCurrentCopy());
    expectReferenceFigures();
}

// What another client may do to the month's slices, and what may break the copy's own
// tables: the figures are the reference statement's afterwards, and the month is listed
// as one whose copy the next import writes.
TEST_F(UsageCopy, NoOtherClientsChangeAndNoDamageGivesAnotherFigure)
{
    const std::string m = "yymm = '" + month_.month + "' and yymmkbn = '0'";
    // The bytes of one record of a part, as the import wrote it.
    const usagecopy::MonthCopy copy = [&] {
        db::Connection connection(path_);
        return usagecopy::findCopy(connection, {month_.month, 0}).value();
    }();
    auto recordBytes = [&](usagecopy::Part part) {
        return std::to_string(usagecopy::layoutOf(part, copy[part]).recordBytes());
    };
    // The copy's act names, and the first of them that meets the outpatient condition or not.
    const std::string actNames = m + " and part = 0";
    auto firstActName = [&](const std::string& test) {
        return "select * from (select id from usagecopy_name where " + actNames + " and meisyou " + test
               + " '処方料%' order by id limit 1)";
    };
    const std::string inpatientRecord = recordBytes(usagecopy::Part::Inpatient),
                      outpatientRecord = recordBytes(usagecopy::Part::Outpatient);
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"outpatient quantities changed in place",
            "update efg set shiyouryou = shiyouryou * 3 + 1 where " + m + " and rowid % 5 = 0"},
        {"act names changed in place", "update fg set meisyou = 'x' || meisyou where " + m + " and rowid % 3 = 0"},
        {"a quarter of the inpatient rows deleted from the middle",
            "delete from efn where rowid in (select rowid from efn where " + m
                + " order by rowid limit (select count(*) / 4 from efn where " + m
                + ") offset (select count(*) / 3 from efn where " + m + "))"},
        {"inpatient codes changed in place", "update efn set rdcode = (select rdcode from efn where " + m
                                                 + " order by rowid desc limit 1) where " + m + " and rowid % 7 = 0"},
        {"the slice's last outpatient rows deleted and inserted again with the same rowids",
            "create temp table last as select rowid r, * from efg where " + m
                + " order by rowid desc limit 300;"
                  "delete from efg where rowid in (select r from last);"
                  "insert into efg select yymm, yymmkbn, scode, dscode, birthday, gairaiymd, dkbn, jno, tencode, "
                  "rdcode, "
                  "meisyou, jisymd, shiyouryou * 2 + 1 from last order by r"},
        {"an act row inserted in the place of another (insert or replace)",
            "insert or replace into fg (rowid, yymm, yymmkbn) select rowid, '202001', '0' from fg where " + m
                + " order by rowid limit 1"},
        {"the copy's names deleted", "delete from usagecopy_name where " + m},
        {"the texts of the copy's act names changed",
            "update usagecopy_name set meisyou = 'X' || meisyou where " + actNames + " and meisyou like '処方料%'"},
        {"two of the copy's act names swapped, one that meets the condition and one that does not",
            "create temp table swapped as select * from usagecopy_name where " + actNames + " and id in ("
                + firstActName("like") + " union all " + firstActName("not like") + ");"
                + "update usagecopy_name set meisyou = (select meisyou from swapped s where s.id <> usagecopy_name.id),"
                + " tencode = (select tencode from swapped s where s.id <> usagecopy_name.id) where " + actNames
                + " and id in (select id from swapped)"},
        {"one of the copy's act names set to NULL",
            "update usagecopy_name set meisyou = null where " + actNames + " and id = (" + firstActName("like") + ")"},
        {"the codes of the copy's inpatient names changed",
            "update usagecopy_name set tencode = tencode || '0' where " + m + " and part = 2"},
        {"a piece zeroed",
            "update usagecopy_piece set records = zeroblob(length(records)) where " + m + " and part = 1"},
        {"whole records cut off a piece",
            "update usagecopy_piece set records = substr(records, 1, length(records) - 2 * " + inpatientRecord
                + ") where " + m + " and part = 2"},
        {"a piece cut by all but one byte of a record",
            "update usagecopy_piece set records = substr(records, 1, length(records) - " + outpatientRecord
                + " + 1) where " + m + " and part = 1"},
    };
    const std::string imported = dir_.file("imported.sqlite3");
    std::filesystem::copy_file(path_, imported);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(imported, path_, std::filesystem::copy_options::overwrite_existing);
        writeAsAnotherClient(c.sql);
        expectReferenceFigures();
        db::Connection connection(path_);
        EXPECT_EQ(usagecopy::monthsWithoutCopy(connection), (std::vector<MonthSlice>{{month_.month, 0}}));
    }
}

// Writes that bypass the file's triggers: a table restored from a backup as a database
// browser does it (the table dropped with its triggers, made again, its rows put back with
// other values), or a trigger dropped before rows are written. The copy is not read while
// a trigger is missing; setupdb, or an import of another slice, which both make the
// triggers again, must not make the copy of before trusted again: the figures stay the
// reference statement's, and the import writes the month's copy anew from its rows.
TEST_F(UsageCopy, WritesPastTheTriggersAreNeverTrustedAgain)
{
    const std::string m = "yymm = '" + month_.month + "' and yymmkbn = '0'";
    // The table dropped and made again with its own statement, its rows put back in their
    // order with `column` given by `value`.
    auto restored = [&](const std::string& table, const std::string& column, const std::string& value) {
        db::Connection connection(path_);
        const std::string create = qorvel::testing::query(
            connection, "select sql from sqlite_master where type = 'table' and name = '" + table + "' collate nocase")
                                       .at(0)
                                       .at(0);
        std::string columns;
        for (const auto& row :
            qorvel::testing::query(connection, "select name from pragma_table_info('" + table + "')"))
            columns += (columns.empty() ? "" : ", ") + (row[0] == column ? value + " as " + column : row[0]);
        return "create table bk as select * from " + table + " order by rowid; drop table " + table + "; " + create
               + "; insert into " + table + " select " + columns + " from bk order by rowid; drop table bk;";
    };
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"EFg restored with other quantities",
            restored("EFg", "shiyouryou", "case when rowid % 5 = 0 then shiyouryou * 3 + 1 else shiyouryou end")},
        {"Fg restored with other names",
            restored("Fg", "meisyou", "case when rowid % 3 = 0 then 'x' || meisyou else meisyou end")},
        {"EFn restored with other quantities",
            restored("EFn", "shiyouryou", "case when rowid % 4 = 0 then shiyouryou * 2 + 3 else shiyouryou end")},
        {"a trigger dropped, then outpatient quantities changed",
            "drop trigger EFg_copy_update; update efg set shiyouryou = shiyouryou * 3 + 1 where " + m
                + " and rowid % 5 = 0"},
        {"a trigger dropped, then act rows deleted",
            "drop trigger Fg_copy_delete; delete from fg where " + m + " and rowid % 4 = 0"},
    };
    const std::string imported = dir_.file("imported.sqlite3");
    std::filesystem::copy_file(path_, imported);
    for (const auto& c : cases)
        for (const bool setupdbFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (setupdbFirst ? ", then setupdb" : ", then an import"));
            std::filesystem::copy_file(imported, path_, std::filesystem::copy_options::overwrite_existing);
            writeAsAnotherClient(c.sql);
            EXPECT_FALSE(hasCurrentCopy());
            expectReferenceFigures();
            if (setupdbFirst) {
                const auto run = qorvel::testing::runProgram(SETUPDB_PATH, {}, dir_.path().string());
                ASSERT_EQ(run.rc, 0) << run.err;
                EXPECT_FALSE(hasCurrentCopy());
                expectReferenceFigures();
            }
            import({"--pattern", "2"});
            EXPECT_TRUE(hasCurrentCopy());
            expectReferenceFigures();
        }
}

TEST_F(UsageCopy, ARemovedMonthLeavesNoCopyRow)
{
    const auto run =
        qorvel::testing::runProgram(CLAIMINTAKE_PATH, {"--delete-month", month_.month, "--yes"}, dir_.path().string());
    ASSERT_EQ(run.rc, 0) << run.err;
    db::Connection connection(path_);
    for (const char* table : {"usagecopy_part", "usagecopy_piece", "usagecopy_name"})
        EXPECT_EQ(qorvel::testing::query(connection, std::string("select count(*) from ") + table)[0][0], "0") << table;
}

TEST_F(UsageCopy, AnFgFileImportedAgainDropsItAndTheNextDerivationWritesIt)
{
    const std::vector<RatioRow> before = fastFigures();
    {
        // The Fg step alone, in its transaction: the act rows are new, the copy is gone.
        db::Connection connection(path_);
        db::Transaction transaction(connection);
        claimintake::replaceClaimMonth(
            connection, claimintake::ClaimStep::FG, month_.paths[3], {month_.month, 0}, nullptr);
        transaction.commit();
        EXPECT_EQ(qorvel::testing::query(connection, "select count(*) from usagecopy_part")[0][0], "0");
    }
    EXPECT_FALSE(hasCurrentCopy());
    expectReferenceFigures();
    import({});
    EXPECT_TRUE(hasCurrentCopy());
    EXPECT_EQ(fastFigures(), before);
}

TEST_F(UsageCopy, AnImportWritesTheCopiesOfOtherMonthsThatLackOne)
{
    import({"--pattern", "2"});
    ASSERT_TRUE(hasCurrentCopy(0));
    ASSERT_TRUE(hasCurrentCopy(1));
    {
        // As a month imported before there were copies.
        db::Connection connection(path_);
        usagecopy::dropCopy(connection, {month_.month, 0});
    }
    ASSERT_FALSE(hasCurrentCopy(0));
    import({"--pattern", "2"});
    EXPECT_TRUE(hasCurrentCopy(0));
    expectReferenceFigures();
}

// The inpatient records of a copy, piece by piece.
std::vector<usagecopy::UsageRecord> inpatientRecords(db::Connection& connection, const usagecopy::MonthCopy& copy)
{
    std::vector<usagecopy::UsageRecord> records;
    std::string buffer;
    for (std::int64_t p = 0; p < copy[usagecopy::Part::Inpatient].pieces; ++p) {
        const usagecopy::PieceRecords piece =
            usagecopy::readPiece(connection, copy, usagecopy::Part::Inpatient, p, buffer).value();
        for (std::size_t i = 0; i < piece.size(); ++i)
            records.push_back(piece.usage(i));
    }
    return records;
}

// A part's numbers take one to four bytes as its lists grow; its quantities are numbers
// into its list of distinct values or, past 65,536 of them, held in the records. In every
// width each record reads back, from the file and from memory, as its row: code, day, name
// and quantity to the last bit.
TEST(UsageCopyLayout, EveryRecordReadsBackAsItsRowInEveryWidth)
{
    const struct {
        const char* what;
        int rows, codes, names, quantities;
        std::size_t codeBytes, nameBytes, quantityBytes;
    } cases[] = {
        {"one byte a number, 256 names", 300, 7, 256, 20, 1, 1, 1},
        {"two bytes a number, 257 codes", 2000, 257, 1000, 400, 2, 2, 2},
        {"three bytes a number, the quantities in the records", 70000, 65537, 70000, 70000, 3, 3, 8},
    };
    // Quantities that differ from others only in their last bits, or are extremes.
    const double odd[] = {std::nextafter(1.0, 2.0), 0.3, 0.1 + 0.2, 5e-324, -1e308,
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qorvel::testing::UsageDb db;
        db::Statement rows(db.connection(),
            "with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < ?1)\n"
            "insert into efn select '202310', '0', '1', 'd', 't', 'n', 'dk', 'j', 'k', 't', 'R' || (i % ?2),\n"
            "'m' || (i % ?3), '202310' || printf('%02d', 1 + i % 28), 0.25 * (1 + i % ?4) from n");
        rows.bindInt(1, c.rows);
        rows.bindInt(2, c.codes);
        rows.bindInt(3, c.names);
        rows.bindInt(4, c.quantities);
        rows.run();
        for (double q : odd)
            db.efn("R0", "m0", "t", "20231001", q);
        db.connection().exec("BEGIN");
        usagecopy::writeCopy(db.connection(), {"202310", 0});
        db.connection().exec("COMMIT");

        const usagecopy::MonthCopy inFile = usagecopy::findCopy(db.connection(), {"202310", 0}).value();
        const usagecopy::PartHead& head = inFile[usagecopy::Part::Inpatient];
        const usagecopy::RecordLayout layout = usagecopy::layoutOf(usagecopy::Part::Inpatient, head);
        EXPECT_EQ(layout.bytes[0], c.codeBytes);
        EXPECT_EQ(layout.bytes[1], 1u) << "28 days";
        EXPECT_EQ(layout.bytes[2], c.nameBytes);
        EXPECT_EQ(layout.bytes[3], c.quantityBytes);

        std::vector<std::string> names(head.names);
        for (const auto& row :
            qorvel::testing::query(db.connection(), "select id, meisyou from usagecopy_name where part = 2"))
            names.at(std::stoul(row[0])) = row[1];
        const std::vector<usagecopy::UsageRecord> records = inpatientRecords(db.connection(), inFile);
        db::Statement expected(db.connection(), "select rdcode, jisymd, meisyou, shiyouryou from efn order by rowid");
        std::size_t i = 0;
        for (; expected.step() && i < records.size(); ++i) {
            const usagecopy::UsageRecord& r = records[i];
            ASSERT_EQ(head.codes.at(r.code), expected.columnText(0)) << "record " << i;
            ASSERT_EQ(head.days.at(r.day), expected.columnText(1)) << "record " << i;
            ASSERT_EQ(names.at(r.key), expected.columnText(2)) << "record " << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(r.quantity), std::bit_cast<std::uint64_t>(expected.columnDouble(3)))
                << "record " << i;
        }
        EXPECT_EQ(i, static_cast<std::size_t>(c.rows) + std::size(odd));
        EXPECT_EQ(records.size(), i);

        // The same records from a copy built in memory.
        const std::vector<usagecopy::UsageRecord> fromMemory =
            inpatientRecords(db.connection(), usagecopy::buildCopy(db.connection(), {"202310", 0}));
        ASSERT_EQ(fromMemory.size(), records.size());
        for (std::size_t j = 0; j < records.size(); ++j) {
            const usagecopy::UsageRecord &a = fromMemory[j], &b = records[j];
            ASSERT_TRUE(a.code == b.code && a.day == b.day && a.key == b.key
                        && std::bit_cast<std::uint64_t>(a.quantity) == std::bit_cast<std::uint64_t>(b.quantity))
                << "record " << j;
        }
    }
}

// A piece is whole only while every number of every record is within its list: each field
// at the last number of its list, and one past it, in the last of three records. A
// quantity held in the records is no number.
TEST(UsageCopyLayout, EveryNumberOfEveryRecordIsCheckedAgainstItsList)
{
    using usagecopy::RecordLayout;
    const RecordLayout usage{5, {1, 2, 3, 1, 2}, {3, 300, 70000, 5, 300}};
    const RecordLayout quantitiesInRecords{5, {1, 1, 1, 8, 1}, {3, 3, 3, 0, 3}};
    const RecordLayout acts{2, {3, 2}, {70000, 300}};
    const std::vector<double> quantities(5, 1.0);
    // Two records of zeros, then one with `field` at `value`, as the writer lays them out.
    auto within = [&](const RecordLayout& layout, std::size_t field, std::uint64_t value) {
        std::string bytes(2 * layout.recordBytes(), '\0');
        for (std::size_t f = 0; f < layout.fields; ++f) {
            const std::uint64_t n = f == field ? value : 0;
            bytes.append(reinterpret_cast<const char*>(&n), layout.bytes[f]);
        }
        const std::size_t size = bytes.size();
        bytes.append(usagecopy::kReadAhead, '\xff');
        return usagecopy::PieceRecords(std::string_view(bytes).substr(0, size), layout, quantities.data())
            .numbersWithin(layout);
    };
    for (const RecordLayout* layout : {&usage, &acts})
        for (std::size_t f = 0; f < layout->fields; ++f) {
            SCOPED_TRACE("fields " + std::to_string(layout->fields) + ", field " + std::to_string(f));
            EXPECT_TRUE(within(*layout, f, layout->counts[f] - 1));
            EXPECT_FALSE(within(*layout, f, layout->counts[f]));
        }
    EXPECT_TRUE(within(quantitiesInRecords, 3, ~0ull));
    EXPECT_FALSE(within(quantitiesInRecords, 0, 3));
    EXPECT_FALSE(within(quantitiesInRecords, 4, 3)); // the group after the quantity
}

} // namespace
