#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "claimintake/claimfile.h"
#include "tests/testutil.h"
#include "shared/core/text.h"

using namespace qorvel;
using namespace qorvel::claimintake;
using qorvel::testing::query;
using qorvel::testing::TempDir;
using qorvel::testing::toCp932;
using qorvel::testing::writeFile;

namespace {

// A line of n tab-separated fields "v0".."v{n-1}", with some fields replaced.
std::string line(int n, std::map<int, std::string> replace = {})
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (i)
            out += '\t';
        auto it = replace.find(i);
        out += it != replace.end() ? it->second : "v" + std::to_string(i);
    }
    return out;
}

struct RecordingSink : ProgressSink {
    std::int64_t maximum = -1, position = -1;
    std::vector<std::pair<std::int64_t, std::int64_t>> shown; // every update, in order
    int pendingCalls = 0;
    std::function<void()> onPendingInput; // what the user does meanwhile
    void setProgress(std::int64_t m, std::int64_t p) override
    {
        maximum = m, position = p;
        shown.emplace_back(m, p);
    }
    void processPendingInput() override
    {
        ++pendingCalls;
        if (onPendingInput)
            onPendingInput();
    }
};

// A claims file of lines lines of about a kilobyte each: large enough for several of the
// reader's pieces and for its second thread.
std::string largeFile(int fields, int lines)
{
    std::string bytes;
    const std::string wide(450, 'w');
    for (int i = 0; i < lines; ++i)
        bytes += line(fields, {{1, std::to_string(i)}, {fields - 1, wide}, {fields - 2, wide}}) + "\r\n";
    return bytes;
}

class ClaimFileTest : public ::testing::Test {
protected:
    TempDir dir;
    db::Connection connection{qorvel::testing::makeDatabase(dir)};
    RecordingSink sink;

    // One step as the run frames it: transaction, the step's delete of the month, read,
    // commit; rollback on failure. Returns the failure's message, empty on success.
    std::string runStep(ClaimStep step, std::string_view bytes, const std::string& month = "202404", int division = 0)
    {
        const std::string path = dir.file("claims.txt");
        writeFile(path, bytes);
        return runStepOnPath(step, path, month, division);
    }

    std::string runStepOnPath(
        ClaimStep step, const std::string& path, const std::string& month = "202404", int division = 0)
    {
        db::Transaction transaction(connection);
        try {
            replaceClaimMonth(connection, step, path, {month, division}, &sink);
            transaction.commit();
            return {};
        } catch (const std::exception& e) {
            transaction.rollback();
            return e.what();
        }
    }

    qorvel::testing::Rows rows(const std::string& table)
    {
        return query(connection, "select * from " + table + " order by rowid");
    }
};

} // namespace

TEST_F(ClaimFileTest, EachLineBecomesOneRowOfTheMonthAndDivision)
{
    const std::string name = "ロキソニン錠６０ｍｇ";
    std::string file = toCp932(line(25, {{9, name}}) + "\r\n" + line(25) + "\r\n");
    ASSERT_EQ(runStep(ClaimStep::EN, file, "202404", 1), "");
    auto r = rows("En");
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[0].size(), 27u);
    EXPECT_EQ(r[0][0], "202404");
    EXPECT_EQ(r[0][1], "1");
    EXPECT_EQ(r[0][2], "v0");
    EXPECT_EQ(r[0][11], name);
    EXPECT_EQ(r[0][26], "v24");
    EXPECT_EQ(sink.maximum, 1);
    EXPECT_EQ(sink.position, 2);
}

TEST_F(ClaimFileTest, ValuesAreStoredAsTheFieldRuleAndBindingRuleSay)
{
    struct Case {
        const char* what;
        std::string field; // written into field 9 (meisyou) of an F line
        std::string stored;
    } cases[] = {
        {"two tabs give an empty text", "", ""},
        {"trailing blanks and controls are cut", "abc  \x01", "abc"},
        {"leading and full-width blanks stay", " 　abc　", " 　abc　"},
        {"quoted tab and doubled quote", "\"a\tb\"\"c\"", "a\tb\"c"},
    };
    for (const auto& c : cases) {
        // Field 10 of an F line is meisyou (column 13).
        std::string text = line(19, {{10, c.field}});
        ASSERT_EQ(runStep(ClaimStep::FN, toCp932(text)), "") << c.what;
        auto r = query(connection, "select meisyou, typeof(meisyou), kmkjyouhou from Fn");
        ASSERT_EQ(r.size(), 1u) << c.what;
        EXPECT_EQ(r[0][0], c.stored) << c.what;
        EXPECT_EQ(r[0][1], "text") << c.what;
        EXPECT_EQ(r[0][2], "v18") << c.what;
    }
}

TEST_F(ClaimFileTest, LineBreaksFieldCountsAndEncodings)
{
    const std::string a = line(25, {{0, "first"}});
    const std::string b = line(25, {{0, "second"}});
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> firstFields; // empty: the step fails
    } cases[] = {
        {"CR LF with a final break", a + "\r\n" + b + "\r\n", {"first", "second"}},
        {"LF only", a + "\n" + b, {"first", "second"}},
        {"CR only", a + "\r" + b + "\r", {"first", "second"}},
        {"empty file", "", {}},
        {"header-looking first line", line(25, {{0, "scode"}}) + "\r\n", {"scode"}},
        {"26 fields", line(26, {{0, "first"}}), {"first"}},
        {"utf-8 with mark", "\xEF\xBB\xBF" + line(25, {{0, "入院"}}), {"入院"}},
        {"cp932 without mark", toCp932(line(25, {{0, "入院"}})), {"入院"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runStep(ClaimStep::EG, c.bytes), "") << c.what;
        std::vector<std::string> first;
        for (auto& row : query(connection, "select scode from Eg order by rowid"))
            first.push_back(row[0]);
        EXPECT_EQ(first, c.firstFields) << c.what;
    }
}

TEST_F(ClaimFileTest, AFailedStepLeavesTheMonthAsItWas)
{
    ASSERT_EQ(runStep(ClaimStep::FG, line(19, {{0, "old1"}}) + "\r\n" + line(19, {{0, "old2"}})), "");
    const auto before = rows("Fg");
    const std::string good = line(19);
    struct Case {
        const char* what;
        std::string bytes;
        const char* cause;
    } cases[] = {
        {"blank line inside", good + "\r\n\r\n" + good, "2行目の項目数が0です"},
        {"blank line at the end", good + "\r\n\r\n", "2行目の項目数が0です"},
        {"too few fields", good + "\r\n" + line(18), "2行目の項目数が18です（19項目必要です）"},
        {"undecodable byte", good + "\r\n\x80", "コードページ932（Shift_JIS）の文字ではありません"},
        {"binary junk", std::string("\x00\x01\xff\xfe\x93", 5), "バイト目"},
    };
    for (const auto& c : cases) {
        std::string message = runStep(ClaimStep::FG, c.bytes);
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(rows("Fg"), before) << c.what;
    }
    EXPECT_NE(runStepOnPath(ClaimStep::FG, dir.file("missing.txt")).find("ファイルを開けません"), std::string::npos);
    EXPECT_EQ(rows("Fg"), before);
    connection.exec("drop table Fn");
    EXPECT_NE(runStep(ClaimStep::FN, good).find("no such table: Fn"), std::string::npos);
}

TEST_F(ClaimFileTest, OtherMonthsAndTheOtherDivisionStay)
{
    ASSERT_EQ(runStep(ClaimStep::FN, line(19), "202403", 0), "");
    ASSERT_EQ(runStep(ClaimStep::FN, line(19), "202404", 1), "");
    ASSERT_EQ(runStep(ClaimStep::FN, line(19) + "\n" + line(19), "202404", 0), "");
    ASSERT_EQ(runStep(ClaimStep::FN, line(19), "202404", 0), "");
    EXPECT_EQ(query(connection, "select yymm, yymmkbn, count(*) from Fn group by 1, 2 order by 1, 2"),
        (qorvel::testing::Rows{{"202403", "0", "1"}, {"202404", "0", "1"}, {"202404", "1", "1"}}));
}

TEST_F(ClaimFileTest, MaterialsFeeLandsInColumn18OfBothFTables)
{
    const std::string text = line(19, {{15, "fee"}});
    ASSERT_EQ(runStep(ClaimStep::FN, text), "");
    ASSERT_EQ(runStep(ClaimStep::FG, text), "");
    EXPECT_EQ(query(connection, "select kmzairyoryou from Fn")[0][0], "fee");
    EXPECT_EQ(query(connection, "select kmzairyouryou from Fg")[0][0], "fee");
}

TEST_F(ClaimFileTest, OneLineFileShowsMaximumZeroAndPositionOne)
{
    ASSERT_EQ(runStep(ClaimStep::EN, line(25)), "");
    EXPECT_EQ(sink.maximum, 0);
    EXPECT_EQ(sink.position, 1);
    EXPECT_GE(sink.pendingCalls, 1);
}

// A large file is read in pieces while its rows are stored, and its lines are counted
// beside them: the bar is held back until the count is known, so every update it gets has
// the whole file's maximum. (Where the first update falls depends on how soon the count
// comes: at the first line on an idle machine, later under a sanitizer.)
TEST_F(ClaimFileTest, EveryUpdateOfTheBarOfALargeFileHasTheWholeFilesMaximum)
{
    constexpr int kLines = 3000;
    ASSERT_EQ(runStep(ClaimStep::FN, largeFile(19, kLines)), "");
    ASSERT_FALSE(sink.shown.empty());
    int last = 0;
    for (const auto& [maximum, position] : sink.shown) {
        EXPECT_EQ(maximum, kLines - 1) << "at position " << position;
        EXPECT_GT(position, last);
        last = position;
    }
    EXPECT_EQ(sink.shown.back().second, kLines);
    EXPECT_EQ(query(connection, "select count(*) from Fn")[0][0], std::to_string(kLines));
}

// A file cut short by another program while its rows are stored fails the step, which
// keeps the month's old rows: the reader holds a few pieces only, so the cut shows.
TEST_F(ClaimFileTest, AFileCutShortWhileReadFailsTheStepAndKeepsTheMonth)
{
    ASSERT_EQ(runStep(ClaimStep::FG, line(19, {{0, "old"}})), "");
    const auto before = rows("Fg");
    const std::string path = dir.file("large.txt");
    const std::string bytes = largeFile(19, 16000);
    writeFile(path, bytes);
    sink.onPendingInput = [&] { std::filesystem::resize_file(path, bytes.size() / 2); };
    EXPECT_EQ(runStepOnPath(ClaimStep::FG, path), path + ": 読み込み中にファイルが短くなりました");
    EXPECT_EQ(rows("Fg"), before);
}
