#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "testutil.h"
#include "text.h"

using namespace qorvel;

namespace {

// The lines the programs read from a file of these bytes (the reader they use), in order;
// the error, when one is thrown, after the lines before it.
struct ReadOutcome {
    std::vector<std::string> lines;
    std::string error; // empty when every line was read
};

ReadOutcome readThroughDecodedLines(const std::string& path)
{
    ReadOutcome outcome;
    try {
        text::TextFile file(path);
        text::DecodedLines lines(file);
        for (std::string_view line; lines.next(line);)
            outcome.lines.emplace_back(line);
    } catch (const text::InputError& e) {
        outcome.error = e.what();
    }
    return outcome;
}

ReadOutcome readBytes(std::string_view bytes)
{
    qorvel::testing::TempDir dir;
    const std::string path = dir.file("t.txt");
    qorvel::testing::writeFile(path, bytes);
    return readThroughDecodedLines(path);
}

std::vector<std::string> cutLines(std::string_view text)
{
    std::vector<std::string> lines;
    text::LineCutter cutter(text);
    for (std::string_view line; cutter.next(line);)
        lines.emplace_back(line);
    return lines;
}

} // namespace

TEST(Decode, ByteOrderMarkOrCodePage932)
{
    struct Case {
        const char* what;
        std::string bytes, text; // a text of one line (none when empty)
    } cases[] = {
        {"cp932 kanji", "\x93\xfc\x89\x40", "入院"},
        {"cp932 half-width kana", "\xb1\xdd", "ｱﾝ"},
        {"cp932 wave dash is Windows' full-width tilde", "\x81\x60", "～"},
        {"cp932 NEC circled one", "\x87\x40", "①"},
        {"cp932 IBM extension", "\xfa\x40", "ⅰ"},
        {"cp932 yen sign byte stays backslash", "\x5c", "\\"},
        {"utf-8 with mark", "\xEF\xBB\xBF入院", "入院"},
        {"utf-8 mark only", "\xEF\xBB\xBF", ""},
        {"utf-16 le", std::string("\xFF\xFE\x65\x51\x62\x96", 6), "入院"},
        {"utf-16 be", std::string("\xFE\xFF\x51\x65\x96\x62", 6), "入院"},
        {"utf-16 le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        // E5 85 is a cp932 pair and A5 a half-width katakana: without a mark, UTF-8 bytes
        // are read as code page 932.
        {"utf-8 bytes without a mark are code page 932", "\xE5\x85\xA5", "蜈･"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        const ReadOutcome read = readBytes(c.bytes);
        EXPECT_EQ(read.error, "") << c.what;
        EXPECT_EQ(read.lines, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text}) << c.what;
    }
}

TEST(Decode, UndecodableBytesFailWithTheirOffset)
{
    struct Case {
        std::string bytes;
        const char* offset;
    } cases[] = {
        {"ab\x80", "2バイト目"},                           // not a cp932 character
        {"ab\xa0", "2バイト目"},                           // unassigned in cp932
        {"abc\x93", "3バイト目"},                          // lead byte at the end
        {"\x93\x20", "0バイト目"},                         // lead byte without a trail byte
        {"\xEF\xBB\xBFok\xFF", "5バイト目"},               // invalid UTF-8 (offsets count the mark)
        {"\xEF\xBB\xBF\xC0\xAF", "3バイト目"},             // overlong UTF-8
        {std::string("\xFF\xFE\x00\xDC", 4), "2バイト目"}, // lone low surrogate
        {std::string("\xFF\xFE\x41", 3), "2バイト目"},     // odd length
    };
    for (const auto& c : cases) {
        const ReadOutcome read = readBytes(c.bytes);
        EXPECT_NE(read.error.find(c.offset), std::string::npos) << "'" << read.error << "' for " << c.bytes;
    }
}

TEST(Lines, CutAtCrLfLfAndCrWithTheFinalBreakRule)
{
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"\n\n", {"", ""}},
        {"a\n\nb\rc\r\nd", {"a", "", "b", "c", "d"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutLines(c.text), c.lines) << "text of " << c.text.size() << " bytes";
}

TEST(ReadFile, AMissingFileNamesItsPathAndCause)
{
    try {
        text::TextFile file("/nonexistent/dir/file.txt");
        FAIL();
    } catch (const text::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/file.txt"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
}

// Nothing that is not a regular file is opened: a named pipe would block the open until a
// writer came. Each is refused at once, with what it is as the cause.
TEST(ReadFile, WhatIsNotARegularFileIsRefusedAtOnceNamingWhatItIs)
{
    qorvel::testing::TempDir dir;
    qorvel::testing::Fifo fifo(dir.file("pipe"));
    qorvel::testing::SocketFile socket(dir.file("socket"));
    std::filesystem::create_directory_symlink(dir.path(), dir.file("link-to-folder"));
    const std::pair<std::string, std::string> cases[] = {
        {fifo.path(), "通常のファイルではないため読み込めません（名前付きパイプ（FIFO））"},
        {"/dev/null", "通常のファイルではないため読み込めません（キャラクタデバイス）"},
        {"/dev/zero", "通常のファイルではないため読み込めません（キャラクタデバイス）"},
        {socket.path(), "通常のファイルではないため読み込めません（ソケット）"},
        {dir.path().string(), "ファイルではなくフォルダです"},
        {dir.file("link-to-folder"), "ファイルではなくフォルダです"},
        {dir.file("missing.txt"),
            "ファイルを開けません（ファイルまたはフォルダがありません: No such file or directory）"},
        {dir.file("missing/below.txt"),
            "ファイルを開けません（ファイルまたはフォルダがありません: No such file or directory）"},
    };
    for (const auto& [path, cause] : cases) {
        // The ways in: the check before a step, the workbook converter's open, the reader.
        for (int way = 0; way < 3; ++way) {
            try {
                if (way == 0)
                    text::requireRegularFile(path);
                else if (way == 1)
                    ::close(text::openRegularFile(path));
                else
                    text::TextFile file(path);
                ADD_FAILURE() << path << ": read";
            } catch (const text::InputError& e) {
                EXPECT_EQ(std::string(e.what()), path + ": " + cause);
            }
        }
    }
}

TEST(TextFile, LinesAreDecodedAsTheyAreReadWhateverTheEncoding)
{
    qorvel::testing::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"code page 932", qorvel::testing::toCp932("入院\r\nａ\tb\r\n\r\nｱ")},
        {"UTF-8 with mark", "\xEF\xBB\xBF入院\nａ\tb\n\nｱ"},
        {"UTF-16 LE", std::string("\xFF\xFE\x65\x51\x62\x96\x0D\x00\x0A\x00\x41\xFF\x09\x00\x62\x00"
                                  "\x0D\x00\x0D\x00\x71\xFF",
                          22)},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("t.txt");
        qorvel::testing::writeFile(path, c.bytes);
        text::TextFile file(path);
        std::string buffer;
        std::vector<std::string> lines;
        for (std::string_view line; file.nextLine(line, buffer);)
            lines.emplace_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"入院", "ａ\tb", "", "ｱ"})) << c.what;
        EXPECT_EQ(file.lineCount(), 4u) << c.what;
    }
}

TEST(TextFile, AnUndecodableLineNamesTheFileLineAndByte)
{
    qorvel::testing::TempDir dir;
    const std::string path = dir.file("bad.txt");
    qorvel::testing::writeFile(path, "ok\r\nok\r\nab\x80\r\n");
    text::TextFile file(path);
    std::string buffer;
    std::string_view line;
    ASSERT_TRUE(file.nextLine(line, buffer));
    ASSERT_TRUE(file.nextLine(line, buffer));
    EXPECT_EQ(line, "ok");
    try {
        file.nextLine(line, buffer);
        FAIL();
    } catch (const text::InputError& e) {
        EXPECT_EQ(
            std::string(e.what()), path + ": 3行目: 10バイト目: 80 はコードページ932（Shift_JIS）の文字ではありません");
    }
}
