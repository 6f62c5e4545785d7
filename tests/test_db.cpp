/*
 * Checks the database layer against real SQLite files made in temporary folders: how bound text is
 * stored, how a connection opens and behaves under a lock, what the schema holds, and how it is
 * completed in an existing file. Most tests write through one object and read the outcome back
 * with query(), which returns rows of strings, so numbers are compared as text. Connections take
 * exclusive locks and keep them, so a test that opens the same file again first closes the earlier
 * connection by ending its scope; the lock test leaves it open on purpose. The last tests run one
 * long recursive query to watch the callbacks a connection makes while a statement runs.
 */
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "shared/core/db.h"
#include "shared/core/causes.h"
#include <sqlite3.h>
#include "shared/core/schema.h"
#include "tests/testutil.h"

using namespace qorvel;
using qorvel::testing::query;
using qorvel::testing::TempDir;

// One prepared insert is bound and run again for each case, and the value is read back together
// with typeof(v), because an empty string stored as null could otherwise pass for an empty text.
// The cut works from the end only: in "abc\t\r\n\x01 " the five last bytes are all below 0x21 and
// go, while "!" is 0x21 itself and stays.
TEST(BindingRule, TrailingCharactersBelowU0021AreCutAndEmptyStaysText)
{
    // The full-width space is the bytes E3 80 80, which stay only if bytes are compared as
    // unsigned: as signed chars they would be negative and so below 0x21. Where it stands before
    // abc the literal is split in two, since a \x escape takes all hex digits that follow and
    // would swallow a, b and c.
    struct Case {
        std::string in, stored;
    } cases[] = {
        {"abc", "abc"},
        {"abc  ", "abc"},
        {"abc\t\r\n\x01 ", "abc"},
        {" abc", " abc"},
        {"a b", "a b"},
        {"abc\xE3\x80\x80", "abc\xE3\x80\x80"}, // full-width space stays
        {"\xE3\x80\x80"
         "abc",
            "\xE3\x80\x80"
            "abc"},
        {"", ""},
        {"   ", ""},
        {"!", "!"},
    };
    TempDir dir;
    db::Connection connection(dir.file("t.sqlite3"));
    connection.exec("create table t (v TEXT)");
    db::Statement insert(connection, "insert into t values (:v)");
    for (const Case& c : cases) {
        // Leaves the table with just the row of this case, so the select needs no condition.
        connection.exec("delete from t");
        insert.bindText(":v", c.in);
        insert.run();
        auto rows = query(connection, "select v, typeof(v) from t");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][0], c.stored) << "input [" << c.in << "]";
        EXPECT_EQ(rows[0][1], "text") << "input [" << c.in << "]";
    }
}

TEST(Connection, OpensAtFirstStatementWithTheFixedSettings)
{
    TempDir dir;
    const std::string path = dir.file("new.sqlite3");
    db::Connection connection(path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "opened before the first statement";
    auto value = [&](const char* pragma) { return query(connection, pragma).at(0).at(0); };
    EXPECT_EQ(value("PRAGMA cache_size"), "10000");
    EXPECT_EQ(value("PRAGMA locking_mode"), "exclusive");
    EXPECT_EQ(value("PRAGMA synchronous"), "2"); // FULL: every commit synced before it returns
    EXPECT_EQ(value("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(value("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(value("PRAGMA encoding"), "UTF-8");
    EXPECT_TRUE(std::filesystem::exists(path));
    // A new file has no tables: statements fail with the engine's message, and the message
    // says where the tables come from.
    try {
        query(connection, "select * from yak");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        // The whole message is compared: the engine's own text, a line break, then the absolute
        // path and the hint to run setupdb. The path given to the connection may be relative
        // elsewhere, so the message has to spell it out in full.
        EXPECT_EQ(std::string(e.what()), causes::engineMessage(SQLITE_ERROR, "no such table: yak") + "\n"
                                             + std::filesystem::absolute(path).string()
                                             + " にはテーブルがありません。setupdb で作成してください。");
    }
    // A file with some tables but not this one names the missing table the same way.
    connection.exec("create table other (a)");
    try {
        query(connection, "select * from yak");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        // Only the hint is looked for here. It differs from the one for a file without tables, so
        // the two situations must be told apart when the error is built.
        EXPECT_NE(std::string(e.what()).find("setupdb で足りないテーブルを作成できます"), std::string::npos)
            << e.what();
    }
}

// Both connections live in this process, yet SQLite still sets their locks against each other. The
// writer has to stay open until the reader has failed, as closing it would free the file.
TEST(Connection, ALockedDatabaseFailsAtOnce)
{
    TempDir dir;
    const std::string path = qorvel::testing::makeDatabase(dir);
    db::Connection writer(path);
    writer.exec("insert into yak values ('20240101','1','a','b')"); // keeps its exclusive lock
    db::Connection reader(path);
    auto start = std::chrono::steady_clock::now();
    try {
        query(reader, "select count(*) from yak");
        FAIL() << "read through an exclusive lock";
    } catch (const db::Error& e) {
        EXPECT_EQ(std::string(e.what()), causes::engineMessage(SQLITE_BUSY, "database is locked"));
    }
    // A busy timeout on the connection would end in the same message, only later, so the elapsed
    // time is what shows that nothing waited.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

namespace {
struct TableShape {
    const char* name;
    std::vector<std::string> columns; // "name TYPE"
};

// En and Eg share 27 columns and differ only in the fifth and sixth, which the caller names.
// Amounts such as tensu are TEXT as well, hence the one suffix for the whole list.
std::vector<std::string> claimE(const char* c5, const char* c6)
{
    std::vector<std::string> cols = {"yymm", "yymmkbn", "scode", "dscode", c5, c6, "dkbn", "jno", "tencode", "rdcode",
        "kaisyaku", "meisyou", "tensu", "yakuzairyou", "zairyouryou", "yenten", "kaisu", "hno", "rdscode", "jisymd",
        "rdsnk", "snk", "drcode", "byotocode", "byotokbn", "ngkbn", "stype"};
    for (auto& c : cols)
        c += " TEXT";
    return cols;
}

// Fn and Fg differ in the fifth and sixth columns and also in the spelling of the 18th:
// kmzairyoryou in one, kmzairyouryou in the other. The spelling is part of the expected schema, so
// it is passed in and not shared.
std::vector<std::string> claimF(const char* c5, const char* c6, const char* c18)
{
    std::vector<std::string> cols = {"yymm", "yymmkbn", "scode", "dscode", c5, c6, "dkbn", "jno", "kmno", "tencode",
        "rdcode", "kaisyaku", "meisyou", "shiyouryou", "tani", "kmtensu", "kmyakuzairyou", c18, "yenten", "jistensu",
        "kmkjyouhou"};
    for (auto& c : cols)
        c += " TEXT";
    return cols;
}
} // namespace

// Eleven tables are checked column by column: the nine, setting and groupname. The four for closed
// months enter only the total, 9 + 1 + 1 + 4 = 15, and the usage copy's tables are left out of it.
TEST(Schema, NineTablesWithTheirColumnsTypesAndKey)
{
    std::vector<TableShape> expected = {
        {"En", claimE("taiymd", "nyuymd")},
        {"Eg", claimE("birthday", "gairaiymd")},
        {"Fn", claimF("taiymd", "nyuymd", "kmzairyoryou")},
        {"Fg", claimF("birthday", "gairaiymd", "kmzairyouryou")},
        {"EFn", {"yymm TEXT", "yymmkbn TEXT", "scode TEXT", "dscode TEXT", "taiymd TEXT", "nyuymd TEXT", "dkbn TEXT",
                    "jno TEXT", "kmno TEXT", "tencode TEXT", "rdcode TEXT", "meisyou TEXT", "jisymd TEXT",
                    "shiyouryou REAL"}},
        {"EFg",
            {"yymm TEXT", "yymmkbn TEXT", "scode TEXT", "dscode TEXT", "birthday TEXT", "gairaiymd TEXT", "dkbn TEXT",
                "jno TEXT", "tencode TEXT", "rdcode TEXT", "meisyou TEXT", "jisymd TEXT", "shiyouryou REAL"}},
        {"kyak", {"ymd TEXT", "code TEXT", "seibunmei TEXT", "hinmei TEXT", "flg TEXT", "bikou1 TEXT", "bikou2 TEXT",
                     "bikou3 TEXT", "bikou4 TEXT"}},
        {"yak", {"ymd TEXT", "yjcode TEXT", "name TEXT", "yakcode TEXT"}},
        {"ms_yak", {"yjcode TEXT", "keisu REAL", "jyogaiflg INTEGER"}},
        {"setting", {"name TEXT", "value TEXT"}},
        {"groupname", {"kind TEXT", "code TEXT", "name TEXT"}},
    };
    TempDir dir;
    db::Connection connection(qorvel::testing::makeDatabase(dir));
    // An underscore in LIKE matches any character, so it is escaped to mean itself; the doubled
    // backslashes reach SQLite as single ones.
    EXPECT_EQ(query(connection, "select count(*) from sqlite_master where type='table' and name not like "
                                "'usagecopy\\_%' escape '\\'")[0][0],
        "15"); // the nine, the settings, the breakdown's names and closed months' four
    for (const TableShape& table : expected) {
        auto info = query(connection, std::string("PRAGMA table_info(") + table.name + ")");
        std::vector<std::string> actual;
        for (auto& row : info)
            actual.push_back(row[1] + " " + row[2]);
        EXPECT_EQ(actual, table.columns) << table.name;
        // The keys: ms_yak's code, the setting's name, the names' kind and code.
        for (auto& row : info) {
            const std::string name = table.name;
            // The pk field is the column's position in the primary key counted from 1, or 0
            // outside it. The key of groupname has two columns, so kind gives 1 and code gives 2.
            const std::string key = (name == "ms_yak" && row[1] == "yjcode") || (name == "setting" && row[1] == "name")
                                            || (name == "groupname" && row[1] == "kind")
                                        ? "1"
                                    : name == "groupname" && row[1] == "code" ? "2"
                                                                              : "0";
            EXPECT_EQ(row[5], key) << table.name << "." << row[1];
        }
    }
}

// The inserts name no columns, so SQLite demands exactly as many values as the table has: yak has
// four, and both three and five are refused. Adding a column to the schema would therefore break
// such inserts.
TEST(Schema, NamesMatchWithoutRegardToCaseAndColumnCountIsPartOfTheFormat)
{
    TempDir dir;
    db::Connection connection(qorvel::testing::makeDatabase(dir));
    connection.exec("insert into MS_yak values ('1', 0.5, 0)");
    connection.exec("insert into efn values ('202401','0','','','','','','','','','','','',1)");
    EXPECT_EQ(query(connection, "select count(*) from ms_yak")[0][0], "1");
    EXPECT_EQ(query(connection, "select count(*) from EFn")[0][0], "1");
    EXPECT_THROW(connection.exec("insert into yak values ('1','2','3')"), db::Error);
    EXPECT_THROW(connection.exec("insert into yak values ('1','2','3','4','5')"), db::Error);
    // Fails because the first insert, written to MS_yak, already stored the code '1' in this same
    // table.
    EXPECT_THROW(connection.exec("insert into ms_yak values ('1', 1, 0)"), db::Error) << "primary key";
}

TEST(Schema, SetupOnAnExistingFileAddsOnlyWhatIsMissing)
{
    TempDir dir;
    const std::string path = dir.file("qorvel.sqlite3");
    {
        // A file made elsewhere: one table with data, with its own extra column and index.
        db::Connection connection(path);
        connection.exec("create table yak (ymd TEXT, yjcode TEXT, name TEXT, yakcode TEXT, note TEXT);"
                        "create index mine on yak (name);"
                        "insert into yak values ('20240101','1','n','c','keep');");
    }
    // The first round adds what is missing and the second must find nothing to do and raise no
    // error. Each round's connection closes at the end of its iteration, which frees the lock for
    // the next.
    for (int run = 0; run < 2; ++run) {
        db::Connection connection(path);
        db::ensureSchema(connection);
    }
    db::Connection connection(path);
    EXPECT_EQ(query(connection, "select note from yak")[0][0], "keep");
    // Five columns means the table kept its extra note column: ensureSchema neither rebuilds nor
    // trims a table such as yak that already exists.
    EXPECT_EQ(query(connection, "select count(*) from pragma_table_info('yak')")[0][0], "5");
    // The nine tables, the settings, the breakdown's names, closed months' four and the usage copy's three.
    EXPECT_EQ(query(connection, "select count(*) from sqlite_master where type='table'")[0][0], "18");
    EXPECT_EQ(query(connection, "select count(*) from sqlite_master where name='mine'")[0][0], "1");
    EXPECT_EQ(query(connection, "select count(*) from sqlite_master where name='En_act'")[0][0], "1");
    EXPECT_TRUE(db::copySchemaCurrent(connection));
}

// The usage copy's tables are derived data: a file with an older shape of them, or with a
// trigger that differs or is missing, gets them as the schema has them (the copies of an
// older shape are gone: the next import writes them again); the nine tables stay as they
// were, and the check of setupdb names no difference for the copy's tables.
TEST(Schema, TheUsageCopysTablesAndTriggersAreMadeAsTheSchemaHasThem)
{
    TempDir dir;
    const std::string path = dir.file("qorvel.sqlite3");
    {
        db::Connection connection(path);
        db::ensureSchema(connection);
        // Sets up each kind of deviation: usagecopy_part with other columns and a row,
        // usagecopy_piece with its shape untouched but a row in it, one trigger missing and one
        // with the right name but another body. That last one would survive a plain "create
        // trigger if not exists". The yak row stands for data that must be kept.
        connection.exec("drop table usagecopy_part;"
                        "create table usagecopy_part (yymm TEXT, yymmkbn TEXT, part INTEGER, first INTEGER, "
                        "last INTEGER, pieces INTEGER, codes BLOB, days BLOB, visits INTEGER, names INTEGER);"
                        "insert into usagecopy_part (yymm) values ('202401');"
                        "insert into usagecopy_piece (yymm) values ('202401');"
                        "drop trigger EFg_copy_update;"
                        "drop trigger Fg_copy_delete;"
                        "create trigger Fg_copy_delete after delete on Fg begin select 1; end;"
                        "insert into yak values ('20240101', 'y', 'n', 'c');");
        EXPECT_FALSE(db::copySchemaCurrent(connection));
        EXPECT_TRUE(db::schemaDifferences(connection).empty());
    }
    {
        db::Connection connection(path);
        db::ensureSchema(connection);
    }
    db::Connection connection(path);
    EXPECT_TRUE(db::copySchemaCurrent(connection));
    EXPECT_EQ(query(connection, "select count(*) from usagecopy_part")[0][0], "0");
    // Its shape was never changed, yet its row must go too: the copy's tables are emptied
    // together, so no piece stays behind without its part.
    EXPECT_EQ(query(connection, "select count(*) from usagecopy_piece")[0][0], "0");
    EXPECT_EQ(query(connection, "select count(*) from yak")[0][0], "1");
    // The total covers the trigger that was dropped and the one that was replaced, so neither may
    // be left out.
    EXPECT_EQ(query(connection, "select count(*) from sqlite_master where type = 'trigger'")[0][0], "16");
}

// SQLite compiles only the first statement of a text and hands back the rest, so without this
// refusal "select 2" would be dropped silently. A closing semicolon leaves nothing after it and is
// accepted. Connection::exec, by contrast, is given several statements at once in the schema
// tests.
TEST(Statement, RefusesATextWithTwoStatements)
{
    TempDir dir;
    db::Connection connection(dir.file("t.sqlite3"));
    EXPECT_THROW(db::Statement(connection, "select 1; select 2"), db::Error);
    EXPECT_NO_THROW(db::Statement(connection, "select 1;"));
}

TEST(Connection, ALongStatementCallsItsTickOnTheThreadThatSetIt)
{
    TempDir dir;
    db::Connection connection(dir.file("t.sqlite3"));
    // Counts to 300000 inside the engine, which keeps a single statement busy for many steps
    // without needing a table.
    const std::string longStatement =
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300000) select count(*) from n";
    int ticks = 0;
    // An interval of zero makes a tick due whenever the connection looks at the clock, so the test
    // does not depend on the machine's speed.
    connection.setStatementTick([&] { ++ticks; }, std::chrono::milliseconds(0));
    EXPECT_EQ(query(connection, longStatement).at(0).at(0), "300000");
    EXPECT_GT(ticks, 0);

    // The same statement on another thread (a commit written by a helper thread) calls nobody.
    const int before = ticks;
    // The join comes before ticks is read again, so the plain int needs no lock.
    std::thread([&] { query(connection, longStatement); }).join();
    EXPECT_EQ(ticks, before);
    // An empty function removes the tick. The query after it runs on the thread that had set it,
    // so only the removal can explain that the count stands still.
    connection.setStatementTick({}, {});
    query(connection, longStatement);
    EXPECT_EQ(ticks, before);
}

// The step count goes up by the same number of steps each call, beside a tick, on the
// thread that set it only, and stops when removed.
TEST(Connection, ALongStatementCountsItsStepsOnTheThreadThatSetThem)
{
    TempDir dir;
    db::Connection connection(dir.file("t.sqlite3"));
    const std::string longStatement =
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < 300000) select count(*) from n";
    std::vector<std::int64_t> counts;
    int ticks = 0;
    connection.setStepCount([&](std::int64_t steps) { counts.push_back(steps); });
    connection.setStatementTick([&] { ++ticks; }, std::chrono::milliseconds(0));
    query(connection, longStatement);
    // Stops the test if too few calls came, since the loop below would pass without checking
    // anything on an empty list.
    ASSERT_GT(counts.size(), 10u);
    // The value passed is a running total and not the steps since the last call: the third call,
    // at i = 2, must report three times kStepsBetweenCounts.
    for (std::size_t i = 0; i < counts.size(); ++i)
        EXPECT_EQ(counts[i], static_cast<std::int64_t>(i + 1) * db::Connection::kStepsBetweenCounts);
    EXPECT_GT(ticks, 0);

    const std::size_t before = counts.size();
    std::thread([&] { query(connection, longStatement); }).join();
    EXPECT_EQ(counts.size(), before);
    // Only the step count is removed here; the tick stays set until the end, so taking one
    // callback away must work while the other is still in place.
    connection.setStepCount({});
    query(connection, longStatement);
    EXPECT_EQ(counts.size(), before);
    connection.setStatementTick({}, {});
}
