// claimintake --delete-month: only the month slice goes, every table or none, and only
// after a confirmation on a terminal or with --yes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <tuple>

#include "claimintake/cli.h"
#include "claimintake/slicerows.h"
#include "tests/testutil.h"

namespace db = qorvel::db;

namespace {

namespace ci = qorvel::claimintake;

// claimintake --delete-month on a database with three slices in every month table.
class DeleteMonth : public ::testing::Test {
protected:
    // Runs before each test; path_ already names a new database by then, made by its member
    // initializer.
    void SetUp() override { fill(); }

    // Gives each slice table 2 + 3 + 1 rows and each of the two lists one row. The differing
    // counts let contents() tell from a number alone which slice is left.
    void fill()
    {
        db::Connection c(path_);
        for (const char* table : ci::kSliceTables)
            for (auto [yymm, kbn, rows] : {std::tuple{"202310", "0", 2}, {"202310", "1", 3}, {"202311", "0", 1}})
                for (int i = 0; i < rows; ++i) {
                    // The table name is joined into the text because SQL parameters can stand for
                    // values only, not for identifiers.
                    db::Statement s(c, std::string("insert into ") + table + " (yymm, yymmkbn) values (?1, ?2)");
                    s.bindText(1, yymm);
                    s.bindText(2, kbn);
                    s.run();
                }
        c.exec("insert into yak values ('20231001', 'A', 'a', 'PA'); insert into ms_yak values ('A', 1, 1)");
    }

    // Returns the exit code of one command line. The answer plays the part of what is typed at the
    // prompt, and interactive says whether a terminal is there.
    int run(std::vector<std::string> args, bool interactive = false, const std::string& answer = "")
    {
        // Emptied on each call, so checks on out_ and err_ after several runs see the last run
        // only.
        out_.str("");
        err_.str("");
        std::istringstream in(answer);
        std::vector<std::string> argv{"claimintake"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> pointers;
        // Pointers are taken once argv is complete: a later push_back could move the strings and
        // leave them dangling.
        for (std::string& a : argv)
            pointers.push_back(a.data());
        return ci::runHeadless(static_cast<int>(pointers.size()), pointers.data(), out_, err_, {&in, interactive});
    }

    // Rows per slice over the six tables and the lists: "202310/0:12 202310/1:18 ...".
    std::string contents()
    {
        db::Connection c(path_);
        std::string text;
        // A slice without rows forms no group, so a deleted slice vanishes from the text instead
        // of showing a count of 0.
        for (const char* table : ci::kSliceTables)
            for (const auto& row : qorvel::testing::query(
                     c, std::string("select yymm || '/' || yymmkbn, count(*) from ") + table + " group by 1"))
                text += std::string(table) + " " + row[0] + ":" + row[1] + " ";
        for (const auto& row :
            qorvel::testing::query(c, "select (select count(*) from yak) + (select count(*) from ms_yak)"))
            text += "lists:" + row[0];
        return text;
    }

    // The order of declaration matters: path_ and inFolder_ are built from dir_ and are destroyed
    // before it.
    qorvel::testing::TempDir dir_;
    std::string path_ = qorvel::testing::makeDatabase(dir_);
    qorvel::testing::InFolder inFolder_{dir_.path()};
    std::ostringstream out_, err_;
};

// The text contents() must give once slice 202310/kbn is gone. For "0" each table keeps
// "202310/1:3" and "202311/0:1"; for "1" it keeps "202310/0:2" and "202311/0:1".
std::string without202310(const std::string& kbn)
{
    std::string text;
    for (const char* table : ci::kSliceTables) {
        if (kbn != "0")
            text += std::string(table) + " 202310/0:2 ";
        if (kbn != "1")
            text += std::string(table) + " 202310/1:3 ";
        text += std::string(table) + " 202311/0:1 ";
    }
    return text + "lists:2";
}

TEST_F(DeleteMonth, RemovesOnlyThatSliceAfterConfirmation)
{
    const std::string all = contents();
    // Exit code 2 goes with an untouched database, 0 with a deletion. Pattern 2 on the command
    // line is yymmkbn "1"; without --pattern the slice is "0".
    struct Case {
        std::vector<std::string> args;
        bool interactive;
        const char* answer;
        int rc;
        std::string after;
    } cases[] = {
        {{"--delete-month", "202310"}, false, "y\n", 2, all}, // no terminal, no --yes
        {{"--delete-month", "202310"}, true, "n\n", 2, all},  // declined
        {{"--delete-month", "202310"}, true, "", 2, all},     // no answer
        {{"--delete-month", "202310", "--pattern", "2"}, true, "y\n", 0, without202310("1")},
        {{"--delete-month", "202310", "--yes"}, false, "", 0, without202310("0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() + (c.interactive ? 10 : 0));
        // Each case starts from a rebuilt database, or the rows removed by one case would be
        // missing in the next.
        std::filesystem::remove(path_);
        path_ = qorvel::testing::makeDatabase(dir_);
        fill();
        ASSERT_EQ(contents(), all);
        EXPECT_EQ(run(c.args, c.interactive, c.answer), c.rc) << err_.str();
        EXPECT_EQ(contents(), c.after);
    }
    // out_ now holds the --yes case alone, the last in the list.
    EXPECT_NE(out_.str().find("202310 パターン１ の行を削除しました。"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("使用量(外来)"), std::string::npos); // the tables as people know them
    EXPECT_EQ(out_.str().find("EFg"), std::string::npos);
    EXPECT_NE(out_.str().find("12"), std::string::npos); // the sum of the six tables' two rows

    // A month without rows counts as success, but the output must say that nothing was deleted.
    EXPECT_EQ(run({"--delete-month", "209901", "--yes"}), 0);
    EXPECT_NE(out_.str().find("何も削除していません"), std::string::npos);
    // Refused as usage errors: the deletion combined with other options, --yes by itself, and no
    // arguments.
    for (std::vector<std::string> wrong : {std::vector<std::string>{"--delete-month", "202311", "--month", "202311"},
             {"--delete-month", "202311", "--en", "x.txt"}, {"--yes"}, {}})
        EXPECT_EQ(run(wrong), 2) << wrong.size();
    // Still the state the last case left: 202311 stays although two of the refused commands named
    // it.
    EXPECT_EQ(contents(), without202310("0"));
}

// A failure at the last table, or a lock held by another program, removes nothing.
TEST_F(DeleteMonth, FailureRemovesNothing)
{
    const std::string all = contents();
    {
        // The inner scope closes this connection before the run opens the database.
        db::Connection c(path_);
        c.exec("create trigger refuse before delete on EFg begin select raise(abort, 'disk says no'); end");
    }
    // A deletion that fails while running gives 1, unlike the 2 for a refused or unconfirmed one.
    EXPECT_EQ(run({"--delete-month", "202310", "--yes"}), 1);
    EXPECT_NE(err_.str().find("何も削除していません"), std::string::npos);
    EXPECT_NE(err_.str().find("disk says no"), std::string::npos) << err_.str();
    EXPECT_EQ(contents(), all);
    {
        db::Connection c(path_);
        // With the trigger gone, the next failure can come only from the lock.
        c.exec("drop trigger refuse");
    }

    // Has to stay open during the run, as the lock is expected from this connection. The row it
    // inserts is deleted again, so yak keeps its content.
    db::Connection holder(path_);
    holder.exec("insert into yak values ('20231002', 'B', 'b', 'PB'); delete from yak where ymd = '20231002'");
    EXPECT_EQ(run({"--delete-month", "202310", "--yes"}), 1);
    EXPECT_NE(err_.str().find("database is locked"), std::string::npos) << err_.str();
}

} // namespace
