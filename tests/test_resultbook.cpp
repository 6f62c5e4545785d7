// Results as workbooks: which texts become numbers and in what format, and a workbook read
// back cell by cell by the suite's own converter (and by LibreOffice where it is installed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shared/xlsx/xlsxcsv.h"
#include "shared/core/gridtext.h"
#include "shared/core/outputfile.h"
#include "shared/xlsx/resultbook.h"
#include "tests/support/wholefile.h"
#include "tests/testutil.h"

namespace qorvel::xlsx {
namespace {

using Kind = BookCell::Kind;

TEST(ResultBook, FiguresInRightAlignedColumnsBecomeNumbersInTheirFormat)
{
    struct Case {
        const char* text;
        Align align;
        Kind kind;
        double number;
        const char* format;
    };
    const Case cases[] = {
        {"1,234,567", Align::Right, Kind::Number, 1234567, "#,##0"},
        {"-1,234", Align::Right, Kind::Number, -1234, "#,##0"},
        {"12.25", Align::Right, Kind::Number, 12.25, "#,##0.00"},
        {"66.7%", Align::Right, Kind::Percent, 0.667, "0.0%"},
        {"0%", Align::Right, Kind::Percent, 0, "0%"},
        {"+1.2", Align::Right, Kind::SignedNumber, 1.2, "+#,##0.0;-#,##0.0;0.0"},
        {"-0.3", Align::Right, Kind::Number, -0.3, "#,##0.0"},
        {"1e+20", Align::Right, Kind::Number, 1e20, "#,##0.00"},
        // texts: codes, names, months, what is no number
        {"0012", Align::Left, Kind::Text, 0, ""},
        {"202310", Align::Center, Kind::Text, 0, ""},
        {"∞", Align::Right, Kind::Text, 0, ""},
        {"", Align::Right, Kind::Text, 0, ""},
        {"1,23", Align::Right, Kind::Text, 0, ""},
        {"12,3456", Align::Right, Kind::Text, 0, ""},
        {",123", Align::Right, Kind::Text, 0, ""},
        {"1.", Align::Right, Kind::Text, 0, ""},
        {"=1+1", Align::Right, Kind::Text, 0, ""},
        {"12 錠", Align::Right, Kind::Text, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const BookCell cell = bookCell(c.text, c.align);
        EXPECT_EQ(cell.kind, c.kind);
        EXPECT_DOUBLE_EQ(cell.number, c.number);
        EXPECT_EQ(numberFormat(cell), c.format);
    }
}

// A sheet like the calculator's: the heading, the totals, the percentages under them.
BookSheet calculatorSheet()
{
    TextGrid totals{{{"区分", Align::Left}, {"外来", Align::Right}, {"入院", Align::Right}, {"合計", Align::Right}},
        {{"全医薬品", "1,234,567", "89,012", "1,323,579"}, {"後発品", "0", "-5", "-5"}, {"=SUM(A1)", "", "∞", "12"},
            {"錠_x0041_", "", "", ""}}};
    TextGrid percentages{
        {{"", Align::Left}, {"", Align::Right}}, {{"カットオフ値", "66.7%"}, {"後発医薬品割合", "90%"}}};
    return {"計算結果", {{"計算結果", "2024年4月", "外来(院内処方条件)：名称の先頭に下記文字が含まれたRp「処方料」"}},
        {totals, percentages}};
}

// The sheet as a spreadsheet shows it, and as the converter reads it back: the converter
// shows every number in the General format, so a figure that comes back without its
// thousands separators or as a fraction was written as a number, not as its text.
const char* const kCalculatorShown =
    "計算結果,2024年4月,外来(院内処方条件)：名称の先頭に下記文字が含まれたRp「処方料」\n"
    "\n"
    "区分,外来,入院,合計\n"
    "全医薬品,\"1,234,567\",\"89,012\",\"1,323,579\"\n"
    "後発品,0,-5,-5\n"
    "=SUM(A1),,∞,12\n"
    "錠_x0041_\n"
    "\n"
    "カットオフ値,66.7%\n"
    "後発医薬品割合,90%\n";
const char* const kCalculatorCsv =
    "\xEF\xBB\xBF"
    "計算結果,2024年4月,外来(院内処方条件)：名称の先頭に下記文字が含まれたRp「処方料」,\r\n"
    ",,,\r\n"
    "区分,外来,入院,合計\r\n"
    "全医薬品,1234567,89012,1323579\r\n"
    "後発品,0,-5,-5\r\n"
    "=SUM(A1),,∞,12\r\n"
    "錠_x0041_,,,\r\n"
    ",,,\r\n"
    "カットオフ値,0.667,,\r\n"
    "後発医薬品割合,0.9,,\r\n";

TEST(ResultBook, AWorkbookReadsBackCellByCellAsItWasShown)
{
    testing::TempDir dir;
    const std::string book = dir.file("結果.xlsx");
    writeBook(book, {calculatorSheet()});
    const std::string csv = dir.file("back.csv");
    claimintake::ConvertExcelFile(book, csv, claimintake::kCsvUtf8Format);
    EXPECT_EQ(fixtures::readFile(csv), kCalculatorCsv);
}

TEST(ResultBook, LibreOfficeReadsTheSameCells)
{
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "LibreOffice is not installed";
    testing::TempDir dir;
    const std::string book = dir.file("book.xlsx");
    writeBook(book, {calculatorSheet()});
    // Filter options: comma, double quote, UTF-8 (76), first line 1.
    const std::string command = "cd '" + dir.path().string() + "' && HOME='" + dir.path().string()
                                + "' soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' "
                                  "book.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // LibreOffice quotes every text and leaves a line's empty fields at its end out: each
    // line is written again by the suite's rule (quotes only where a field needs them).
    std::string got;
    for (const std::string& line : fixtures::readUtf8Lines(dir.file("book.csv"))) {
        GridRow fields{""};
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (line[i] == '"')
                quoted = !quoted;
            else if (line[i] == ',' && !quoted)
                fields.emplace_back();
            else
                fields.back() += line[i];
        }
        while (fields.size() > 1 && fields.back().empty())
            fields.pop_back();
        got += fields.size() == 1 && fields[0].empty() ? "\n" : csvText({fields});
    }
    EXPECT_EQ(got, kCalculatorShown);
}

TEST(ResultBook, AFileThatCannotBeWrittenLeavesNothingAndSaysWhy)
{
    testing::TempDir dir;
    const std::string target = dir.file("no-such-folder/book.xlsx");
    EXPECT_THROW(writeBook(target, {calculatorSheet()}), text::OutputError);
    EXPECT_FALSE(std::filesystem::exists(target));
}

} // namespace
} // namespace qorvel::xlsx
