// The text of a grid taken out of the calculator: tab-separated for the clipboard, CSV with
// the byte-order mark and CR LF for a file, one quoting rule for both.
#include <gtest/gtest.h>

#include "gridtext.h"

using namespace qorvel::usagecalc;

namespace {

const GridRows kGrid = {
    {"区分", "外来", "入院", "合計"},
    {"全医薬品", "3,000,000", "0", "3,000,000"},
    {"カットオフ値", "66.7%"},
};

} // namespace

TEST(GridText, TabSeparatedLinesEndWithLf)
{
    EXPECT_EQ(tabText(kGrid), "区分\t外来\t入院\t合計\n"
                              "全医薬品\t3,000,000\t0\t3,000,000\n"
                              "カットオフ値\t66.7%\n");
}

TEST(GridText, CsvHasTheMarkCrLfAndQuotesCommas)
{
    EXPECT_EQ(csvFileBytes(kGrid), "\xEF\xBB\xBF"
                                   "区分,外来,入院,合計\r\n"
                                   "全医薬品,\"3,000,000\",0,\"3,000,000\"\r\n"
                                   "カットオフ値,66.7%\r\n");
}

TEST(GridText, QuoteCrAndLfAreQuotedAndQuotesDoubled)
{
    const GridRows rows = {{"a\"b", "c\rd", "e\nf", "plain", ""}};
    EXPECT_EQ(delimitedText(rows, ',', "\r\n"), "\"a\"\"b\",\"c\rd\",\"e\nf\",plain,\r\n");
    EXPECT_EQ(tabText(rows), "\"a\"\"b\"\t\"c\rd\"\t\"e\nf\"\tplain\t\n");
}

TEST(GridText, OnlyTheSeparatorInUseIsQuoted)
{
    const GridRows rows = {{"x,y", "x\ty"}};
    EXPECT_EQ(tabText(rows), "x,y\t\"x\ty\"\n");
    EXPECT_EQ(delimitedText(rows, ',', "\n"), "\"x,y\",x\ty\n");
}

TEST(GridText, NoRowsNoText)
{
    EXPECT_EQ(tabText({}), "");
    EXPECT_EQ(csvFileBytes({}), "\xEF\xBB\xBF");
    EXPECT_EQ(tabText({{}}), "\n");
}
