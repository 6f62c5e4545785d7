#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <utility>

#include "shared/core/causes.h"
#include "claimintake/druglists.h"
#include "shared/xlsx/xlsxcsv.h"
#include "tests/testutil.h"
#include "tests/support/wholefile.h"
#include "tests/support/xlsxwriter.h"

using namespace qorvel;
using namespace qorvel::claimintake;
using qorvel::testing::query;
using qorvel::testing::Rows;
using qorvel::testing::TempDir;
using qorvel::testing::toCp932;
using qorvel::testing::writeFile;

namespace fs = std::filesystem;

namespace {

// A line of n comma-separated fields "f0".."f{n-1}", with some fields replaced.
std::string line(int n, std::map<int, std::string> replace = {})
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ',';
        auto it = replace.find(i);
        out += it != replace.end() ? it->second : "f" + std::to_string(i);
    }
    return out;
}

// A Y file line of 32 fields carrying a drug's code, name and price code.
std::string yLine(const std::string& yjcode, const std::string& name, const std::string& yakcode)
{
    return line(32, {{2, yjcode}, {4, name}, {31, yakcode}});
}

// A UTF-16 little-endian file with its byte-order mark, from an ASCII text.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Why a list without a drug is refused.
const std::string kNoDrugCause = "薬品コードのある行が1行もありません。今の一覧はそのままです";

// The heading lines that a converted ministry workbook starts with.
const std::string kHeadings = "\xEF\xBB\xBF"
                              "title,,,,,,,\r\n"
                              "note,,,,,,,\r\n"
                              ",,,,,,,\r\n"
                              "code,ingredient,product,class,remark1,remark2,remark3,remark4\r\n";

// "qorvelexport-" + six characters + ".csv".
bool isTemporaryCsvName(const std::string& name)
{
    return name.size() == 23 && name.starts_with("qorvelexport-") && name.ends_with(".csv");
}

struct RecordingSink : ProgressSink {
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    void setProgress(std::int64_t m, std::int64_t p) override { calls.emplace_back(m, p); }
    void processPendingInput() override { }
};

// Runs a step as the import run frames it: transaction, the step, commit; rollback on
// failure. Returns the failure's message, empty on success.
template <typename Step>
std::string framed(db::Connection& connection, Step&& step)
{
    db::Transaction transaction(connection);
    try {
        step();
        transaction.commit();
        return {};
    } catch (const std::exception& e) {
        transaction.rollback();
        std::string message = e.what();
        return message.empty() ? "(empty message)" : message;
    }
}

class DrugListTest : public ::testing::Test {
protected:
    TempDir dir;
    db::Connection connection{qorvel::testing::makeDatabase(dir)};
    RecordingSink sink;
    const fs::path csvFolder = dir.path() / "program";

    DrugListTest() { fs::create_directory(csvFolder); }

    std::string runY(std::string_view bytes, const std::string& date = "20250401")
    {
        const std::string path = dir.file("y.csv");
        writeFile(path, bytes);
        return runYOnPath(path, date);
    }

    std::string runYOnPath(const std::string& path, const std::string& date)
    {
        return framed(connection, [&] { Ins_Y(connection, path, date, &sink); });
    }

    // The ministry step with a converter that writes csv as the conversion of the
    // workbook; checks that it was asked for the right conversion and that no temporary
    // CSV is left afterwards, however the step ended.
    std::string runEtc(const std::string& workbookName, std::string_view csv)
    {
        return runEtcWith(workbookName, [&](const std::string& excelFile, const std::string& outFile, int format) {
            EXPECT_EQ(excelFile, dir.file(workbookName));
            EXPECT_EQ(fs::path(outFile).parent_path(), csvFolder);
            EXPECT_TRUE(isTemporaryCsvName(fs::path(outFile).filename().string())) << outFile;
            EXPECT_EQ(fs::file_size(outFile), 0u) << "a new file of the step's own";
            EXPECT_EQ(format, 62);
            writeFile(outFile, csv);
        });
    }

    std::string runEtcWith(const std::string& workbookName, const WorkbookConverter& convert)
    {
        const std::string workbook = dir.file(workbookName);
        std::string message = framed(connection, [&] { Ins_ETC(connection, workbook, &sink, convert, csvFolder); });
        EXPECT_TRUE(fs::is_empty(csvFolder)) << workbookName << ": " << message;
        return message;
    }

    Rows rows(const std::string& sql) { return query(connection, sql); }
};

// ---------------------------------------------------------------- path and file name

TEST(DrugListPaths, InvalidCharacters)
{
    const std::pair<std::string, bool> cases[] = {
        {"C:\\data\\y.csv", false},
        {"/home/user/厚労省/20250401.xlsx", false},
        {" ", false},
        {"a b'c*?.csv", false}, // '*' and '?' are not in the checked set
        {"", false},
        {std::string("a\0b", 3), true},
        {"tab\there", true},
        {"line\nbreak", true},
        {"unit\x1f", true},
        {"\x7f", false},
        {"say \"hi\".csv", true},
        {"a<b", true},
        {"a>b", true},
        {"a|b", true},
    };
    for (const auto& [path, invalid] : cases)
        EXPECT_EQ(pathHasInvalidCharacters(path), invalid) << path;
}

TEST(DrugListPaths, FileNamePartAndEditionDate)
{
    struct Case {
        const char* path;
        const char* name;
        const char* date;
    } cases[] = {
        {"C:\\lists\\tp20250716-01.xlsx", "tp20250716-01.xlsx", "20250716"},
        {"/srv/lists/tp20241001.xlsx", "tp20241001.xlsx", "20241001"},
        {"C:tp20240401.xlsx", "tp20240401.xlsx", "20240401"}, {"dir/sub\\x:ab20230101x", "ab20230101x", "20230101"},
        {"tp202501", "tp202501", "202501"}, // eight characters: 3 to 8
        {"tp2", "tp2", "2"}, {"tp", "tp", ""}, {"", "", ""}, {"/srv/lists/", "", ""},
        {"厚労省２０２５０７１６一覧.xlsx", "厚労省２０２５０７１６一覧.xlsx",
            "省２０２５０７１"}, // characters, not bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(editionDate(c.path), c.date) << c.path;
    }
}

// The temporary CSV lies in the preferred folder only when that is a folder of the user's
// own that no one else may write to; otherwise in a private folder of its own. Either
// way it is a new file that only the user can read, gone with the object.
TEST(DrugListTemporaryCsv, APrivateNewFileInAFolderOnlyTheUserCanWrite)
{
    TempDir dir;
    const fs::path safe = dir.path() / "safe";
    fs::create_directory(safe);
    fs::permissions(safe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    struct Case {
        const char* what;
        std::function<fs::path()> make; // the preferred folder
        bool used;
    } cases[] = {
        {"the user's own folder", [&] { return safe; }, true},
        {"writable by all",
            [&] {
                fs::path p = dir.path() / "all";
                fs::create_directory(p);
                fs::permissions(p, fs::perms::all);
                return p;
            },
            false},
        {"writable by the group",
            [&] {
                fs::path p = dir.path() / "group";
                fs::create_directory(p);
                fs::permissions(p, fs::perms::owner_all | fs::perms::group_all);
                return p;
            },
            false},
        {"a link to the user's own folder",
            [&] {
                fs::path p = dir.path() / "link";
                fs::create_directory_symlink(safe, p);
                return p;
            },
            false},
        {"someone else's",
            [&] {
                fs::path p = dir.path() / "other";
                fs::create_directory(p);
                if (::chown(p.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
                    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec); // not writable, at least
                return p;
            },
            false},
        {"missing", [&] { return dir.path() / "missing"; }, false},
        {"none", [] { return fs::path(); }, false},
    };
    for (const auto& c : cases) {
        const fs::path preferred = c.make();
        fs::path path;
        {
            const TemporaryCsv csv(preferred);
            path = csv.path();
            struct stat st { };
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(st.st_size, 0) << c.what;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
            EXPECT_TRUE(isTemporaryCsvName(path.filename().string())) << c.what << ": " << path;
            if (c.used) {
                EXPECT_EQ(path.parent_path(), preferred) << c.what;
            } else {
                EXPECT_NE(path.parent_path(), preferred) << c.what;
                EXPECT_TRUE(onlyUserCanWrite(path.parent_path())) << c.what;
                ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0) << c.what;
                EXPECT_EQ(st.st_mode & 0777, 0700u) << c.what;
                if (fs::is_directory(preferred)) {
                    EXPECT_TRUE(fs::is_empty(preferred)) << c.what;
                }
            }
            EXPECT_NE(TemporaryCsv(preferred).path(), path) << c.what << ": each object has a file of its own";
        }
        EXPECT_FALSE(fs::exists(path)) << c.what;
        if (!c.used) {
            EXPECT_FALSE(fs::exists(path.parent_path())) << c.what;
        }
    }
}

// ---------------------------------------------------------------- Y file

TEST_F(DrugListTest, YFileReplacesTheListOfTheDayAndKeepsEarlierDays)
{
    const std::string file = toCp932(yLine("1111", "アスピリン錠", "A1") + "\r\n" + yLine("2222", "ロキソニン錠", "B2")
                                     + "\r\n" + yLine("3333", "ムコスタ錠", "C3") + "\r\n");
    ASSERT_EQ(runY(file, "20250401"), "");
    ASSERT_EQ(runY(file, "20250401"), "");
    EXPECT_EQ(rows("select * from yak order by rowid"),
        (Rows{{"20250401", "1111", "アスピリン錠", "A1"}, {"20250401", "2222", "ロキソニン錠", "B2"},
            {"20250401", "3333", "ムコスタ錠", "C3"}}));
    EXPECT_EQ(sink.calls.back(), std::make_pair(std::int64_t{3}, std::int64_t{3}));
    EXPECT_EQ(sink.calls.front(), std::make_pair(std::int64_t{3}, std::int64_t{1}));

    ASSERT_EQ(runY(file, "20250402"), "");
    EXPECT_EQ(
        rows("select ymd, count(*) from yak group by ymd order by ymd"), (Rows{{"20250401", "3"}, {"20250402", "3"}}));
}

TEST_F(DrugListTest, YFileFieldsAsTheCommaAndBindingRulesSay)
{
    struct Case {
        const char* what;
        std::string bytes;
        Rows stored; // yjcode, name, yakcode, typeof(yakcode)
    } cases[] = {
        {"quoted field 1 holding a comma", line(32, {{1, "\"a,b\""}, {2, "YJ"}, {4, "N"}, {31, "K"}}),
            {{"YJ", "N", "K", "text"}}},
        {"quoted name with comma and doubled quotes", line(32, {{4, "\"5\"\"mg, 1\"\"\""}}),
            {{"f2", "5\"mg, 1\"", "f31", "text"}}},
        {"trailing blanks cut, leading kept", toCp932(line(32, {{2, " 12 \t"}, {4, "　名前　 "}})),
            {{" 12", "　名前　", "f31", "text"}}}, // a full-width blank is not below U+0021
        {"empty fields stay empty texts (beside a line with a code)", line(32, {{2, ""}, {31, ""}}) + "\n" + line(32),
            {{"", "f4", "", "text"}, {"f2", "f4", "f31", "text"}}},
        {"40 fields", line(40), {{"f2", "f4", "f31", "text"}}},
        {"LF and CR line breaks", line(32) + "\n" + line(32, {{2, "b"}}) + "\r" + line(32, {{2, "c"}}),
            {{"f2", "f4", "f31", "text"}, {"b", "f4", "f31", "text"}, {"c", "f4", "f31", "text"}}},
        {"UTF-8 with byte-order mark", "\xEF\xBB\xBF" + yLine("1", "①ｱｽﾋﾟﾘﾝ～錠", "K"),
            {{"1", "①ｱｽﾋﾟﾘﾝ～錠", "K", "text"}}},
        {"code page 932 without mark", toCp932(yLine("1", "①ｱｽﾋﾟﾘﾝ～錠", "K")), {{"1", "①ｱｽﾋﾟﾘﾝ～錠", "K", "text"}}},
        {"UTF-16 little-endian", utf16le(yLine("1", "n", "K")), {{"1", "n", "K", "text"}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runY(c.bytes), "") << c.what;
        EXPECT_EQ(rows("select yjcode, name, yakcode, typeof(yakcode) from yak order by rowid"), c.stored) << c.what;
    }
}

TEST_F(DrugListTest, AFailedYFileLeavesTheListOfTheDayAsItWas)
{
    ASSERT_EQ(runY(toCp932(yLine("old1", "旧", "K1") + "\n" + yLine("old2", "旧", "K2")), "20250401"), "");
    ASSERT_EQ(runY(toCp932(yLine("prev", "前", "K0")), "20250331"), "");
    const Rows before = rows("select * from yak order by rowid");
    const std::string path = dir.file("y.csv");
    const std::string good = yLine("new", "new", "K");
    struct Case {
        const char* what;
        std::string bytes;
        std::string cause;
    } cases[] = {
        {"empty line at the end", good + "\r\n" + good + "\r\n\r\n", path + ": 3行目の項目数が0です（32項目必要です）"},
        {"empty line inside", good + "\n\n" + good, path + ": 2行目の項目数が0です"},
        {"line of blanks", good + "\n   ", "2行目の項目数が1です"},
        {"31 fields", good + "\n" + line(31), path + ": 2行目の項目数が31です（32項目必要です）"},
        {"quoted comma leaves too few fields", line(32, {{1, "\"a,"}}), "1行目の項目数が2です"},
        {"undecodable byte", toCp932(good) + "\n\x80", path + ": 2行目: "},
    };
    for (const auto& c : cases) {
        const std::string message = runY(c.bytes, "20250401");
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(rows("select * from yak order by rowid"), before) << c.what;
    }
    const std::string missing = dir.file("missing.csv");
    EXPECT_NE(runYOnPath(missing, "20250401").find(missing + ": ファイルを開けません"), std::string::npos);
    EXPECT_EQ(rows("select * from yak order by rowid"), before);
}

// A Y file without a single drug (no line with a YJ code) would leave the latest list
// empty and every month at 0: it is refused, and the list of the day stays as it was.
TEST_F(DrugListTest, AYFileWithoutADrugReplacesNothing)
{
    ASSERT_EQ(runY(yLine("old", "old", "K"), "20250401"), "");
    const Rows before = rows("select * from yak");
    const std::string path = dir.file("y.csv");
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no byte at all", ""},
        {"a byte-order mark alone", "\xEF\xBB\xBF"},
        {"lines without a YJ code", yLine("", "N", "K") + "\r\n" + yLine("  ", "N", "K") + "\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runY(c.bytes, "20250401"), path + ": " + kNoDrugCause) << c.what;
        EXPECT_EQ(rows("select * from yak"), before) << c.what;
    }
    // One drug among lines without a code is a list.
    ASSERT_EQ(runY(yLine("", "", "") + "\r\n" + yLine("new", "N", "K2"), "20250401"), "");
    EXPECT_EQ(rows("select yjcode from yak order by rowid"), (Rows{{""}, {"new"}}));
}

// ---------------------------------------------------------------- ministry list

TEST_F(DrugListTest, MinistryListReplacesItsEditionAndKeepsOthers)
{
    const std::string csv = kHeadings + line(8, {{0, "111"}, {3, "2"}, {7, "1"}}) + "\r\n"
                            + line(8, {{0, "222"}, {3, "3"}, {7, ""}}) + "\r\n";
    ASSERT_EQ(runEtc("tp20250716-01.xlsx", csv), "");
    ASSERT_EQ(runEtc("tp20250716-01.xlsx", csv), "");
    EXPECT_EQ(
        rows("select * from kyak order by rowid"), (Rows{{"20250716", "111", "f1", "f2", "2", "f4", "f5", "f6", "1"},
                                                       {"20250716", "222", "f1", "f2", "3", "f4", "f5", "f6", ""}}));
    // Maximum: every line of the CSV; the first data line shows 5, the last 6.
    EXPECT_EQ(sink.calls.front(), std::make_pair(std::int64_t{6}, std::int64_t{5}));
    EXPECT_EQ(sink.calls.back(), std::make_pair(std::int64_t{6}, std::int64_t{6}));

    ASSERT_EQ(runEtc("tp20241001-01.xlsx", csv), "");
    EXPECT_EQ(
        rows("select ymd, count(*) from kyak group by ymd order by ymd"), (Rows{{"20241001", "2"}, {"20250716", "2"}}));
}

TEST_F(DrugListTest, MinistryListLinesAsStored)
{
    struct Case {
        const char* what;
        std::string dataLines;
        Rows stored; // code, hinmei, bikou3, bikou4, typeof(bikou4)
    } cases[] = {
        {"seven fields: bikou4 is an empty text", line(7), {{"f0", "f2", "f6", "", "text"}}},
        {"eight fields", line(8), {{"f0", "f2", "f6", "f7", "text"}}},
        {"ten fields: the rest is ignored", line(10), {{"f0", "f2", "f6", "f7", "text"}}},
        {"quoted comma, without the quotes", line(8, {{2, "\"錠,10mg\""}}), {{"f0", "錠,10mg", "f6", "f7", "text"}}},
        {"doubled quotes and trailing blanks", line(8, {{2, "\"\"\"A\"\" \""}, {7, "1  "}}),
            {{"f0", "\"A\"", "f6", "1", "text"}}},
        // A cell with a line break arrives cut into two lines; each part is a line of its
        // own, the cut quoted field of the first part running to its end.
        {"line break in a cell", line(15, {{6, "\"r1\r\nr2\""}}),
            {{"f0", "f2", "r1", "", "text"}, {"r2\"", "f8", "f12", "f13", "text"}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runEtc("tp20250716.xlsx", kHeadings + c.dataLines + "\r\n"), "") << c.what;
        EXPECT_EQ(rows("select code, hinmei, bikou3, bikou4, typeof(bikou4) from kyak order by rowid"), c.stored)
            << c.what;
    }
}

// A ministry list without a single drug (no data line with a code, a workbook of headings
// or of nothing) is refused, and its edition stays as it was.
TEST_F(DrugListTest, AMinistryListWithoutADrugReplacesNothing)
{
    ASSERT_EQ(runEtc("tp20250716.xlsx", kHeadings + line(8) + "\r\n"), "");
    const Rows before = rows("select * from kyak");
    const std::string workbook = dir.file("tp20250716.xlsx");
    for (const std::string& csv :
        {kHeadings, kHeadings + ",,,,,,,\r\n,,,,,,,\r\n", std::string("\xEF\xBB\xBF"), std::string()}) {
        sink.calls.clear();
        EXPECT_EQ(runEtc("tp20250716.xlsx", csv), workbook + ": " + kNoDrugCause) << csv;
        EXPECT_EQ(rows("select * from kyak"), before);
    }

    // Real workbooks through the converter: an empty sheet, and the headings alone.
    const fixtures::SheetRows headings = {{"各先発医薬品の後発医薬品の有無に関する情報"}, {"令和7年7月16日時点"}, {},
        {"薬価基準収載医薬品コード", "成分名", "品名", "区分", "備考1", "備考2", "備考3", "備考4"}};
    for (const fixtures::SheetRows& sheet : {fixtures::SheetRows{}, headings}) {
        fixtures::writeWorkbook(workbook, sheet);
        EXPECT_EQ(framed(connection, [&] { Ins_ETC(connection, workbook, &sink, {}, csvFolder); }),
            workbook + ": " + kNoDrugCause);
        EXPECT_TRUE(fs::is_empty(csvFolder));
        EXPECT_EQ(rows("select * from kyak"), before);
    }
}

TEST_F(DrugListTest, ShortFileNameGivesWhatItHasAsTheEdition)
{
    ASSERT_EQ(runEtc("tp202507", kHeadings + line(8)), "");
    ASSERT_EQ(runEtc("x", kHeadings + line(8)), "");
    EXPECT_EQ(rows("select ymd from kyak order by rowid"), (Rows{{"202507"}, {""}}));
}

TEST_F(DrugListTest, AFailedMinistryListLeavesKyakAsItWas)
{
    ASSERT_EQ(runEtc("tp20250716.xlsx", kHeadings + line(8, {{0, "old1"}}) + "\r\n" + line(8, {{0, "old2"}})), "");
    ASSERT_EQ(runEtc("tp20241001.xlsx", kHeadings + line(8, {{0, "other"}})), "");
    const Rows before = rows("select * from kyak order by rowid");
    const std::string workbook = dir.file("tp20250716.xlsx");
    struct Case {
        const char* what;
        std::string csv;
        std::string cause;
    } cases[] = {
        {"six fields", kHeadings + line(8) + "\r\n" + line(6),
            workbook + " (CSV): 6行目の項目数が6です（7項目必要です）"},
        {"empty line", kHeadings + line(8) + "\r\n\r\n" + line(8), "6行目の項目数が0です"},
        {"line break early in a row", kHeadings + line(9, {{2, "\"a\nb\""}}), "5行目の項目数が3です"},
        {"undecodable CSV", kHeadings + "\xff\xfe", "の文字ではありません"},
    };
    for (const auto& c : cases) {
        const std::string message = runEtc("tp20250716.xlsx", c.csv);
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(rows("select * from kyak order by rowid"), before) << c.what;
    }

    // The conversion fails: the cause reaches the caller, naming the workbook.
    std::string message = runEtcWith("tp20250716.xlsx", [](const std::string&, const std::string& out, int) {
        writeFile(out, "half"); // whatever it left is removed too
        throw std::runtime_error("cannot open the workbook");
    });
    EXPECT_EQ(message, workbook + ": " + causes::exceptionText(std::runtime_error("cannot open the workbook")));
    EXPECT_EQ(rows("select * from kyak order by rowid"), before);

    connection.exec("drop table kyak");
    EXPECT_NE(runEtc("tp20250716.xlsx", kHeadings + line(8)).find("no such table: kyak"), std::string::npos);
}

// The whole step with the real converter on a real workbook.
TEST_F(DrugListTest, MinistryWorkbookEndToEnd)
{
    const std::string workbook = dir.file("tp20250716-01.xlsx");
    fixtures::writeWorkbook(
        workbook, {
                      {"各先発医薬品の後発医薬品の有無に関する情報"},
                      {"令和7年7月16日時点"},
                      {},
                      {"薬価基準収載医薬品コード", "成分名", "品名", "区分", "備考1", "備考2", "備考3", "備考4"},
                      {"1124001F1022", "エスタゾラム", "ユーロジン１ｍｇ錠", "2", "", "", "", "1"},
                      {"2149039F1020", "アムロジピン", "錠,5mg \"OD\"", "3", "a", "b", "c"},
                  });
    std::string message = framed(connection, [&] { Ins_ETC(connection, workbook, &sink, {}, csvFolder); });
    ASSERT_EQ(message, "");
    EXPECT_TRUE(fs::is_empty(csvFolder));
    EXPECT_EQ(rows("select * from kyak order by rowid"),
        (Rows{{"20250716", "1124001F1022", "エスタゾラム", "ユーロジン１ｍｇ錠", "2", "", "", "", "1"},
            {"20250716", "2149039F1020", "アムロジピン", "錠,5mg \"OD\"", "3", "a", "b", "c", ""}}));
    EXPECT_EQ(sink.calls.back(), std::make_pair(std::int64_t{6}, std::int64_t{6}));

    // Not a workbook: the conversion fails, naming the file, and the edition stays.
    writeFile(workbook, "not a zip");
    message = framed(connection, [&] { Ins_ETC(connection, workbook, &sink, {}, csvFolder); });
    EXPECT_NE(message.find(workbook), std::string::npos) << message;
    EXPECT_EQ(rows("select count(*) from kyak"), (Rows{{"2"}}));
    EXPECT_TRUE(fs::is_empty(csvFolder));
}

// A ministry workbook of one data row with the given code.
void writeMinistryWorkbook(const std::string& path, const std::string& code)
{
    fixtures::writeWorkbook(path, {{"title"}, {"date"}, {}, {"code", "a", "b", "c", "d", "e", "f", "g"},
                                      {code, "成分", "品名", "3", "", "", "", ""}});
}

// Links planted under the names a temporary CSV might take, pointing at a file of the
// user's: the step follows none of them and the file keeps its content.
TEST_F(DrugListTest, PlantedLinksAreNeverFollowed)
{
    const std::string target = dir.file("precious.txt");
    writeFile(target, "keep me");
    for (const char* name : {"qorvelexport.csv", "qorvelexport.csv.part"})
        fs::create_symlink(target, csvFolder / name);
    const std::string workbook = dir.file("tp20250716.xlsx");
    writeMinistryWorkbook(workbook, "P1");

    ASSERT_EQ(framed(connection, [&] { Ins_ETC(connection, workbook, &sink, {}, csvFolder); }), "");
    EXPECT_EQ(fixtures::readFile(target), "keep me");
    EXPECT_EQ(fs::read_symlink(csvFolder / "qorvelexport.csv"), target);
    EXPECT_EQ(rows("select ymd, code from kyak"), (Rows{{"20250716", "P1"}}));
}

// Two imports at once, on two databases, with the same program folder: each stores its
// own workbook. Both conversions are made to finish before either step reads its CSV,
// the moment at which a name shared between runs hands one run the other's list.
TEST(DrugListTemporaryCsv, TwoImportsAtOnceEachStoreTheirOwnWorkbook)
{
    TempDir shared;
    const fs::path program = shared.path() / "program";
    fs::create_directory(program);
    for (int round = 0; round < 5; ++round) {
        std::mutex mutex;
        std::condition_variable bothConverted;
        int converted = 0;
        auto convert = [&](const std::string& in, const std::string& out, int format) {
            ConvertExcelFile(in, out, format);
            std::unique_lock lock(mutex);
            ++converted;
            bothConverted.notify_all();
            bothConverted.wait_for(lock, std::chrono::seconds(5), [&] { return converted == 2; });
        };
        std::string messages[2];
        Rows stored[2];
        auto import = [&](int run) {
            TempDir own;
            db::Connection connection(qorvel::testing::makeDatabase(own));
            const std::string workbook = own.file("tp20250716.xlsx");
            writeMinistryWorkbook(workbook, "RUN" + std::to_string(run));
            messages[run] = framed(connection, [&] { Ins_ETC(connection, workbook, nullptr, convert, program); });
            stored[run] = query(connection, "select ymd, code from kyak");
        };
        std::thread first(import, 0), second(import, 1);
        first.join();
        second.join();
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(messages[run], "") << "round " << round << ", run " << run;
            EXPECT_EQ(stored[run], (Rows{{"20250716", "RUN" + std::to_string(run)}})) << "round " << round;
        }
    }
}

TEST_F(DrugListTest, EngineErrorsNameTheFileAndLine)
{
    // An insert that the engine refuses: a trigger stands in for any engine failure.
    connection.exec("create trigger refuse before insert on yak when new.yjcode = 'bad' "
                    "begin select raise(abort, 'refused'); end");
    const std::string message = runY(yLine("ok", "n", "k") + "\n" + yLine("bad", "n", "k"));
    EXPECT_NE(
        message.find(dir.file("y.csv") + ": 2行目: " + causes::engineMessage(SQLITE_CONSTRAINT_TRIGGER, "refused")),
        std::string::npos)
        << message;
    EXPECT_EQ(rows("select count(*) from yak"), (Rows{{"0"}}));
}

} // namespace
