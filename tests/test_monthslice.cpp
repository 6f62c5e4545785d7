// The month slice: read from the command line's, a window's and a stored row's forms, and
// bound to a statement as every month table's rows are keyed.
#include <gtest/gtest.h>

#include "shared/core/db.h"
#include "shared/core/monthslice.h"
#include "tests/testutil.h"

using qorvel::MonthSlice;

// Builds slices from a pattern number, a window's flag and a stored division text, then checks
// their texts and their binding to an SQL statement.
TEST(MonthSlice, ReadFromEachForm)
{
    EXPECT_EQ(MonthSlice::fromPattern("202404", 1), (MonthSlice{"202404", 0}));
    EXPECT_EQ(MonthSlice::fromPattern("202404", 2), (MonthSlice{"202404", 1}));
    EXPECT_EQ(MonthSlice::fromWindow("202404", true), (MonthSlice{"202404", 0}));
    // The month text is taken as it stands: "abc" is kept, not refused.
    EXPECT_EQ(MonthSlice::fromWindow("abc", false), (MonthSlice{"abc", 1}));
    const struct {
        const char* division;
        std::optional<int> yymmkbn;
    } stored[] = {{"0", 0}, {"1", 1}, {"2", std::nullopt}, {"", std::nullopt}, {"01", std::nullopt}};
    for (const auto& c : stored) {
        const std::optional<MonthSlice> slice = MonthSlice::fromStored("202404", c.division);
        // Stops the test on a mismatch, so that below a present slice guarantees a present
        // expected value. Only the exact texts "0" and "1" match; "01" gives nothing.
        ASSERT_EQ(slice.has_value(), c.yymmkbn.has_value()) << c.division;
        if (slice) {
            EXPECT_EQ(slice->yymmkbn, *c.yymmkbn);
        }
    }
}

TEST(MonthSlice, Texts)
{
    const MonthSlice first{"202404", 0}, second{"202404", 1};
    EXPECT_STREQ(first.division(), "0");
    EXPECT_STREQ(second.division(), "1");
    EXPECT_EQ(first.pattern(), 1);
    EXPECT_EQ(second.pattern(), 2);
    // The caption takes the zero-based division, so 1 shows as pattern 2.
    EXPECT_STREQ(qorvel::divisionCaption(second.yymmkbn), "パターン２");
}

TEST(MonthSlice, BindsMonthAndDivisionByTheBindingRule)
{
    qorvel::testing::TempDir dir;
    qorvel::db::Connection connection(dir.file("t.sqlite3"));
    qorvel::db::Statement s(connection, "select :yymm || '/' || :yymmkbn");
    // One call fills both named parameters and must come before the step; the month's trailing
    // space and tab are gone from the result.
    MonthSlice{"202404 \t", 1}.bind(s);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.columnText(0), "202404/1");
}
