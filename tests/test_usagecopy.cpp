// The usage copy on months imported by the real program: written by the import, read by
// the calculator with the same figures as the reference statement, dropped with the Fg
// rows it copies, never used once another writer has changed its slices, and written
// again by the next import when it is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "claimfile.h"
#include "ratio.h"
#include "testutil.h"
#include "usagecopy.h"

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
        return usagecopy::findCurrentCopy(connection, month_.month, division).has_value();
    }

    // The fast figures equal the reference statement's under every kind of condition.
    void expectReferenceFigures()
    {
        db::Connection connection(path_);
        for (const RatioInputs& in : conditionsOf(month_.month))
            EXPECT_EQ(runFast(connection, in), runLiteral(connection, in)) << "modes " << int(in.gaiMode);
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

// What another writer may do to the month's slices, and what breaks the copy's own
// tables: the calculator then reads the tables, with the reference statement's figures.
TEST_F(UsageCopy, IsNotUsedOnceItsSlicesOrItselfChanged)
{
    const std::string m = "yymm = '" + month_.month + "' and yymmkbn = '0'";
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"an outpatient usage row added", "insert into efg select * from efg where " + m + " limit 1"},
        {"the first inpatient usage row deleted",
            "delete from efn where rowid = (select rowid from efn where " + m + " order by rowid limit 1)"},
        {"the last inpatient usage row deleted",
            "delete from efn where rowid = (select rowid from efn where " + m + " order by rowid desc limit 1)"},
        {"an act row added", "insert into fg select * from fg where " + m + " limit 1"},
        {"the last act row deleted",
            "delete from fg where rowid = (select rowid from fg where " + m + " order by rowid desc limit 1)"},
        {"a piece of the copy missing", "delete from usagecopy_piece where " + m + " and part = 1 and piece = 0"},
        {"the copy's list of codes cut short",
            "update usagecopy_part set codes = substr(codes, 1, length(codes) - 1) where " + m + " and part = 2"},
        {"a part of the copy missing", "delete from usagecopy_part where " + m + " and part = 0"},
    };
    const std::string imported = dir_.file("imported.sqlite3");
    std::filesystem::copy_file(path_, imported);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(imported, path_, std::filesystem::copy_options::overwrite_existing);
        {
            db::Connection connection(path_);
            connection.exec(c.sql);
            ASSERT_EQ(connection.changes(), 1);
        }
        EXPECT_FALSE(hasCurrentCopy());
        expectReferenceFigures();
        db::Connection connection(path_);
        EXPECT_EQ(usagecopy::monthsWithoutCurrentCopy(connection), (std::vector<usagecopy::Month>{{month_.month, 0}}));
    }
}

TEST_F(UsageCopy, AnFgFileImportedAgainDropsItAndTheNextDerivationWritesIt)
{
    const std::vector<RatioRow> before = fastFigures();
    {
        // The Fg step alone, in its transaction: the act rows are new, the copy is gone.
        db::Connection connection(path_);
        db::Transaction transaction(connection);
        claimintake::replaceClaimMonth(
            connection, claimintake::ClaimStep::FG, month_.paths[3], month_.month, 0, nullptr);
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
        usagecopy::dropCopy(connection, month_.month, 0);
    }
    ASSERT_FALSE(hasCurrentCopy(0));
    import({"--pattern", "2"});
    EXPECT_TRUE(hasCurrentCopy(0));
    expectReferenceFigures();
}

} // namespace
