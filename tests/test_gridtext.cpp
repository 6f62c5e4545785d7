// The text of a grid taken out of the calculator: tab-separated for the clipboard, CSV with
// the byte-order mark and CR LF for a file, one quoting rule for both.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/core/format.h"
#include "shared/core/gridtext.h"

using namespace qorvel;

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
    EXPECT_EQ(delimitedText(rows, ',', "\r\n", Reader::Program), "\"a\"\"b\",\"c\rd\",\"e\nf\",plain,\r\n");
    EXPECT_EQ(tabText(rows), "\"a\"\"b\"\t\"c\rd\"\t\"e\nf\"\tplain\t\n");
}

TEST(GridText, OnlyTheSeparatorInUseIsQuoted)
{
    const GridRows rows = {{"x,y", "x\ty"}};
    EXPECT_EQ(tabText(rows), "x,y\t\"x\ty\"\n");
    EXPECT_EQ(delimitedText(rows, ',', "\n", Reader::Program), "\"x,y\",x\ty\n");
}

TEST(GridText, NoRowsNoText)
{
    EXPECT_EQ(tabText({}), "");
    EXPECT_EQ(csvFileBytes({}), "\xEF\xBB\xBF");
    EXPECT_EQ(tabText({{}}), "\n");
}

// A cell a spreadsheet would run as a formula stays text in the files and the clipboard
// text a spreadsheet opens (an apostrophe before it), numbers stay numbers, the CSV for
// programs stays the data, and every cell reads back as the text it was written from.
TEST(GridText, FormulaLikeCellsStayTextForSpreadsheetsOnly)
{
    struct Case {
        std::string text, forSpreadsheet;
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+cmd", "'+cmd"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tname", "'\tname"},
        {"\rname", "'\rname"},
        {"'=kept", "''=kept"},
        {"''", "'''"},
        {"'plain", "'plain"},
        {"-1,234", "-1,234"},
        {"+0", "+0"},
        {"-3.5%", "-3.5%"},
        {"-", "'-"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spreadsheetCell(c.text), c.forSpreadsheet) << c.text;
        EXPECT_EQ(cellFromSpreadsheet(spreadsheetCell(c.text)), c.text) << c.text;
    }
    const GridRows rows = {{"=1+1", "-5"}};
    EXPECT_EQ(tabText(rows), "'=1+1\t-5\n");
    EXPECT_EQ(csvFileBytes(rows), "\xEF\xBB\xBF'=1+1,-5\r\n");
    EXPECT_EQ(csvText(rows), "=1+1,-5\n");
}

// What a file brings is shown, never acted on: control characters and the marks that
// reorder text become visible escapes; a message keeps its line breaks and tabs, a cell
// (a terminal table's, the report's, a grid's) keeps none, so a row stays one row.
TEST(GridText, ControlAndReorderingCharactersAreShownAsEscapes)
{
    struct Case {
        std::string text, cell, message;
    };
    const Case cases[] = {
        {"a\x1B[2Jb", "a\\x1B[2Jb", "a\\x1B[2Jb"},
        {std::string("0\0.5", 4), "0\\x00.5", "0\\x00.5"},
        {"line\nnext\tcell\r", "line\\x0Anext\\x09cell\\x0D", "line\nnext\tcell\\x0D"},
        {"del\x7F", "del\\x7F", "del\\x7F"},
        {"c1\xC2\x85", "c1\\u0085", "c1\\u0085"},
        {"\xE2\x80\xAE"
         "cba",
            "\\u202Ecba", "\\u202Ecba"},
        {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u2066x\\u2069\\u200F", "\\u2066x\\u2069\\u200F"},
        {"ロキソプロフェン錠60mg ∞ é", "ロキソプロフェン錠60mg ∞ é", "ロキソプロフェン錠60mg ∞ é"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleText(c.text), c.cell) << c.cell;
        EXPECT_EQ(visibleText(c.text, Breaks::Kept), c.message) << c.cell;
    }
    const TextGrid grid{{{"名称"}, {"数量", Align::Right}}, {{"a\nb", "1"}}};
    EXPECT_EQ(terminalTable(grid, Titles::Omitted), "a\\x0Ab  1\n");
}

// "#,##0" with every digit of any whole number, an infinity as its sign.
TEST(NumberText, ThousandsGroupedInFullAndInfinityAsTheSign)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::string> cases[] = {
        {0, "0"},
        {-0.4, "0"},
        {999.5, "1,000"},
        {-1234567.4, "-1,234,567"},
        {1e63, "1,000,000,000,000,000,057,857,959,942,726,969,827,393,378,689,175,040,438,172,647,424"},
        {-1.7976931348623157e308,
            "-179,769,313,486,231,570,814,527,423,731,704,356,798,070,567,525,844,996,598,917,476,803,157,260,780,028,"
            "538,760,589,558,632,766,878,171,540,458,953,514,382,464,234,321,326,889,464,182,768,467,546,703,537,516,"
            "986,049,910,576,551,282,076,245,490,090,389,328,944,075,868,508,455,133,942,304,583,236,903,222,948,165,"
            "808,559,332,123,348,274,797,826,204,144,723,168,738,177,180,919,299,881,250,404,026,184,124,858,368"},
        {inf, "∞"},
        {-inf, "-∞"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(qorvel::groupThousands(value), text) << value;
}

// The JSON string of every program's JSON: quote, backslash and control characters escaped,
// UTF-8 as it is.
TEST(GridText, JsonStringsEscapeQuotesBackslashesAndControls)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain 名称", "\"plain 名称\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a\nb\tc\x1f", "\"a\\u000ab\\u0009c\\u001f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"\x7f∞ｱ", "\"\x7f∞ｱ\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(jsonString(text), json) << text;
}

// One column for ASCII, two-byte UTF-8 and half-width katakana; two for the rest.
TEST(GridText, TerminalWidthOfJapaneseTexts)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc 1.5", 7},
        {"薬価", 4},
        {"ｱﾑﾛｼﾞﾋﾟﾝ", 8},            // half-width katakana, the voiced marks among them
        {"ＯＤ錠ｍｇ「ＥＥ」", 18}, // full-width letters and brackets
        {"∞", 2},
        {"café µg", 7},
    };
    for (const auto& [text, width] : cases)
        EXPECT_EQ(terminalWidth(text), width) << text;
}

// Columns as wide as their widest text, by terminal width; texts placed as their column
// says, titles centred; no blanks at the end of a line.
TEST(GridText, TerminalTablePadsByWidthAndAlignment)
{
    const TextGrid grid{{{"コード", Align::Center}, {"名称", Align::Left}, {"数", Align::Right}},
        {{"A1", "ｱﾑﾛ", "1,234"}, {"B22", "薬", "5"}}};
    EXPECT_EQ(terminalTable(grid), "コード  名称   数\n"
                                   "  A1    ｱﾑﾛ   1,234\n"
                                   " B22    薬        5\n");
    EXPECT_EQ(terminalTable(grid, Titles::Omitted), "A1   ｱﾑﾛ  1,234\n"
                                                    "B22  薬       5\n");
    EXPECT_EQ(terminalTable(TextGrid{{{"区分", Align::Left}}, {}}), "区分\n");
}
