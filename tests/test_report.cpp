// The monthly report: what goes on the page for a small month worked out by hand (the
// month's division and conditions carried into every figure, the ten largest candidates);
// and the PDF of the headless command on an imported generated month, whose text (read
// back with pdftotext) holds the figures of the command's own results, on one A4 page,
// written without a display; a file that cannot be written.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "usagecalc/checktext.h"
#include "usagecalc/cli.h"
#include "shared/core/format.h"
#include "shared/core/gridtext.h"
#include "shared/core/months.h"
#include "shared/core/outputfile.h"
#include "usagecalc/report.h"
#include "usagecalc/reportpaint.h"
#include "usagecalc/resulttext.h"
#include "tests/testutil.h"
#include "tests/usagedb.h"

namespace qorvel::usagecalc {
namespace {

using testing::ProgramRun;
using testing::query;
using testing::runProgram;
using testing::TempDir;
using testing::UsageDb;

// Division 1 of 202402 (パターン２), outpatient acts containing "処方", inpatient rows of the
// hospital point code 999 left out:
//   gai  visit p1 with act "院外処方料" (contains, does not begin with, 処方): G1 100
//   nyu  B01..B12 (brand with generics) 1..12 each; G1 22; G1 1000 under code 999 (left out)
//   T1 = 100 + 100, T2 = 200, T3 = 100 + 22; the candidates B12..B03, rise q / 200 * 100.
// The same rows in division 0 would double every figure if the division were lost. No act
// rows (E files) are written, so the check finds its data faults: the page lists each with
// its three largest drugs and how many more there are.
void fillMonth(UsageDb& db)
{
    db.yak("20240301", "G1", "kg1", "ジェネリック");
    db.kyak("20230401", "kg1", "3");
    for (int i = 1; i <= 12; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        db.yak("20240301", "B" + n, "kb" + n, "ブランド" + n);
        db.kyak("20230401", "kb" + n, "2");
        for (const char* kbn : {"0", "1"})
            db.efn("B" + n, "薬", "tc", "20240210", i, "202402", kbn);
    }
    for (const char* kbn : {"0", "1"}) {
        db.fg("p1", "20240210", "t", "院外処方料", "202402", kbn);
        db.efg("p1", "G1", "20240210", 100, "202402", kbn);
        db.efn("G1", "薬", "tc", "20240210", 22, "202402", kbn);
        db.efn("G1", "薬", "999", "20240210", 1000, "202402", kbn);
    }
}

TEST(ReportPage, TheMonthsFiguresUnderItsDivisionAndConditions)
{
    UsageDb db;
    fillMonth(db);
    RatioInputs in;
    in.yymm = "202402";
    in.yymmkbn = 1;
    in.gaiMode = Match::Contains;
    in.gaiText = "処方";
    in.nyuMode = Match::Code;
    in.nyuText = "999";

    const std::optional<ReportPage> page = buildReport(db.connection(), in, "20250105");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->heading, "対象年月　2024年2月　　区分　パターン２（同じ年月のデータ2組のうち2組目）");
    EXPECT_EQ(page->conditions, (std::vector<std::string>{"外来(院内処方条件)　名称に下記文字が含まれたRp：「処方」",
                                    "入院(除外条件)　指定した病院点数コードが含まれたデータ：「999」"}));
    EXPECT_EQ(
        page->totals.rows, (GridRows{{"全医薬品", "100", "100", "200"},
                               {"後発品の有る先発品＆後発品", "100", "100", "200"}, {"後発品", "100", "22", "122"},
                               {"(除外)後発品の有る先発品＆後発品", "0", "0", "0"}, {"(除外)後発品", "0", "0", "0"}}));
    EXPECT_EQ(page->percentages.rows,
        (GridRows{{"カットオフ値", "100.0%"}, {"後発医薬品割合", "61.0%"}, {"後発医薬品割合(除外)", "61.0%"}}));
    EXPECT_EQ(page->chart, (std::vector<ChartMonth>{{"202402", {100, 61, 61}}}));
    EXPECT_EQ(page->trend.lines(), (GridRows{{"", "202402"}, {"カットオフ値", "100.0%"}, {"後発医薬品割合", "61.0%"},
                                       {"後発医薬品割合(除外)", "61.0%"}}));
    // The ten largest, with their rise: B12 12 / 200 → "+6.0" ... B03 3 / 200 → "+1.5".
    ASSERT_EQ(page->candidates.rows.size(), kReportCandidates);
    EXPECT_EQ(page->candidates.rows.front(), (GridRow{"B12", "kb12", "ブランド12", "0", "12", "12", "+6.0"}));
    EXPECT_EQ(page->candidates.rows.back(), (GridRow{"B03", "kb03", "ブランド03", "0", "3", "3", "+1.5"}));
    EXPECT_EQ(page->faults,
        (std::vector<std::string>{"行為(E)の行がない使用行: 1品目 1行 数量 1,000",
            "　　G1　ジェネリック　外来 0　入院 1,000　合計 1,000",
            "集計対象のうち、行為(E)の行が請求データにないもの: 13品目 14行 数量 200",
            "　　G1　ジェネリック　外来 100　入院 22　合計 122", "　　B12　ブランド12　外来 0　入院 12　合計 12",
            "　　B11　ブランド11　外来 0　入院 11　合計 11", "　　ほか 10品目"}));
    EXPECT_EQ(page->printed, "印刷日　2025年1月5日");

    in.gaiText.clear();
    EXPECT_FALSE(buildReport(db.connection(), in, "20250105"));
}

// The foot's line counts the drugs a coefficient changes apart from the excluded ones: three
// drugs excluded with their coefficient stored as 1 are no coefficients; and the Y list's
// date is said to be the day it was imported.
TEST(ReportPage, TheFootCountsCoefficientsApartFromExclusions)
{
    UsageDb db;
    fillMonth(db);
    db.msYak("B01", 0.5, 0);
    for (const char* excluded : {"B02", "B03", "G1"})
        db.msYak(excluded, 1.0, 1);
    db.msYak("B04", 1.0, 0); // a coefficient of 1 changes nothing
    RatioInputs in{{"202402", 1}};
    const std::optional<ReportPage> page = buildReport(db.connection(), in, "20250105");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->madeWith, "集計の前提　Yファイル取込日 2024年3月1日　厚労省リスト 1版（最新 20230401）"
                              "　係数（1以外） 1品目　除外 3品目　マスタ要約 "
                                  + readMadeWith(db.connection()).digest);
}

// Each fault's summary line stays; its drugs are cut to what the section holds.
TEST(ReportPage, FaultLinesKeepEverySummary)
{
    auto fault = [](Reason reason, int drugs) {
        Fault f;
        f.reason = reason;
        for (int i = drugs; i >= 1; --i)
            f.drugs.push_back({"D" + std::to_string(i), "", "薬" + std::to_string(i), double(i), 0, double(i)});
        f.gai = {drugs, drugs * (drugs + 1) / 2.0};
        return f;
    };
    MonthCheck check;
    check.faults = {fault(Reason::NotInDrugList, 5)};
    EXPECT_EQ(reportFaultLines(check), (std::vector<std::string>{"最新のYファイルにないコード: 5品目 5行 数量 15",
                                           "　　D5　薬5　外来 5　入院 0　合計 5", "　　D4　薬4　外来 4　入院 0　合計 4",
                                           "　　D3　薬3　外来 3　入院 0　合計 3", "　　ほか 2品目"}));

    const Reason reasons[] = {
        Reason::ActMissing, Reason::NotInDrugList, Reason::NoEdition, Reason::NotInEdition, Reason::CountedActGone};
    check.faults.clear();
    for (Reason r : reasons)
        check.faults.push_back(fault(r, 4));
    const std::vector<std::string> lines = reportFaultLines(check);
    EXPECT_LE(lines.size(), kReportFaultLines);
    const std::vector<std::string> summaries = faultSummary(check);
    std::vector<std::string> kept;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(kept),
        [](const std::string& line) { return line.rfind("　", 0) != 0; });
    EXPECT_EQ(kept, summaries);
    // The earlier faults keep their largest drug.
    EXPECT_EQ(lines.at(1), "　　D4　薬4　外来 4　入院 0　合計 4");
}

TEST(ReportPage, MonthAndDateCaptions)
{
    const struct {
        const char* yymm;
        int division;
        const char* today;
        const char* heading;
        const char* printed;
    } cases[] = {
        {"202412", 0, "20251231", "対象年月　2024年12月　　区分　パターン１（同じ年月のデータ2組のうち1組目）",
            "印刷日　2025年12月31日"},
        // A mistyped month is printed as it was typed.
        {"202413", 1, "20250101", "対象年月　202413　　区分　パターン２（同じ年月のデータ2組のうち2組目）",
            "印刷日　2025年1月1日"},
        {"abc", 0, "20250101", "対象年月　abc　　区分　パターン１（同じ年月のデータ2組のうち1組目）",
            "印刷日　2025年1月1日"},
    };
    for (const auto& c : cases) {
        RatioInputs in;
        in.yymm = c.yymm;
        in.yymmkbn = c.division;
        const ReportPage page = reportPage(in, {}, {}, {}, {}, c.today);
        EXPECT_EQ(page.heading, c.heading);
        EXPECT_EQ(page.printed, c.printed);
    }
}

// Every percentage on the page and in the side views has one decimal; a text that has one,
// or that is no plain number, stays as it is.
TEST(ReportPage, OneDecimalAndApproverTitles)
{
    const std::pair<const char*, const char*> decimals[] = {{"66%", "66.0%"}, {"66.1%", "66.1%"}, {"0%", "0.0%"},
        {"-3%", "-3.0%"}, {"+6", "+6.0"}, {"-0.5", "-0.5"}, {"1.5E17%", "1.5E17%"}, {"", ""}, {"∞%", "∞%"}};
    for (auto [label, shown] : decimals)
        EXPECT_EQ(withOneDecimal(label), shown) << label;
    EXPECT_EQ(withOneDecimal("66%", ","), "66,0%");
    EXPECT_EQ(withOneDecimal("66,1%", ","), "66,1%");

    EXPECT_EQ(
        approverTitles(" 薬剤部長, 担当　、、ナース長 "), (std::vector<std::string>{"薬剤部長", "担当", "ナース長"}));
    EXPECT_EQ(approverTitles(""), std::vector<std::string>{});
}

TEST(ReportPage, PercentNumbersForTheChart)
{
    const struct {
        const char* label;
        const char* separator;
        double value;
    } cases[] = {
        {"66.7%", ".", 66.7},
        {"66,7%", ",", 66.7},
        {"150%", ".", 150},
        {"-0.3%", ".", -0.3},
        {"1.5E17%", ".", 1.5e17},
        {"0％", ".", 0}, // the labels before a run, full-width
        {"66.7", ".", 0},
        {"%", ".", 0},
        {"6x%", ".", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(percentNumber(c.label, c.separator), c.value) << c.label;
}

// ---------------------------------------------------------------------------------------
// The PDF, read back.

// A PDF's text by pdftotext, its layout kept; or the page's facts by pdfinfo.
std::string pdfText(const std::string& pdf)
{
    const ProgramRun run = runProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"}, ".");
    EXPECT_EQ(run.rc, 0) << run.err;
    return run.out;
}

std::string pdfInfo(const std::string& pdf)
{
    const ProgramRun run = runProgram("/usr/bin/pdfinfo", {pdf}, ".");
    EXPECT_EQ(run.rc, 0) << run.err;
    return run.out;
}

// The text's lines as words, split at blanks (ASCII and ideographic).
std::vector<std::vector<std::string>> words(const std::string& text)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        for (std::size_t at; (at = line.find("　")) != std::string::npos;)
            line.replace(at, 3, " ");
        std::istringstream fields(line);
        std::vector<std::string> w;
        for (std::string word; fields >> word;)
            w.push_back(word);
        if (!w.empty())
            lines.push_back(std::move(w));
    }
    return lines;
}

// The words of the line that begins with first, or none.
std::vector<std::string> lineOf(const std::vector<std::vector<std::string>>& lines, const std::string& first)
{
    for (const auto& line : lines)
        if (line.front() == first)
            return line;
    return {};
}

// The CSV lines of a headless run split at commas (the fields here hold no commas).
GridRows csvRows(const std::string& text)
{
    GridRows rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        GridRow row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(field);
        rows.push_back(std::move(row));
    }
    return rows;
}

class ReportCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Two generated months imported: the later one under its own label, the earlier
        // under the month before, so that the trend has two points.
        dir_ = new TempDir;
        ASSERT_EQ(runProgram(SETUPDB_PATH, {}, folder()).rc, 0);
        for (auto [seed, month] : {std::pair{2u, "202403"}, {1u, "202404"}}) {
            testing::GeneratedMonth generated = testing::writeGeneratedMonth(dir_->file(month), seed, 1500, 300);
            std::vector<std::string> args = generated.commandArgs();
            args[1] = month;
            const ProgramRun run = runProgram(CLAIMINTAKE_PATH, args, folder());
            ASSERT_EQ(run.rc, 0) << run.err;
        }
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string folder() { return dir_->path().string(); }

    // usagecalc in the month's folder, without a display.
    static ProgramRun usagecalc(const std::vector<std::string>& args)
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            unsetenv(name);
        return runProgram(USAGECALC_PATH, args, folder());
    }
    static GridRows csvOf(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--month", "202404", "--format", "csv"});
        const ProgramRun run = usagecalc(args);
        EXPECT_EQ(run.rc, 0) << run.err;
        return csvRows(run.out);
    }

    static TempDir* dir_;
};

TempDir* ReportCommand::dir_ = nullptr;

TEST_F(ReportCommand, ThePagesTextHoldsTheHeadlessResults)
{
    const std::string pdf = dir_->file("report.pdf");
    const ProgramRun run = usagecalc({"--report", pdf, "--month", "202404"});
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const std::string info = pdfInfo(pdf);
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("(A4)"), std::string::npos) << info;

    const std::string text = pdfText(pdf);
    const auto lines = words(text);
    // Japanese as the page shows it (a face whose text reads back as the ideographs).
    EXPECT_NE(text.find(kReportTitle), std::string::npos) << text;
    EXPECT_EQ(lineOf(lines, "対象年月"),
        (std::vector<std::string>{"対象年月", "2024年4月", "区分", "パターン１（同じ年月のデータ2組のうち1組目）"}));
    const std::vector<std::string> printed = words(reportPage({}, {}, {}, {}, {}, currentLocalDate()).printed).at(0);
    const std::vector<std::string> titleLine = lineOf(lines, "後発医薬品使用率");
    EXPECT_EQ(std::vector<std::string>(titleLine.end() - 2, titleLine.end()), printed) << text;

    // The five totals, grouped as on the screen, each on its category's line.
    const GridRows ratio = csvOf({});
    ASSERT_EQ(ratio.size(), 1 + 5 + 3);
    for (std::size_t r = 1; r <= 5; ++r) {
        const std::vector<std::string> line = lineOf(lines, ratio[r][0]);
        ASSERT_GE(line.size(), 4u) << ratio[r][0] << "\n" << text;
        for (std::size_t c = 1; c <= 3; ++c)
            EXPECT_EQ(line[c], groupThousands(std::stod(ratio[r][c]))) << ratio[r][0];
    }
    // The three percentages in their boxes, each with one decimal: the lines from the totals
    // to the trend.
    const std::string totalsPart =
        text.substr(text.find(kReportTotalsHeading), text.find(kReportTrendHeading) - text.find(kReportTotalsHeading));
    for (std::size_t r = 6; r < 9; ++r)
        EXPECT_NE(totalsPart.find(" " + withOneDecimal(ratio[r][1])), std::string::npos) << ratio[r][1];

    // The trend's figures: a line per percentage with each month's value.
    const GridRows trend = csvOf({"--trend"});
    ASSERT_EQ(trend.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        const std::vector<std::string> expected = {kPercentageTitles[p],
            withOneDecimal(trend[1][6 + static_cast<std::size_t>(p)]),
            withOneDecimal(trend[2][6 + static_cast<std::size_t>(p)])};
        EXPECT_EQ(lineOf(lines, kPercentageTitles[p]), expected);
    }

    // The ten largest candidates: codes, quantities and rise; each total is the sum of the
    // two whole numbers shown beside it, so that the row adds up; the eleventh is not there.
    const GridRows candidates = csvOf({"--candidates", "--limit", "11"});
    ASSERT_EQ(candidates.size(), 12u);
    for (std::size_t r = 1; r <= 10; ++r) {
        const GridRow& c = candidates[r];
        const std::vector<std::string> line = lineOf(lines, c[0]);
        ASSERT_GE(line.size(), 6u) << c[0] << "\n" << text;
        EXPECT_EQ(line[1], c[1]);
        EXPECT_EQ((std::vector<std::string>(line.end() - 4, line.end())),
            (std::vector<std::string>{groupThousands(std::stod(c[3])), groupThousands(std::stod(c[4])),
                groupThousands(std::round(std::stod(c[3])) + std::round(std::stod(c[4]))), withOneDecimal(c[6])}))
            << c[0];
    }
    EXPECT_EQ(text.find(candidates[11][0]), std::string::npos);
    EXPECT_NE(text.find(kNoFaultText), std::string::npos);
}

// The hospital's name and the approvers are settings of the file, set headless; the page
// prints them, the stamp boxes and what its figures were made with, and a change of the
// master shows in that line.
TEST_F(ReportCommand, SettingsOfTheFileAndWhatTheFiguresWereMadeWith)
{
    ASSERT_EQ(usagecalc({"--report-hospital", "みなと総合病院", "--report-approvers", "薬剤部長,担当"}).rc, 0);
    const std::string pdf = dir_->file("settings.pdf");
    ASSERT_EQ(usagecalc({"--report", pdf, "--month", "202404"}).rc, 0);
    const std::string text = pdfText(pdf);
    const auto lines = words(text);
    EXPECT_NE(text.find("みなと総合病院"), std::string::npos) << text;
    EXPECT_EQ(lineOf(lines, "承認"), (std::vector<std::string>{"承認", "薬剤部長", "担当"})) << text;
    auto connection = std::make_unique<db::Connection>(dir_->file(db::kDatabaseFileName));
    const MadeWith before = readMadeWith(*connection);
    EXPECT_EQ(before.drugList, query(*connection, "select max(ymd) from yak")[0][0]);
    EXPECT_EQ(lineOf(lines, "集計の前提"), words(madeWithLine(before)).at(0)) << text;

    connection->exec("insert or replace into ms_yak values ((select min(yjcode) from yak where yjcode not in "
                     "(select yjcode from ms_yak where keisu is not null)), 0.5, 0)");
    const MadeWith after = readMadeWith(*connection);
    EXPECT_EQ(after.coefficients, before.coefficients + 1);
    EXPECT_NE(after.digest, before.digest);

    // A month whose check finds faults carries the mark beside its figures.
    connection->exec("delete from en");
    connection.reset(); // a connection that has written holds the file until it ends
    ASSERT_EQ(usagecalc({"--report", pdf, "--month", "202404"}).rc, 0);
    EXPECT_NE(pdfText(pdf).find("この月にはデータの不備があります"), std::string::npos);
}

TEST_F(ReportCommand, AFileThatCannotBeWrittenIsReportedAndNotLeft)
{
    std::filesystem::create_directories(dir_->file("a-folder.pdf"));
    auto entries = [] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = entries();
    for (const auto& [pdf, cause] :
        {std::pair<std::string, std::string>{dir_->file("missing/report.pdf"), " に書き込めません（"},
            {dir_->file("a-folder.pdf"), ": ファイルではなくフォルダです"}}) {
        const ProgramRun run = usagecalc({"--report", pdf, "--month", "202404"});
        EXPECT_EQ(run.rc, 1) << pdf;
        EXPECT_EQ(run.err.rfind(std::string(text::kSaveFailedMessage) + "\n" + pdf + cause, 0), 0u) << run.err;
        EXPECT_EQ(entries(), before); // nothing left beside it either
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_->file("a-folder.pdf")));

    // A refusal writes nothing.
    const ProgramRun refused = usagecalc({"--report", dir_->file("r.pdf"), "--month", "202404", "--gai-prefix", ""});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_EQ(refused.err, std::string(kEmptyTextMessage) + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_->file("r.pdf")));
    EXPECT_EQ(usagecalc({"--report", dir_->file("r.pdf"), "--trend", "--month", "202404"}).rc, 2);
}

// ---------------------------------------------------------------------------------------
// The page's layout at its extremes.

// The application the painter's fonts need, on the offscreen platform.
class OffscreenApp {
public:
    OffscreenApp()
    {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            unsetenv(name);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }

private:
    int argc_ = 3;
    char name_[13] = "report_tests", option_[10] = "-platform", platform_[10] = "offscreen";
    char* argv_[4] = {name_, option_, platform_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

// A text without its blanks and line breaks: pdftotext breaks a wrapped text where the
// page does.
std::string unbroken(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "　") == 0) {
            i += 3;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '\f')
            out += text[i];
        ++i;
    }
    return out;
}

// The number of pages pdfinfo finds.
int pageCount(const std::string& pdf)
{
    const std::string info = pdfInfo(pdf);
    const std::size_t at = info.find("Pages:");
    return at == std::string::npos ? 0 : std::stoi(info.substr(at + 6));
}

// A page at the extremes of what it holds: every section and every text of it whole on
// the page(s), the sections that do not fit on the first page on a second.
TEST(ReportLayout, EverySectionWholeAtTheExtremes)
{
    OffscreenApp app;
    const std::string longName = "医療法人社団みなと会　地域医療支援病院　みなと総合病院附属東京湾岸臨床研究センター"
                                 "　薬剤部・医療安全管理室合同運営委員会";
    const std::vector<std::string> eight = {
        "薬剤部長", "副薬剤部長", "医療安全管理室長補佐", "担当", "病院長", "事務長", "看護部長", "感染制御室長"};
    std::vector<std::string> manyApprovers;
    for (int i = 1; i <= 2000; ++i)
        manyApprovers.push_back("承認者" + std::to_string(i));
    std::vector<std::string> manyFaults;
    for (int i = 1; i <= 40; ++i)
        manyFaults.push_back("不備" + std::to_string(i) + "件目");

    struct Case {
        const char* what;
        std::string hospital;
        std::vector<std::string> approvers;
        std::vector<std::string> faults;
        std::vector<std::string> shown; // texts the PDF holds, each whole
        int pages;
        bool closedAndChanged = false;
        bool damaged = false;
    };
    // A closed month changed after its closing: the kept figures beside today's.
    TextGrid comparison{{{"区分", Align::Left}}, {}};
    for (const char* title : {"外来(確定時)", "入院(確定時)", "合計(確定時)", "外来(今日)", "入院(今日)", "合計(今日)"})
        comparison.columns.push_back({title, Align::Right});
    for (const char* row : {"全医薬品", "後発品の有る先発品＆後発品", "後発品", "(除外)後発品の有る先発品＆後発品",
             "(除外)後発品", "カットオフ値", "後発医薬品割合", "後発医薬品割合(除外)"})
        comparison.rows.push_back({row, "18,064", "20,190", "38,254", "17,947", "20,118", "38,065"});
    const std::vector<std::string> changed = {
        "マスタ設定（係数・除外）が変わりました", "Yファイルが変わりました（20240301 → 20240501）"};
    const std::vector<std::string> noFault{kNoFaultText};
    std::vector<std::string> allFaults = manyFaults;
    allFaults.push_back(std::string(kReportFaultsHeading) + "（続き）");
    const Case cases[] = {
        {"a long name", longName, {"薬剤部長", "担当"}, noFault, {longName, "薬剤部長", "担当", kNoFaultText}, 1},
        {"eight approvers", "みなと総合病院", eight, noFault, eight, 1},
        {"many faults", "", {}, manyFaults, allFaults, 2},
        {"2,000 approvers", "みなと総合病院", manyApprovers, noFault,
            {"承認者1", "承認者8", "ほか 1992 名", kNoFaultText}, 1},
        {"all at once", longName, eight, manyFaults, allFaults, 2},
        {"closed, changed after closing", longName, eight, manyFaults,
            {"確定済み（2024-05-10 14:30 確定）", kReportComparisonHeading, changed[0], changed[1],
                kReportCandidatesClosedNote, "不備40件目"},
            2, true},
        {"closed, its record damaged", "みなと総合病院", {"担当"}, noFault, {kReportClosedDamaged}, 1, false, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportPage page = reportPage({}, {}, {}, {}, {}, "20250105");
        page.hospital = c.hospital;
        page.approvers = c.approvers;
        page.faults = c.faults;
        page.faultMark = c.faults == noFault ? "" : kReportFaultMark;
        page.madeWith = madeWithLine({});
        page.lowestGroups = {{{"診療科コード", Align::Left}, {"名称", Align::Left}}, {{"01", "内科"}, {"02", "外科"}}};
        if (c.closedAndChanged || c.damaged)
            page.closed = "確定済み（2024-05-10 14:30 確定）";
        page.closedDamaged = c.damaged;
        if (c.closedAndChanged) {
            page.comparison = comparison;
            page.changed = changed;
            page.candidatesNote = kReportCandidatesClosedNote;
        }

        const std::string pdf = dir.file("r.pdf");
        ASSERT_EQ(writeReportPdf(page, QString::fromStdString(pdf)), QString());
        EXPECT_EQ(pageCount(pdf), c.pages);
        const std::string text = unbroken(pdfText(pdf));
        std::vector<std::string> shown = c.shown;
        shown.insert(shown.end(), {kReportTotalsHeading, kReportTrendHeading, kReportCandidatesHeading,
                                      kReportLowestHeading, kReportFaultsHeading, "内科", "外科", "集計の前提"});
        for (const std::string& s : shown)
            EXPECT_NE(text.find(unbroken(s)), std::string::npos) << s << "\n" << text;
        EXPECT_EQ(text.find("承認者9"), std::string::npos);
        EXPECT_EQ(text.find("確定済み") != std::string::npos, c.closedAndChanged)
            << "a damaged record is not called closed";

        // The painter's boxes: the PDF's pages, each box inside its page (a rule's half
        // width aside), no two on a page overlapping.
        const ReportLayout layout = layoutReport(page);
        EXPECT_EQ(static_cast<int>(layout.pages.size()), c.pages);
        const QRectF inside = QRectF(QPointF(0, 0), layout.page).adjusted(-2, -2, 2, 2);
        for (std::size_t n = 0; n < layout.pages.size(); ++n) {
            const std::vector<ReportBox>& boxes = layout.pages[n];
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                EXPECT_TRUE(inside.contains(boxes[i].box)) << "page " << n + 1 << " " << boxes[i].part;
                for (std::size_t j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boxes[i].box.intersects(boxes[j].box))
                        << "page " << n + 1 << ": " << boxes[i].part << " and " << boxes[j].part;
            }
        }
    }
}

// A month closed and then changed by a master setting: the page shows the figures kept at
// the closing everywhere (the same as the page written at the closing), says that the
// month is closed and when, and sets today's figures beside them.
TEST(ReportClosedMonth, TheKeptFiguresEverywhereAndTodaysBeside)
{
    TempDir dir;
    const std::string atClosing = dir.file("closing"), now = dir.file("now"), reopened = dir.file("reopened");
    for (const std::string& folder : {atClosing, now, reopened})
        std::filesystem::create_directories(folder);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
    ASSERT_EQ(runProgram(SETUPDB_PATH, {}, now).rc, 0);
    const testing::GeneratedMonth generated = testing::writeGeneratedMonth(dir.file("202404"), 1, 1500, 300);
    ASSERT_EQ(runProgram(CLAIMINTAKE_PATH, generated.commandArgs(), now).rc, 0);
    const std::string month = generated.month;
    ASSERT_EQ(runProgram(USAGECALC_PATH, {"--close-month", month}, now).rc, 0);
    auto copyFile = [&](const std::string& to) {
        std::filesystem::copy_file(
            std::filesystem::path(now) / db::kDatabaseFileName, std::filesystem::path(to) / db::kDatabaseFileName);
    };
    copyFile(atClosing);
    // Every drug not among the candidates counts three times: the totals move, the
    // candidates' own quantities stay.
    {
        db::Connection connection((std::filesystem::path(now) / db::kDatabaseFileName).string());
        connection.exec("insert or replace into ms_yak select yjcode, 3, 0 from yak where yakcode in "
                        "(select code from kyak where flg <> '2')");
    }
    copyFile(reopened);
    ASSERT_EQ(runProgram(USAGECALC_PATH, {"--reopen-month", month}, reopened).rc, 0);

    auto report = [&](const std::string& folder) {
        const std::string pdf = folder + "/report.pdf";
        const ProgramRun run = runProgram(USAGECALC_PATH, {"--report", pdf, "--month", month}, folder);
        EXPECT_EQ(run.rc, 0) << run.err;
        return pdfText(pdf);
    };
    auto csv = [&](const std::string& folder, std::vector<std::string> args) {
        args.insert(args.end(), {"--month", month, "--format", "csv"});
        const ProgramRun run = runProgram(USAGECALC_PATH, args, folder);
        EXPECT_EQ(run.rc, 0) << run.err;
        return csvRows(run.out);
    };
    const std::string thenText = report(atClosing), nowText = report(now);
    const auto thenLines = words(thenText), nowLines = words(nowText);
    const GridRows kept = csv(atClosing, {}), today = csv(reopened, {});
    ASSERT_EQ(kept.size(), 9u);
    ASSERT_NE(kept[2], today[2]) << "the change moves the totals";

    // Closed, and when.
    const std::string closedAt = [&] {
        db::Connection closedFile((std::filesystem::path(now) / db::kDatabaseFileName).string());
        return query(closedFile, "select closedat from closedmonth")[0][0];
    }();
    EXPECT_NE(nowText.find("確定済み（" + closedAt + " 確定）"), std::string::npos) << nowText;

    // The totals, the percentages, the trend and the lowest departments as at the closing.
    auto section = [](const std::string& text, const char* from, const char* to) {
        const std::size_t begin = text.find(from);
        return begin == std::string::npos ? std::string() : text.substr(begin, text.find(to, begin) - begin);
    };
    for (std::size_t r = 1; r <= 5; ++r)
        EXPECT_EQ(lineOf(nowLines, kept[r][0]), lineOf(thenLines, kept[r][0])) << kept[r][0];
    EXPECT_EQ(lineOf(nowLines, kTierTitles[0]), lineOf(thenLines, kTierTitles[0]));
    const auto nowTrend = words(section(nowText, kReportTrendHeading, kReportCandidatesHeading));
    for (const char* title : kPercentageTitles)
        EXPECT_EQ(lineOf(nowTrend, title),
            lineOf(words(section(thenText, kReportTrendHeading, kReportCandidatesHeading)), title))
            << title;
    EXPECT_EQ(words(section(nowText, kReportLowestHeading, kReportFaultsHeading)),
        words(section(thenText, kReportLowestHeading, kReportFaultsHeading)));
    for (std::size_t r = 6; r < 9; ++r)
        EXPECT_NE(
            section(nowText, kReportTotalsHeading, kReportComparisonHeading).find(" " + withOneDecimal(kept[r][1])),
            std::string::npos)
            << kept[r][1];

    // Today's figures beside the kept ones, and what changed.
    std::vector<std::string> both{kept[1][0]};
    for (const GridRows* figures : {&kept, &today})
        for (std::size_t c = 1; c <= 3; ++c)
            both.push_back(groupThousands(std::stod((*figures)[1][c])));
    bool found = false;
    for (const auto& line : nowLines)
        found = found || line == both;
    EXPECT_TRUE(found) << nowText;
    EXPECT_NE(nowText.find("マスタ設定（係数・除外）が変わりました"), std::string::npos);

    // The candidates: today's drugs, each rise measured against the kept total.
    const double keptT2 = std::stod(kept[2][3]);
    const GridRows candidates = csv(reopened, {"--candidates", "--limit", "10"});
    ASSERT_EQ(candidates.size(), 11u);
    for (std::size_t r = 1; r <= 10; ++r) {
        const std::vector<std::string> line = lineOf(nowLines, candidates[r][0]);
        ASSERT_FALSE(line.empty()) << candidates[r][0];
        std::string rise = *formatPercent(std::stod(candidates[r][5]) / keptT2);
        rise.pop_back();
        EXPECT_EQ(line.back(), withOneDecimal("+" + rise)) << candidates[r][0];
    }

    // A kept record changed behind the suite's back: the page says so and shows today's
    // figures, never the changed ones as approved.
    {
        db::Connection connection((std::filesystem::path(now) / db::kDatabaseFileName).string());
        connection.exec("update closedrow set goukei = goukei + 5000 where position = 2");
    }
    const std::string damagedText = report(now);
    EXPECT_NE(damagedText.find(kReportClosedDamaged), std::string::npos) << damagedText;
    EXPECT_EQ(damagedText.find("確定済み（"), std::string::npos) << damagedText;
    const auto damagedLines = words(damagedText), reopenedLines = words(report(reopened));
    for (std::size_t r = 1; r <= 5; ++r)
        EXPECT_EQ(lineOf(damagedLines, today[r][0]), lineOf(reopenedLines, today[r][0])) << today[r][0];
}

} // namespace
} // namespace qorvel::usagecalc
