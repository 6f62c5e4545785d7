// The causes the programs write themselves are Japanese and come from one place; the
// engine's common errors get a Japanese sentence in front of the engine's own text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <expat.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "shared/core/causes.h"
#include "shared/core/db.h"
#include "tests/testutil.h"
#include "shared/core/text.h"

using namespace qorvel;
using causes::Cause;
using qorvel::testing::TempDir;

namespace {
bool hasJapanese(const std::string& text)
{
    // Every Japanese character is a multi-byte sequence starting at 0xE3 or above in UTF-8.
    for (unsigned char c : text)
        if (c >= 0xE3)
            return true;
    return false;
}
} // namespace

TEST(Causes, EveryCauseIsJapaneseAndTakesItsValuesInOrder)
{
    for (int i = 0; i < causes::causeCount(); ++i) {
        const auto cause = static_cast<Cause>(i);
        const std::string bare = causes::text(cause);
        // Japanese, or only the joining of values ("%1: %2") without a word of its own.
        const bool joinsOnly =
            bare.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string::npos;
        EXPECT_TRUE(hasJapanese(bare) || joinsOnly) << "cause " << i << ": " << bare;
        const std::string filled = causes::text(cause, {"<1>", "<2>", "<3>", "<4>"});
        // The placeholders a text has run from %1 without a gap, and each is filled.
        EXPECT_EQ(filled.find('%'), std::string::npos) << "cause " << i << ": " << filled;
        std::set<int> used;
        for (int n = 1; n <= 4; ++n)
            if (filled.find("<" + std::to_string(n) + ">") != std::string::npos)
                used.insert(n);
        EXPECT_TRUE(used.empty() || *used.rbegin() == static_cast<int>(used.size())) << "cause " << i << ": " << filled;
    }
}

TEST(Causes, TheEnginesCommonErrorsGetAJapaneseSentenceInFront)
{
    const struct {
        int code;
        const char* engine;
    } cases[] = {
        {SQLITE_BUSY, "database is locked"},
        {SQLITE_FULL, "database or disk is full"},
        {SQLITE_READONLY, "attempt to write a readonly database"},
        {SQLITE_NOTADB, "file is not a database"},
        {SQLITE_ERROR, "no such table: kyak"},
    };
    for (const auto& c : cases) {
        const std::string message = causes::engineMessage(c.code, c.engine);
        EXPECT_TRUE(hasJapanese(message.substr(0, message.size() - std::strlen(c.engine)))) << message;
        EXPECT_EQ(message.substr(message.size() - std::strlen(c.engine)), c.engine)
            << message; // the engine's text stays
    }
    // A generic error whose text names nothing known gets the general sentence, never the
    // engine's text alone.
    EXPECT_EQ(
        causes::engineMessage(SQLITE_ERROR, "something new"), "データベースの処理でエラーが起きました: something new");
}

namespace {

// A message of a Japanese sentence, ": ", then the original text: the sentence, or a
// failure that says what is wrong.
::testing::AssertionResult sentenceInFront(const std::string& message, const std::string& original)
{
    const std::string tail = ": " + original;
    if (message.size() <= tail.size() || message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
        return ::testing::AssertionFailure() << "the original text is not at the end: " << message;
    if (!hasJapanese(message.substr(0, message.size() - tail.size())))
        return ::testing::AssertionFailure() << "no Japanese sentence in front: " << message;
    return ::testing::AssertionSuccess();
}

std::string sentenceOf(const std::string& message, const std::string& original)
{
    return message.substr(0, message.size() - original.size() - 2);
}

} // namespace

// Every engine, system, archive and XML cause a user can meet: a sentence of its own (not
// the general one of its kind) in front, the original text after it.
TEST(Causes, EveryKnownCodeHasASentenceOfItsOwnInFrontOfTheOriginal)
{
    struct Case {
        const char* what;
        std::function<std::string(int, const std::string&)> reason;
        int unknownCode; // a code without a sentence of its own: the general sentence of the kind
        std::vector<int> codes;
        std::function<std::string(int)> original; // the library's own text for a code
    };
    const auto engineText = [](int code) { return std::string(sqlite3_errstr(code)); };
    const auto zipText = [](int code) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return text;
    };
    const Case cases[] = {
        {"engine", causes::engineMessage, SQLITE_EMPTY,
            {SQLITE_INTERNAL, SQLITE_PERM, SQLITE_ABORT, SQLITE_BUSY, SQLITE_LOCKED, SQLITE_NOMEM, SQLITE_READONLY,
                SQLITE_INTERRUPT, SQLITE_IOERR, SQLITE_CORRUPT, SQLITE_NOTFOUND, SQLITE_FULL, SQLITE_CANTOPEN,
                SQLITE_PROTOCOL, SQLITE_SCHEMA, SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_MISUSE,
                SQLITE_NOLFS, SQLITE_AUTH, SQLITE_RANGE, SQLITE_NOTADB, SQLITE_READONLY_ROLLBACK,
                SQLITE_CONSTRAINT_PRIMARYKEY, SQLITE_CONSTRAINT_UNIQUE, SQLITE_CONSTRAINT_NOTNULL,
                SQLITE_CONSTRAINT_FOREIGNKEY, SQLITE_CONSTRAINT_CHECK, SQLITE_CONSTRAINT_TRIGGER, SQLITE_IOERR_WRITE,
                SQLITE_BUSY_SNAPSHOT},
            engineText},
        {"system", [](int code, const std::string&) { return causes::systemReason(code); }, 99999,
            {ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, ENAMETOOLONG, ELOOP, EEXIST, ENOTEMPTY, EBUSY, ETXTBSY, EFBIG,
                EOVERFLOW, ENOSPC, EDQUOT, EROFS, EXDEV, EIO, ENOMEM, EMFILE, ENFILE, EAGAIN, EINTR, EINVAL, ENXIO,
                ENODEV, ENOTSUP, ENOLCK, EDEADLK, ESTALE, ETIMEDOUT, EBADF},
            [](int code) { return std::string(std::strerror(code)); }},
        {"archive", causes::archiveReason, ZIP_ER_CHANGED,
            {ZIP_ER_NOZIP, ZIP_ER_INCONS, ZIP_ER_CRC, ZIP_ER_COMPRESSED_DATA, ZIP_ER_ZLIB, ZIP_ER_EOF, ZIP_ER_READ,
                ZIP_ER_SEEK, ZIP_ER_TELL, ZIP_ER_OPEN, ZIP_ER_NOENT, ZIP_ER_MEMORY, ZIP_ER_COMPNOTSUPP,
                ZIP_ER_ENCRNOTSUPP, ZIP_ER_NOPASSWD, ZIP_ER_WRONGPASSWD, ZIP_ER_MULTIDISK, ZIP_ER_INTERNAL},
            zipText},
        {"xml", causes::xmlReason, XML_ERROR_PUBLICID,
            {XML_ERROR_NO_MEMORY, XML_ERROR_SYNTAX, XML_ERROR_NO_ELEMENTS, XML_ERROR_INVALID_TOKEN,
                XML_ERROR_UNCLOSED_TOKEN, XML_ERROR_PARTIAL_CHAR, XML_ERROR_TAG_MISMATCH, XML_ERROR_DUPLICATE_ATTRIBUTE,
                XML_ERROR_JUNK_AFTER_DOC_ELEMENT, XML_ERROR_UNDEFINED_ENTITY, XML_ERROR_RECURSIVE_ENTITY_REF,
                XML_ERROR_BAD_CHAR_REF, XML_ERROR_MISPLACED_XML_PI, XML_ERROR_UNKNOWN_ENCODING,
                XML_ERROR_INCORRECT_ENCODING, XML_ERROR_UNCLOSED_CDATA_SECTION, XML_ERROR_UNBOUND_PREFIX,
                XML_ERROR_XML_DECL, XML_ERROR_AMPLIFICATION_LIMIT_BREACH},
            [](int code) { return std::string(XML_ErrorString(static_cast<XML_Error>(code))); }},
    };
    for (const Case& c : cases) {
        const std::string unknownOriginal = c.original(c.unknownCode);
        const std::string unknown = c.reason(c.unknownCode, unknownOriginal);
        ASSERT_TRUE(sentenceInFront(unknown, unknownOriginal)) << c.what;
        const std::string general = sentenceOf(unknown, unknownOriginal);
        for (int code : c.codes) {
            const std::string original = c.original(code);
            const std::string message = c.reason(code, original);
            EXPECT_TRUE(sentenceInFront(message, original)) << c.what << " " << code;
            EXPECT_NE(sentenceOf(message, original), general) << c.what << " " << code << ": " << message;
        }
    }
    // The generic engine error by what its text names.
    for (const char* text : {"no such table: yak", "no such column: nosuch", "near \"selec\": syntax error",
             "no such function: zzz", "table yak has 4 columns but 3 values were supplied", "table yak already exists",
             "ambiguous column name: ymd", "unrecognized token: \"'\"", "incomplete input", "too many SQL variables",
             "cannot start a transaction within a transaction", "cannot commit - no transaction is active",
             "table yak has no column named x", "no such index: i"}) {
        const std::string message = causes::engineMessage(SQLITE_ERROR, text);
        EXPECT_TRUE(sentenceInFront(message, text));
        EXPECT_NE(sentenceOf(message, text), "データベースの処理でエラーが起きました") << message;
    }
}

// Exceptions of the standard library get a sentence in front; the suite's own causes,
// Japanese already, stay as they are.
TEST(Causes, AnExceptionsTextIsJapanese)
{
    const std::string own = causes::text(Cause::CannotOpen, {"a.txt", causes::systemReason(ENOENT)});
    const std::filesystem::filesystem_error noFolder(
        "cannot create directory", "/x/y", std::make_error_code(std::errc::permission_denied));
    const struct {
        const char* what;
        std::function<void()> raise;
        std::string sentence; // empty: the text as it is
    } cases[] = {
        {"memory", [] { throw std::bad_alloc(); }, "メモリが足りないため、処理を続けられません"},
        {"too large", [] { throw std::length_error("vector::reserve"); }, "データが大きすぎて、処理を続けられません"},
        {"the file system", [&] { throw noFolder; }, "アクセスが許可されていません"},
        {"a thread not made",
            [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
            "いまは使えません。しばらくしてからもう一度実行してください"},
        {"anything else in English", [] { throw std::out_of_range("stoi"); },
            "予期しないエラーのため、処理を続けられません"},
        {"the suite's own", [&] { throw text::InputError(own); }, ""},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const std::exception& e) {
            const std::string message = causes::exceptionText(e);
            if (c.sentence.empty())
                EXPECT_EQ(message, own) << c.what;
            else
                EXPECT_EQ(message, c.sentence + ": " + e.what()) << c.what;
        }
    }
}

// The engine for real: each statement fails with its Japanese sentence, the engine's text after it.
TEST(Causes, TheEnginesErrorsOnARealFileSayThemInJapanese)
{
    TempDir dir;
    db::Connection connection(qorvel::testing::makeDatabase(dir));
    connection.exec("insert into ms_yak values ('A', 1, 0)");
    const struct {
        const char* sql;
        const char* sentence;
        const char* engine; // words of the engine's own text
    } cases[] = {
        {"select nosuch from yak", "テーブルに必要な列がありません", "no such column: nosuch"},
        {"selec 1", "SQL文の書き方が正しくありません", "syntax error"},
        {"select zzz(1)", "SQL文に使えない関数があります", "no such function: zzz"},
        {"insert into yak values (1, 2, 3)", "テーブルの列の数がSQL文と合いません", "3 values were supplied"},
        {"insert into ms_yak values ('A', 2, 0)", "同じキーの行がすでにあるため、保存できません",
            "UNIQUE constraint failed"},
        {"insert into ms_yak values (NULL, 2, 0)", "値の必要な列が空のため、保存できません",
            "NOT NULL constraint failed"},
        {"select * from nosuch", "必要なテーブルがありません", "no such table: nosuch"},
    };
    for (const auto& c : cases) {
        try {
            db::Statement statement(connection, c.sql);
            statement.run();
            ADD_FAILURE() << c.sql << ": no error";
        } catch (const db::Error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(std::string(c.sentence) + ": ", 0), 0u) << c.sql << ": " << what;
            EXPECT_NE(what.find(c.engine), std::string::npos) << c.sql << ": " << what;
        }
    }
}

TEST(Causes, WhatTheProgramsMeetSaysItInJapanese)
{
    TempDir dir;
    // The engine, for real: a lock held by another connection, a file that is no database.
    const std::string path = qorvel::testing::makeDatabase(dir);
    db::Connection holder(path);
    holder.exec("insert into yak values ('20240101','1','a','b')");
    db::Connection other(path);
    try {
        qorvel::testing::query(other, "select count(*) from yak");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what, causes::engineMessage(SQLITE_BUSY, "database is locked"));
        EXPECT_TRUE(hasJapanese(what)) << what;
    }
    qorvel::testing::writeFile(dir.file("notes.sqlite3"), std::string(4096, 'x'));
    db::Connection notADatabase(dir.file("notes.sqlite3"));
    try {
        qorvel::testing::query(notADatabase, "select count(*) from yak");
        FAIL() << "no error";
    } catch (const db::Error& e) {
        EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
        EXPECT_TRUE(hasJapanese(e.what())) << e.what();
    }

    // The system, for real: a file that is not there.
    const std::string missing = dir.file("missing.txt");
    try {
        text::TextFile file(missing);
        FAIL() << "no error";
    } catch (const text::InputError& e) {
        EXPECT_EQ(std::string(e.what()), causes::text(Cause::CannotOpen, {missing, causes::systemReason(ENOENT)}));
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENOENT)), std::string::npos); // the system's text stays
    }
}
