// The causes the programs write themselves are Japanese and come from one place; the
// engine's common errors get a Japanese sentence in front of the engine's own text.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "causes.h"
#include "db.h"
#include "testutil.h"
#include "text.h"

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
    // Anything else is the engine's text alone.
    EXPECT_EQ(causes::engineMessage(SQLITE_ERROR, "near \"x\": syntax error"), "near \"x\": syntax error");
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
