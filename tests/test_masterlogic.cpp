// The master editor's logic and its command line, on a real database file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "drugflags/cli.h"
#include "shared/core/db.h"
#include "shared/core/causes.h"
#include "drugflags/listtext.h"
#include "drugflags/masterlogic.h"
#include "tests/testutil.h"

namespace db = qorvel::db;
namespace df = qorvel::drugflags;
using qorvel::testing::query;
using qorvel::testing::Rows;
using qorvel::testing::TempDir;

namespace {

// What a statement blocked by another program's lock says.
const std::string kLocked = qorvel::causes::engineMessage(SQLITE_BUSY, "database is locked");

// Two lists: the latest (20240401) and an older one whose drugs must never show.
// Latest list in code order: 1149019F1560, 2149039F1030, 3999001X1010.
void addLists(db::Connection& c)
{
    c.exec("insert into yak values"
           "('20240401','2149039F1030','Amlodipine OD 5mg','621490301'),"
           "('20240401','3999001X1010','test_drug 100%','629999001'),"
           "('20240401','1149019F1560','ロキソプロフェン錠60mg','620000001'),"
           "('20240301','2149039F1030','Amlodipine OLD','621490301'),"
           "('20240301','9999999Z9999','OldOnly','600000000')");
    c.exec("insert into ms_yak values ('1149019F1560', 0.5, 1)");
}

std::vector<std::string> codes(const std::vector<df::DrugRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.yjcode);
    return out;
}

class MasterLogic : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = qorvel::testing::makeDatabase(dir);
    db::Connection connection{path};
};

} // namespace

TEST_F(MasterLogic, SearchFindsTheLatestListByJoinedTextInCodeOrder)
{
    addLists(connection);
    const std::string a = "2149039F1030", b = "1149019F1560", c = "3999001X1010";
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", {b, a, c}},   // the whole latest list, by yjcode
        {"1030621", {a}},  // across the code and the price code
        {"301Amlo", {a}},  // across the price code and the name
        {"Amlo%5mg", {a}}, // '%' in the middle: any run of characters
        {"ロキ%60", {b}},
        {"t_st", {c}}, // '_' typed: any one character
        {"100%", {c}},
        {"AMLODIPINE", {a}}, // ASCII letters ignore case
        {"amlodipine od", {a}},
        {"Amlo  ", {a}}, // trailing blanks removed by the binding rule
        {" 5mg", {a}},   // leading blanks kept
        {"OldOnly", {}}, // only in the older list
        {"9999999Z", {}},
        {"Amlodipine OLD", {}}, // the older list's name of a drug still listed
        {"F1", {b, a}},
    };
    for (const Case& test : cases)
        EXPECT_EQ(codes(df::search(connection, test.text)), test.expected) << "search text: '" << test.text << "'";
}

// Full and half width and letter case folded away, the sound marks of half-width katakana
// joined to their kana; a search that finds nothing as typed searches again so and says so.
TEST_F(MasterLogic, ASearchInAnyWidthFindsWhatTheTypedOneMisses)
{
    struct Fold {
        const char* text;
        const char* folded;
    };
    const Fold folds[] = {
        {"テープ７０ｍｇ", "テープ70mg"},
        {"ﾃｰﾌﾟ70MG", "テープ70mg"},
        {"ｶﾞﾊﾟﾍﾟﾝﾁﾝ　ｳﾞｨ", "ガパペンチン ヴィ"},
        {"ﾂﾞﾄﾞﾎﾟﾞ", "ヅドポ゛"},
        {"ＡＢＣ－１", "abc-1"},
    };
    for (const Fold& f : folds)
        EXPECT_EQ(df::widthFolded(f.text), f.folded) << f.text;

    connection.exec("insert into yak values ('20240401','2649001S1010','ロキソプロフェンテープ７０ｍｇ','620000009'),"
                    "('20240401','1149019F1560','ロキソプロフェン錠60mg','620000001')");
    df::SearchResult found = df::searchAnyWidth(connection, "テープ70mg");
    EXPECT_EQ(codes(found.rows), std::vector<std::string>{"2649001S1010"});
    EXPECT_TRUE(found.widthIgnored);
    EXPECT_EQ(df::searchNote(found), "全角・半角を区別せずに探しました");

    found = df::searchAnyWidth(connection, "錠60");
    EXPECT_EQ(codes(found.rows), std::vector<std::string>{"1149019F1560"});
    EXPECT_EQ(df::searchNote(found), ""); // found as typed

    found = df::searchAnyWidth(connection, "ガーゼ");
    EXPECT_TRUE(found.rows.empty());
    EXPECT_EQ(df::searchNote(found), "該当する薬品はありません");
}

// Words apart by blanks (half or full width) must each be found, each as one text is: as
// typed first ('%' and '_' acting in their own word only), then with width and case folded
// away. Each word is bound, never part of the statement.
TEST_F(MasterLogic, SearchTextOfSeveralWordsFindsTheDrugsHoldingEveryWord)
{
    addLists(connection);
    connection.exec("insert into yak values ('20240401','2171022F1020','アムロジピン錠５ｍｇ「トーワ」','620000005')");
    const std::string a = "2149039F1030", c = "3999001X1010", t = "2171022F1020";
    struct Case {
        const char* text;
        std::vector<std::string> expected;
        bool widthIgnored;
    };
    const Case cases[] = {
        {"Amlodipine 5mg", {a}, false},                                    // both words, apart in the name
        {"5mg Amlodipine", {a}, false},                                    // in any order
        {"Amlodipine 10mg", {}, false},                                    // one word missing
        {"Amlodipine　5mg", {a}, false},                                   // the full-width space
        {"  Amlodipine 　 OD  ", {a}, false},                              // blanks around and between
        {"Amlo%5 OD", {a}, false},                                         // '%' in its word
        {"t_st 100%", {c}, false},                                         // '_' in its word
        {"t_st Amlo", {}, false},                                          // a wildcard does not reach the other word
        {"Amlo' OD", {}, false},                                           // a quote is a character of the word
        {"アムロジピン 5mg", {t}, true},                                   // one word in another width
        {"ｱﾑﾛｼﾞﾋﾟﾝ ５MG", {t}, true}, {"アムロジピン ５ｍｇ", {t}, false}, // as typed
        {"ｱﾑﾛｼﾞﾋﾟﾝ 10mg", {}, false}, {"2171022 トーワ", {t}, false},      // the code and the name
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("search text: '") + test.text + "'");
        const df::SearchResult found = df::searchAnyWidth(connection, test.text);
        EXPECT_EQ(codes(found.rows), test.expected);
        EXPECT_EQ(found.widthIgnored, test.widthIgnored);
    }
}

TEST_F(MasterLogic, SearchListsSettingsOrTheirDefaults)
{
    addLists(connection);
    const auto rows = df::search(connection, "");
    ASSERT_EQ(rows.size(), 3u);
    // With an ms_yak row: its values, the flag as text.
    EXPECT_EQ(rows[0].yakcode, "620000001");
    EXPECT_EQ(rows[0].name, "ロキソプロフェン錠60mg");
    EXPECT_DOUBLE_EQ(rows[0].keisu, 0.5);
    EXPECT_EQ(rows[0].jyogaiflg, "1");
    EXPECT_TRUE(df::isRedRow(rows[0].jyogaiflg));
    // Without one: 1.0 and "0".
    EXPECT_EQ(rows[1].yjcode, "2149039F1030");
    EXPECT_DOUBLE_EQ(rows[1].keisu, 1.0);
    EXPECT_EQ(rows[1].jyogaiflg, "0");
    EXPECT_FALSE(df::isRedRow(rows[1].jyogaiflg));
}

TEST_F(MasterLogic, SavingTwiceLeavesOneRowWithTheSecondValues)
{
    addLists(connection);
    auto first = df::saveRow(connection, "2149039F1030", 0.5, "0:しない");
    EXPECT_EQ(first.status, df::SaveStatus::Inserted);
    auto second = df::saveRow(connection, "2149039F1030", 2, "1:する");
    EXPECT_EQ(second.status, df::SaveStatus::Updated);
    EXPECT_TRUE(second.saved());
    EXPECT_EQ(query(connection, "select yjcode, keisu, typeof(keisu), jyogaiflg, typeof(jyogaiflg) from ms_yak"
                                " where yjcode = '2149039F1030'"),
        (Rows{{"2149039F1030", "2.0", "real", "1", "integer"}}));
    // The next search lists the saved flag as "1", and the row turns red.
    const auto rows = df::search(connection, "Amlodipine");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].keisu, 2.0);
    EXPECT_EQ(rows[0].jyogaiflg, "1");
    EXPECT_TRUE(df::isRedRow(rows[0].jyogaiflg));
}

TEST_F(MasterLogic, FlagTextsAreStoredAsIntegersAndShownByTheDisplayRule)
{
    struct Case {
        const char* text;
        const char* stored;
        const char* shown;
        bool red;
    };
    const Case cases[] = {
        {"0", "0", "0:しない", false},
        {"0:しない", "0", "0:しない", false},
        {"1:する", "1", "1:する", false},
        {"1", "1", "1:する", true},
        {"5", "1", "1:する", false},
        {"", "1", "1:する", false},
        {"0 ", "1", "1:する", false},
        {"00", "1", "1:する", false},
    };
    int n = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string("flag text: '") + test.text + "'");
        const std::string code = "code" + std::to_string(n++);
        EXPECT_EQ(df::saveRow(connection, code, 1.0, test.text).status, df::SaveStatus::Inserted);
        EXPECT_EQ(query(connection, "select jyogaiflg, typeof(jyogaiflg) from ms_yak where yjcode = '" + code + "'"),
            (Rows{{test.stored, "integer"}}));
        EXPECT_EQ(df::flagDisplayText(test.text), test.shown);
        EXPECT_EQ(df::isRedRow(test.text), test.red);
    }
}

TEST_F(MasterLogic, AnEmptyCoefficientSavesZero)
{
    const auto keisu = df::parseCoefficient("");
    ASSERT_TRUE(keisu.ok());
    EXPECT_EQ(df::saveRow(connection, "2149039F1030", *keisu.value, "0").status, df::SaveStatus::Inserted);
    EXPECT_EQ(query(connection, "select keisu, typeof(keisu), jyogaiflg from ms_yak"), (Rows{{"0.0", "real", "0"}}));
}

TEST(Coefficient, TypedTextsAreDecimalNumbersOrRefused)
{
    struct Accepted {
        const char* text;
        double value;
    };
    const Accepted accepted[] = {
        {"0.5", 0.5}, {"2", 2.0}, {".5", 0.5}, {"5.", 5.0}, {"007", 7.0}, {"", 0.0}, {"0", 0.0}, {"12.25", 12.25}};
    for (const auto& test : accepted) {
        const auto parsed = df::parseCoefficient(test.text);
        ASSERT_TRUE(parsed.ok()) << test.text;
        EXPECT_DOUBLE_EQ(*parsed.value, test.value) << test.text;
        EXPECT_TRUE(parsed.error.empty());
    }
    const std::string refused[] = {
        ".", "1.2.3", "..", "abc", "-1", " 1", "1 ", "1e5", "1,5", "１", "+1", std::string(400, '9')};
    for (const auto& text : refused) {
        const auto parsed = df::parseCoefficient(text);
        EXPECT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error, "'" + text + "' はフィールド 'keisu' の値として有効な浮動小数点値ではありません");
    }
}

TEST_F(MasterLogic, ALockedDatabaseLeavesTheRowUnsavedAndWritesNothing)
{
    {
        db::Connection setup(path); // its locks end with it
        addLists(setup);
    }
    {
        db::Connection other(path);
        other.exec("insert into kyak values ('20240401','x','','','2','','','','')"); // holds its exclusive lock
        const auto result = df::saveRow(connection, "2149039F1030", 0.5, "1");
        EXPECT_FALSE(result.saved());
        EXPECT_EQ(result.status, df::SaveStatus::NotSaved);
        EXPECT_EQ(result.cause, kLocked);
        try {
            df::search(connection, "");
            ADD_FAILURE() << "listed through another program's lock";
        } catch (const db::Error& e) {
            EXPECT_EQ(std::string(e.what()), kLocked);
        }
    }
    EXPECT_EQ(query(connection, "select yjcode, keisu, jyogaiflg from ms_yak"), (Rows{{"1149019F1560", "0.5", "1"}}));
}

// An insert that fails for a reason other than the drug's own row is a failed save: the
// update does not run, the cause is the insert's. Here ms_yak is laid out differently from
// what the save statements expect, then missing.
TEST(MasterSave, AnInsertFailingForAnotherReasonIsAFailedSave)
{
    TempDir dir;
    db::Connection c(dir.file("odd.sqlite3"));
    c.exec("create table ms_yak (yjcode TEXT PRIMARY KEY, keisu REAL, jyogaiflg INTEGER, extra TEXT)");
    c.exec("insert into ms_yak values ('2149039F1030', 1.0, 0, '')");
    const auto result = df::saveRow(c, "2149039F1030", 0.5, "1");
    EXPECT_FALSE(result.saved());
    EXPECT_EQ(result.cause,
        qorvel::causes::engineMessage(SQLITE_ERROR, "table ms_yak has 4 columns but 3 values were supplied"));
    EXPECT_EQ(query(c, "select keisu, jyogaiflg from ms_yak"), (Rows{{"1.0", "0"}})) << "the update must not run";

    c.exec("drop table ms_yak");
    const auto missing = df::saveRow(c, "2149039F1030", 0.5, "0");
    EXPECT_EQ(missing.status, df::SaveStatus::NotSaved);
    EXPECT_EQ(missing.cause.rfind(qorvel::causes::engineMessage(SQLITE_ERROR, "no such table: ms_yak"), 0), 0u)
        << missing.cause;
}

TEST_F(MasterLogic, ARowWithoutCodeIsNotSaved)
{
    for (const char* code : {"", "  "}) {
        const auto result = df::saveRow(connection, code, 1.0, "0");
        EXPECT_EQ(result.status, df::SaveStatus::NotSaved) << "'" << code << "'";
        EXPECT_FALSE(result.cause.empty());
    }
    EXPECT_EQ(query(connection, "select count(*) from ms_yak"), (Rows{{"0"}}));
}

// ---- the command line, run in a folder holding its own qorvel.sqlite3 ----

namespace {

using qorvel::testing::InFolder;

using Outcome = qorvel::testing::ProgramRun;

Outcome headless(std::vector<std::string> args)
{
    return qorvel::testing::runCommand(df::runHeadless, "drugflags", std::move(args));
}

// A folder holding its own qorvel.sqlite3 with the two lists, where the command runs.
class DrugflagsCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        db::Connection c;
        addLists(c);
    }
    static void exec(const std::string& sql)
    {
        db::Connection c;
        c.exec(sql);
    }

    TempDir dir;
    std::string path = qorvel::testing::makeDatabase(dir);
    InFolder here{dir.path()};
};

} // namespace

TEST_F(DrugflagsCommand, ListsAsJsonAndSavesByTheSaveRule)
{
    exec("insert into yak values ('20240401','4000000A0000','say \"hi\"\\','1')");

    Outcome run = headless({"--search", "", "--format", "json"});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "[{\"yjcode\":\"1149019F1560\",\"yakcode\":\"620000001\",\"name\":\"ロキソプロフェン錠60mg\","
                       "\"keisu\":0.5,\"jyogaiflg\":\"1\"},"
                       "{\"yjcode\":\"2149039F1030\",\"yakcode\":\"621490301\",\"name\":\"Amlodipine OD 5mg\","
                       "\"keisu\":1.0,\"jyogaiflg\":\"0\"},"
                       "{\"yjcode\":\"3999001X1010\",\"yakcode\":\"629999001\",\"name\":\"test_drug 100%\","
                       "\"keisu\":1.0,\"jyogaiflg\":\"0\"},"
                       "{\"yjcode\":\"4000000A0000\",\"yakcode\":\"1\",\"name\":\"say \\\"hi\\\"\\\\\","
                       "\"keisu\":1.0,\"jyogaiflg\":\"0\"}]\n");

    run = headless({"--set", "2149039F1030", "", "5"});
    EXPECT_EQ(run.rc, 0) << run.err;
    run = headless({"--search", "Amlo", "--format", "csv"});
    EXPECT_EQ(run.out, "yjcode,yakcode,name,keisu,jyogaiflg\n2149039F1030,621490301,Amlodipine OD 5mg,0.0,1\n");

    run = headless({"--set", "2149039F1030", "1.2.3", "0"});
    EXPECT_EQ(run.rc, 1);
    EXPECT_EQ(run.err, "'1.2.3' はフィールド 'keisu' の値として有効な浮動小数点値ではありません\n");

    const std::vector<std::string> wrong[] = {
        {},
        {"--bogus"},
        {"--search"},
        {"--set", "a", "1"},
        {"--search", "a", "--set", "a", "1", "0"},
        {"--search", "a", "--format", "xml"},
        {"--set", "a", "1", "0", "--format", "json"},
    };
    for (const auto& args : wrong)
        EXPECT_EQ(headless(args).rc, 2) << (args.empty() ? std::string("(none)") : args.front());

    {
        db::Connection other;
        other.exec("insert into kyak values ('20240401','x','','','2','','','','')");
        run = headless({"--set", "2149039F1030", "3", "0"});
        EXPECT_EQ(run.rc, 1);
        EXPECT_EQ(run.err, kLocked + "\n");
        run = headless({"--search", ""});
        EXPECT_EQ(run.rc, 2);
        EXPECT_EQ(run.err, kLocked + "\n");
    }
    db::Connection c;
    EXPECT_EQ(query(c, "select keisu, jyogaiflg from ms_yak where yjcode = '2149039F1030'"), (Rows{{"0.0", "1"}}));
}

// The command line searches by the same rule as the window.
TEST_F(DrugflagsCommand, SearchesBySeveralWords)
{
    exec("insert into yak values ('20240401','2171022F1020','アムロジピン錠５ｍｇ','620000005')");
    const Outcome run = headless({"--search", "アムロジピン 5mg", "--format", "csv"});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "yjcode,yakcode,name,keisu,jyogaiflg\n2171022F1020,620000005,アムロジピン錠５ｍｇ,1.0,0\n");
    EXPECT_EQ(run.err, "全角・半角を区別せずに探しました\n");
}

// A typed code that the latest list does not hold would make a row nobody ever sees in
// the window: refused with the cause, nothing written. The binding rule applies first.
TEST_F(DrugflagsCommand, ACodeTheLatestListDoesNotHoldIsRefused)
{
    const struct {
        const char* code;
        bool saved;
    } cases[] = {
        {"9999999Z9999", false}, // in an older list only
        {"2149039F103", false},  // a typo
        {"5555555X5555", false}, // in no list
        {"3999001X1010 ", true}, // listed, once the trailing space is cut
    };
    for (const auto& c : cases) {
        const Outcome run = headless({"--set", c.code, "2", "0"});
        const std::string bound(db::trimBoundText(c.code));
        EXPECT_EQ(run.rc, c.saved ? 0 : 1) << c.code;
        EXPECT_EQ(run.err, c.saved ? "" : "薬品コード（YJコード）" + bound + " は最新の薬品リストにありません\n")
            << c.code;
        db::Connection check;
        EXPECT_EQ(
            query(check, "select count(*) from ms_yak where yjcode = '" + bound + "'"), (Rows{{c.saved ? "1" : "0"}}))
            << c.code;
    }
}

// The table shows the window's grid: its titles, the codes centred, the coefficient as the
// grid writes it ("1", not the data's "1.0") and right-aligned, the flag by the display
// rule, columns measured in terminal columns (half-width katakana take one).
TEST_F(DrugflagsCommand, TheTableShowsTheGrid)
{
    exec("insert into yak values ('20240401','2149040F1000','ｱﾑﾛｼﾞﾋﾟﾝ錠','621490401')");
    exec("insert into ms_yak values ('2149040F1000', 12.25, 0)");
    const Outcome run = headless({"--search", ""});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "  YJコード    薬価基準医薬品コード           名称           係数     除外\n"
                       "1149019F1560       620000001        ロキソプロフェン錠60mg    0.5  1:する\n"
                       "2149039F1030       621490301        Amlodipine OD 5mg           1  0:しない\n"
                       "2149040F1000       621490401        ｱﾑﾛｼﾞﾋﾟﾝ錠              12.25  0:しない\n"
                       "3999001X1010       629999001        test_drug 100%              1  0:しない\n");
}

// The coefficient's text in the grid: fifteen significant digits, halves away from zero.
TEST(DrugListText, CoefficientAsTheGridWritesIt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::string> cases[] = {
        {1, "1"},
        {0.5, "0.5"},
        {0, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.3"},
        {33110032036284.25, "33110032036284.3"},   // a half: away from zero, not to even
        {-9255700530942.125, "-9255700530942.13"}, // likewise
        {999999999999999.5, "1e+15"},
        {123456789012345.6, "123456789012346"},
        {1e20, "1e+20"},
        {0.0001, "0.0001"},
        {0.00001234, "1.234e-05"},
        {inf, "∞"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(df::coefficientText(value), text) << value;
}

// A coefficient past the finite (as other tools might store it) is "∞" in a table and in
// CSV, as in the window, and null in JSON.
TEST_F(DrugflagsCommand, AnInfiniteCoefficientIsTheSignForPeopleAndNullInJson)
{
    exec("insert into ms_yak values ('2149039F1030', 1e999, 0)");
    Outcome run = headless({"--search", "Amlo", "--format", "json"});
    EXPECT_EQ(run.out, "[{\"yjcode\":\"2149039F1030\",\"yakcode\":\"621490301\",\"name\":\"Amlodipine OD 5mg\","
                       "\"keisu\":null,\"jyogaiflg\":\"0\"}]\n");
    run = headless({"--search", "Amlo", "--format", "csv"});
    EXPECT_EQ(run.out, "yjcode,yakcode,name,keisu,jyogaiflg\n2149039F1030,621490301,Amlodipine OD 5mg,∞,0\n");
    run = headless({"--search", "Amlo"});
    EXPECT_NE(run.out.find(" ∞  0:しない\n"), std::string::npos) << run.out;
}
