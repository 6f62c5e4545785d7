// How the workbook converter shows a cell's number: the General format, dates and times
// through built-in and custom format codes, and sections of literal text.
#include <gtest/gtest.h>

#include <string>

#include "shared/xlsx/numberformat.h"

using qorvel::claimintake::formatGeneral;
using qorvel::claimintake::NumberFormat;

TEST(NumberFormat, TheGeneralFormat)
{
    const std::pair<double, const char*> cases[] = {
        {1, "1"},
        {100, "100"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {0.10000000000000001, "0.1"},
        {0.30000000000000004, "0.3"},
        {0.3333333333333333, "0.333333333333333"},
        {-2.5, "-2.5"},
        {1234.5678, "1234.5678"},
        {45383, "45383"},
        {123456789012345, "123456789012345"},
        {99999999999999.99, "100000000000000"},
        {999999999999999.9, "1E+15"},
        {1234567890123456, "1.23456789012346E+15"},
        {1e20, "1E+20"},
        {-1e20, "-1E+20"},
        {1e100, "1E+100"},
        {0.001, "0.001"},
        {1e-9, "0.000000001"},
        {1.5e-10, "1.5E-10"},
        {2.5E-300, "2.5E-300"},
    };
    for (const auto& [value, shown] : cases)
        EXPECT_EQ(formatGeneral(value), shown) << shown;
    EXPECT_EQ(NumberFormat().show(0.1, false), "0.1");
}

TEST(NumberFormat, DatesTimesAndLiteralSections)
{
    struct Case {
        int id;
        const char* code; // empty: the built-in format id
        double value;
        const char* shown;
    } cases[] = {
        {14, "", 45383, "2024/4/1"},
        {14, "", 45383.75, "2024/4/1"},
        {22, "", 45383.5, "2024/4/1 12:00"},
        {21, "", 0.5732638889, "13:45:30"},
        {20, "", 0.99999999, "0:00"}, // rounds into the next day
        {15, "", 45383, "1-Apr-24"},
        {18, "", 0.75, "6:00 PM"},
        {31, "", 45383, "2024年4月1日"},
        {14, "", 1, "1900/1/1"},
        {14, "", 60, "1900/2/29"}, // the day the 1900 date system counts but never was
        {14, "", 61, "1900/3/1"},
        {0, "", 45383.5, "45383.5"},
        {164, "yyyy/mm/dd", 45383, "2024/04/01"},
        {164, "yyyy/m/d\\ h:mm:ss", 45657.5732638889, "2024/12/31 13:45:30"},
        {164, "yyyy\"年\"m\"月\"d\"日\"(aaa)", 45383, "2024年4月1日(月)"},
        {164, "[$-411]yy/mm/dd;@", 45383, "24/04/01"},
        {164, "dddd, mmmm d", 45383, "Monday, April 1"},
        {164, "[h]:mm", 1.5, "36:00"},
        {164, "mm:ss.0", 0.000694502, "01:00.0"},
        {164, "yyyy/m/d", -1, "-1"},     // no date before the first day: the number
        {164, "0.00", 45383, "45383"},   // not a date: General
        {164, "\"d\"0", 45383, "45383"}, // a quoted d is no date part
        {164, "[Red]#,##0", 1234.5, "1234.5"},
        // Sections of literal text only: a boolean stored as a number shows its word.
        {164, "\"TRUE\";\"TRUE\";\"FALSE\"", 1, "TRUE"},
        {164, "\"TRUE\";\"TRUE\";\"FALSE\"", 0, "FALSE"},
        {164, "0;\\n\\e\\g", -3, "neg"},
        {164, "0;\"neg\"", 3, "3"},
    };
    for (const auto& c : cases) {
        const NumberFormat format = *c.code ? NumberFormat::custom(c.code) : NumberFormat::builtin(c.id);
        EXPECT_EQ(format.show(c.value, false), c.shown) << c.id << " " << c.code << " " << c.value;
    }

    // The 1904 date system counts from 1904-01-01.
    EXPECT_EQ(NumberFormat::builtin(14).show(0, true), "1904/1/1");
}
