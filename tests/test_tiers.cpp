// The incentive tiers: the tier of hand-made totals, what it takes to reach the next one,
// and thresholds kept in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/core/db.h"
#include "tests/testutil.h"
#include "usagecalc/tiers.h"

namespace qorvel::usagecalc {
namespace {

// One row of the table: t1 to t3 go in, the remaining fields are the expected standing. The
// cut-off sets t2 against t1, the tier sets t3 against t2. A row may name a nextTier without a
// quantity, but not the reverse, because the loop dereferences nextTier whenever a quantity is
// given.
struct TierCase {
    const char* what;
    double t1, t2, t3;
    std::optional<int> tier;
    bool cutoffMet;
    std::optional<int> nextTier;
    std::optional<double> toNextTier;
};

TEST(Tiers, HandMadeTotalsStandWhereTheirSharesSay)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Worked through for 2000, 1000, 850: the cut-off is 1000 / 2000 = 50 %, the share 850 / 1000
    // = 85 %, and 90 % of 1000 is 900, so 50 units are lacking.
    const TierCase cases[] = {
        {"exactly 90 %: tier 1, nothing above", 1000, 600, 540, 1, true, std::nullopt, std::nullopt},
        {"89.8 %: tier 2; one more unit reaches 90 %", 1000, 600, 539, 2, true, 1, 1},
        {"89.999 % (shown as 90%) is not 90 %", 100000, 100000, 89999, 2, true, 1, 1},
        {"74.8 %: no tier; one unit to tier 3", 1000, 600, 449, std::nullopt, true, 3, 1},
        {"no generics: 450.75 rounds up to 451", 1000, 601, 0, std::nullopt, true, 3, 451},
        {"85 % exactly: tier 2; to tier 1 needs 5 % of T2", 2000, 1000, 850, 2, true, 1, 50},
        {"cut-off 49.9 %: no tier, switching cannot help", 1000, 499, 499, std::nullopt, false, std::nullopt,
            std::nullopt},
        {"cut-off exactly 50 %", 1000, 500, 500, 1, true, std::nullopt, std::nullopt},
        {"an empty month", 0, 0, 0, std::nullopt, false, std::nullopt, std::nullopt},
        {"totals past what counts exactly: the tier, no quantity", 1e300, 1e300, 5, std::nullopt, true, 3,
            std::nullopt},
        {"an infinite total: no share, no tier", inf, inf, 5, std::nullopt, false, std::nullopt, std::nullopt},
    };
    for (const TierCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The last two totals stay 0, so no case here depends on them.
        const double totals[5] = {c.t1, c.t2, c.t3, 0, 0};
        const TierStanding s = tierStanding(totals, TierThresholds{});
        EXPECT_EQ(s.tier, c.tier);
        EXPECT_EQ(s.cutoffMet, c.cutoffMet);
        EXPECT_EQ(s.nextTier, c.nextTier);
        EXPECT_EQ(s.toNextTier, c.toNextTier);
        if (s.toNextTier) { // the quantity reaches the tier, one unit less does not
            const TierThresholds thresholds;
            // Tiers count from 1 and the array from 0: tier 3 reads share[2].
            const Permille target = thresholds.share[*s.nextTier - 1];
            EXPECT_TRUE(reaches(c.t3 + *s.toNextTier, c.t2, target));
            // With T2 = 601, 451 reaches 75 % but 450 stays below 450.75.
            EXPECT_FALSE(reaches(c.t3 + *s.toNextTier - 1, c.t2, target));
        }
    }
}

TEST(Tiers, ThresholdTextsAreReadToOneDecimal)
{
    // Values are tenths of a percent, from 0 to 1000. A second decimal is refused, not rounded,
    // and a point needs digits on both sides.
    const std::pair<const char*, std::optional<Permille>> cases[] = {{"90", 900}, {"85.5", 855}, {" 75% ", 750},
        {"100", 1000}, {"0", 0}, {"100.1", std::nullopt}, {"85.55", std::nullopt}, {"", std::nullopt},
        {"-5", std::nullopt}, {"九十", std::nullopt}, {".5", std::nullopt}, {"90.", std::nullopt},
        {"1e2", std::nullopt}};
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parsePermille(text), value) << text;
        if (value) {
            EXPECT_EQ(parsePermille(permilleText(*value)), value) << text;
        }
    }
}

TEST(Tiers, EditedThresholdsAreKeptInTheFileAndUnorderedOnesRefused)
{
    testing::TempDir dir;
    const std::string path = testing::makeDatabase(dir);
    {
        // This connection ends with the block, so the later read goes through a new one and must
        // find the values in the file.
        db::Connection connection(path);
        EXPECT_EQ(readTierThresholds(connection), TierThresholds{}); // today's values until edited
        TierThresholds edited;
        // Each value differs from its default, so one that was not stored would show up.
        edited.share = {880, 800, 705};
        edited.cutoff = 450;
        ASSERT_EQ(thresholdsProblem(edited), "");
        writeTierThresholds(connection, edited);
    }
    db::Connection reopened(path);
    const TierThresholds kept = readTierThresholds(reopened);
    EXPECT_EQ(kept.share, (std::array<Permille, 3>{880, 800, 705}));
    EXPECT_EQ(kept.cutoff, 450);

    TierThresholds unordered;
    // Each share is in range by itself; only the order is wrong, tier 1 asking less than tier 2.
    unordered.share = {850, 900, 750};
    EXPECT_NE(thresholdsProblem(unordered), "");
    // 1200 would be 120 %, which breaks both the upper bound and the descending order.
    unordered.share = {900, 850, 1200};
    EXPECT_NE(thresholdsProblem(unordered), "");
}

} // namespace
} // namespace qorvel::usagecalc
