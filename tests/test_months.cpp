// Month texts: "yyyymm" read as a month and written back, across the turn of a year.
#include <gtest/gtest.h>

#include "shared/core/months.h"

using namespace std::chrono;

// Each text is parsed, and one that gives a month must format back to exactly the same six
// characters.
TEST(Months, TextToMonthAndBack)
{
    const struct {
        const char* text;
        bool month;
    } cases[] = {
        {"202404", true},
        {"202401", true},
        {"202412", true},
        {"000101", true},
        {"202400", false},
        {"202413", false},
        {"20244", false},
        {"2024041", false},
        {"2024a4", false},
        {"2024-4", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const std::optional<year_month> month = qorvel::parseMonth(c.text);
        EXPECT_EQ(month.has_value(), c.month) << c.text;
        // A rejected text such as "202413" leaves the optional empty, so dereferencing it is
        // allowed only inside this check.
        if (month) {
            EXPECT_EQ(qorvel::monthText(*month), c.text);
        }
    }
    EXPECT_EQ(qorvel::monthText(*qorvel::parseMonth("202401") - months(1)), "202312");
    // The list starts at the given month and runs backwards, six entries in all.
    EXPECT_EQ(qorvel::monthList(year(2024) / February),
        (std::vector<std::string>{"202402", "202401", "202312", "202311", "202310", "202309"}));
}
