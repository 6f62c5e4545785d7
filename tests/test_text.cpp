#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/testutil.h"
#include "shared/core/outputfile.h"
#include "shared/core/text.h"
#include "tests/support/wholefile.h"

using namespace qorvel;

namespace {

// The lines the programs read from a file of these bytes (the reader they use), in order;
// the error, when one is thrown, after the lines before it.
struct ReadOutcome {
    std::vector<std::string> lines;
    std::string error; // empty when every line was read
};

ReadOutcome readThroughDecodedLines(const std::string& path, std::size_t pieceBytes = text::InputFile::kPieceBytes,
    text::TextFile::Unmarked unmarked = text::TextFile::Unmarked::Cp932)
{
    ReadOutcome outcome;
    try {
        text::TextFile file(path, unmarked, pieceBytes);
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
    using V = std::vector<std::string_view>;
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
        EXPECT_EQ(fixtures::cutLines(c.text), c.lines) << "text of " << c.text.size() << " bytes";
}

// The line count of a file (its progress bar's end) is counted piece by piece as the file
// arrives, apart from the cutting; the two must agree on every text, wherever the pieces
// end: a CR at the end of one piece and an LF at the start of the next are one break.
TEST(Lines, CountingInPiecesAgreesWithCutting)
{
    std::mt19937 random(15);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::vector<std::string> texts = {
        // Runs longer than the counter's 255 rounds of 16 bytes, of each kind of break.
        std::string(5000, '\n'),
        std::string(5000, '\r'),
        [] {
            std::string t;
            for (int i = 0; i < 3000; ++i)
                t += "\r\n";
            return t;
        }(),
    };
    const char* const parts[] = {"a", "\r", "\n", "\r\n", "\n\r", "\x93\xfc", "abcdefghijklmnopq"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t count = pick(4) == 0 ? pick(2000) : pick(40);
        for (std::size_t i = 0; i < count; ++i)
            text += parts[pick(std::size(parts))];
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        const std::size_t cut = fixtures::cutLines(text).size();
        ASSERT_EQ(text::countLines(text), cut) << "text of " << text.size() << " bytes";
        // The same text in pieces cut anywhere, some of them empty.
        text::LineBreakCount pieces;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t length = pick(3) == 0 ? pick(40) : pick(text.size() - at + 1);
            pieces.add(std::string_view(text).substr(at, length));
            at += length;
        }
        ASSERT_EQ(pieces.lines(), cut) << "text of " << text.size() << " bytes";
    }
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

// Files past the size from which a second thread decodes ahead, over several batches: the
// lines come in file order, and a line that cannot be decoded is reported when its turn
// comes, after every line before it; of two such lines, the first.
TEST(DecodedLines, ABadLineIsReportedInItsTurnAndTheFirstOfTwo)
{
    const std::string name = "入院患者の外来処方の薬剤名称";
    const std::string kanji = qorvel::testing::toCp932(name);
    constexpr std::size_t kLines = 80000; // about four batches of decoded text
    struct Case {
        const char* what;
        std::vector<std::size_t> bad; // 1-based lines that hold a byte code page 932 lacks
        std::size_t reported;         // the line the error names, 0 for none
    } cases[] = {
        {"no bad line", {}, 0},
        {"a bad line late in the last batch", {kLines - 5}, kLines - 5},
        {"two bad lines in different batches", {30000, 60000}, 30000},
        {"two bad lines in one batch", {50000, 50002}, 50000},
        {"two bad lines in a small file", {3, 7}, 3},
    };
    for (const auto& c : cases) {
        const std::size_t lineCount = std::string_view(c.what).find("small") != std::string_view::npos ? 10 : kLines;
        std::string bytes;
        std::vector<std::string> expected;
        for (std::size_t n = 1; n <= lineCount; ++n) {
            const std::string digits = std::to_string(n);
            const bool bad = std::find(c.bad.begin(), c.bad.end(), n) != c.bad.end();
            bytes += digits + "\t" + kanji + (bad ? "\x80" : "") + "\r\n";
            expected.push_back(digits + "\t" + name);
        }
        std::size_t decoded = 0;
        for (const std::string& line : expected)
            decoded += line.size();
        if (lineCount == kLines)
            ASSERT_GT(decoded, 3 * text::DecodedLines::kBatchBytes) << c.what;
        else
            ASSERT_LT(bytes.size(), text::DecodedLines::kThreadFrom) << c.what;
        const ReadOutcome read = readBytes(bytes);
        const std::size_t before = c.reported ? c.reported - 1 : lineCount;
        expected.resize(before);
        EXPECT_EQ(read.lines.size(), before) << c.what;
        EXPECT_TRUE(read.lines == expected) << c.what << ": the lines before differ";
        if (c.reported)
            EXPECT_NE(read.error.find(": " + std::to_string(c.reported) + "行目: "), std::string::npos)
                << c.what << ": " << read.error;
        else
            EXPECT_EQ(read.error, "") << c.what;
    }
}

// The file is read in pieces: wherever a piece ends (inside a CR LF, a code page 932 or
// UTF-8 character, a UTF-16 code unit or surrogate pair, a line longer than a piece, the
// byte-order mark), the lines, their count and the errors with their offsets are those of
// the file read in one piece.
TEST(TextFile, WhereverAPieceEndsTheLinesAndErrorsAreTheSame)
{
    const std::string kanji = qorvel::testing::toCp932("入院患者ｱ～①");
    const std::string longLine(40, 'x');
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"code page 932, CR LF", kanji + "\r\n" + kanji + "\t" + kanji + "\r\n\r\n" + kanji},
        {"each kind of break", "a\r\rb\n\r\nc\rd\n\ne\r\n\r"},
        {"a line longer than many pieces", "a\r\n" + longLine + kanji + longLine + "\r\nb"},
        {"UTF-8 with mark", "\xEF\xBB\xBF入院\r\nａ\tb\r\n\U0001F600\n"},
        {"UTF-16 LE, pair and CR LF",
            std::string("\xFF\xFE\x65\x51\x3D\xD8\x00\xDE\x0D\x00\x0A\x00\x41\x00\x0D\x00", 16)},
        {"UTF-16 BE, pair and CR LF", std::string("\xFE\xFF\x51\x65\xD8\x3D\xDE\x00\x00\x0D\x00\x0A\x00\x41", 14)},
        {"code page 932 byte missing in line 3", kanji + "\r\n" + kanji + "\r\n" + kanji + "\x80\r\nz"},
        {"lead byte alone at the end", kanji + "\r\n" + kanji + "\x93"},
        {"invalid UTF-8 in line 2", "\xEF\xBB\xBFok\r\nab\xC0\xAF\r\n"},
        {"UTF-16 low surrogate alone", std::string("\xFF\xFE\x41\x00\x0A\x00\x42\x00\x00\xDC\x43\x00", 12)},
        {"UTF-16 high surrogate at the end", std::string("\xFF\xFE\x41\x00\x0A\x00\x3D\xD8", 8)},
        {"UTF-16 odd length after a bad pair", std::string("\xFF\xFE\x00\xDC\x41\x00\x42", 7)},
        {"UTF-8 without a mark", "入院\r\n\U0001F600ａ\r\nｱ"},
        {"UTF-8 without a mark, cut short at the end", "入院\r\n\xE5\x85"},
    };
    qorvel::testing::TempDir dir;
    using Unmarked = text::TextFile::Unmarked;
    for (const auto& c : cases) {
        const std::string path = dir.file("t.txt");
        qorvel::testing::writeFile(path, c.bytes);
        for (Unmarked unmarked : {Unmarked::Cp932, Unmarked::Utf8WhenValid}) {
            const ReadOutcome whole = readThroughDecodedLines(path, text::InputFile::kPieceBytes, unmarked);
            for (std::size_t pieceBytes : {1, 2, 3, 4, 5, 7, 16}) {
                const ReadOutcome inPieces = readThroughDecodedLines(path, pieceBytes, unmarked);
                EXPECT_EQ(inPieces.lines, whole.lines) << c.what << ", pieces of " << pieceBytes;
                EXPECT_EQ(inPieces.error, whole.error) << c.what << ", pieces of " << pieceBytes;
                if (whole.error.empty()) {
                    EXPECT_EQ(text::TextFile(path, unmarked, pieceBytes).lineCount(), whole.lines.size()) << c.what;
                }
            }
        }
    }
    // Read as UTF-8 only when all of it is.
    const std::string path = dir.file("t.txt");
    qorvel::testing::writeFile(path, "入院\r\n\U0001F600ａ\r\nｱ");
    EXPECT_EQ(readThroughDecodedLines(path, 2, Unmarked::Utf8WhenValid).lines,
        (std::vector<std::string>{"入院", "\U0001F600ａ", "ｱ"}));
    qorvel::testing::writeFile(path, "入院\r\n\xE5\x85");
    EXPECT_NE(readThroughDecodedLines(path, 2, Unmarked::Utf8WhenValid).lines.front(), "入院");
}

// The lines are counted first and read after; a file that is changed in between, or while
// it is read, fails with a cause that says so and never gives the lines of another text
// as the file's.
TEST(TextFile, AFileChangedAfterItWasCountedFailsWithTheChange)
{
    qorvel::testing::TempDir dir;
    const std::string path = dir.file("t.txt");
    std::string original;
    for (int i = 0; i < 200; ++i)
        original += "line " + std::to_string(i) + "\r\n";
    // Back to the time the file had when it was opened, so that only its lines show the change.
    const auto keepTime = [&] {
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* cause;
    } cases[] = {
        {"cut short", [&] { std::filesystem::resize_file(path, original.size() / 2); },
            "読み込み中にファイルが短くなりました"},
        {"a line added", [&] { qorvel::testing::writeFile(path, original + "more\r\n"); },
            "読み込み中にファイルが変更されました"},
        {"written again, same size", [&] { qorvel::testing::writeFile(path, std::string(original.size(), 'y')); },
            "読み込み中にファイルが変更されました"},
        {"a break in place of a character, time kept",
            [&] {
                std::string changed = original;
                changed[original.size() - 3] = '\n';
                qorvel::testing::writeFile(path, changed);
                keepTime();
            },
            "読み込み中にファイルが変更されました"},
        {"a break removed, time kept",
            [&] {
                std::string changed = original;
                changed.replace(original.find("\r\n", original.size() / 2), 2, "zz");
                qorvel::testing::writeFile(path, changed);
                keepTime();
            },
            "読み込み中にファイルが変更されました"},
    };
    for (const auto& c : cases) {
        qorvel::testing::writeFile(path, original);
        keepTime();
        ReadOutcome outcome;
        try {
            text::TextFile file(path, text::TextFile::Unmarked::Cp932, 64);
            ASSERT_EQ(file.lineCount(), 200u);
            c.change();
            text::DecodedLines lines(file);
            for (std::string_view line; lines.next(line);)
                outcome.lines.emplace_back(line);
        } catch (const text::InputError& e) {
            outcome.error = e.what();
        }
        EXPECT_EQ(outcome.error, path + ": " + c.cause) << c.what;
    }
}

// ---------------------------------------------------------------- output files

namespace {

// The type bits of what stands at path, the path itself when it is a link; 0 when nothing.
mode_t typeAt(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The names in a folder: what a save left beside its target.
std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A save renames a file of its own onto the target, so whatever stands there is replaced:
// a named pipe, a device (as root, the system's /dev/null) or a folder the user named by
// mistake. What exists and is not a regular file, or a link to one, is refused with what it
// is, before anything is written, and left as it was. The real /dev/null is reached only
// through a link here (replacing the link is the worst a regression can do), the device
// itself is a null device made in the test's folder.
TEST(OutputFile, WhatIsNotARegularFileIsRefusedAndLeftAsItWas)
{
    qorvel::testing::TempDir dir;
    qorvel::testing::Fifo fifo(dir.file("pipe"));
    qorvel::testing::SocketFile socket(dir.file("socket"));
    const std::string device = dir.file("null-device");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_symlink("/dev/null", dir.file("link-to-dev-null"));
    std::filesystem::create_symlink("/proc/self/fd/1", dir.file("link-to-stdout"));
    std::filesystem::create_symlink("/proc/self/status", dir.file("link-to-proc-file"));
    std::filesystem::create_symlink(dir.file("link-to-stdout"), dir.file("link-to-link"));
    const std::string notRegular = "通常のファイルではないため保存できません";
    const std::pair<std::string, std::string> cases[] = {
        {fifo.path(), notRegular + "（名前付きパイプ（FIFO））"},
        {device, notRegular + "（キャラクタデバイス）"},
        {dir.file("link-to-dev-null"), notRegular + "（キャラクタデバイス）"},
        {socket.path(), notRegular + "（ソケット）"},
        {dir.file("folder"), "ファイルではなくフォルダです"},
        {dir.file("link-to-stdout"), notRegular + "（/proc または /sys の中のファイル）"},
        {dir.file("link-to-proc-file"), notRegular + "（/proc または /sys の中のファイル）"},
        {dir.file("link-to-link"), notRegular + "（/proc または /sys の中のファイル）"},
        {"/proc/self/fd/1", notRegular + "（/proc または /sys の中のファイル）"},
    };
    const std::vector<std::string> before = namesIn(dir.path());
    for (const auto& [path, cause] : cases) {
        const mode_t type = typeAt(path);
        try {
            text::writeFileWhole(path, "saved");
            ADD_FAILURE() << path << ": saved";
        } catch (const text::OutputError& e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + cause);
        }
        EXPECT_EQ(typeAt(path), type) << path;
    }
    EXPECT_EQ(namesIn(dir.path()), before);

    // A link to a regular file is replaced, not followed; so is a link to nothing.
    qorvel::testing::writeFile(dir.file("kept.csv"), "kept");
    std::filesystem::create_symlink(dir.file("kept.csv"), dir.file("link-to-file"));
    std::filesystem::create_symlink(dir.file("nothing"), dir.file("link-to-nothing"));
    for (const char* link : {"link-to-file", "link-to-nothing"}) {
        text::writeFileWhole(dir.file(link), "saved");
        EXPECT_EQ(typeAt(dir.file(link)), mode_t(S_IFREG)) << link;
        EXPECT_EQ(fixtures::readFile(dir.file(link)), "saved") << link;
    }
    EXPECT_EQ(fixtures::readFile(dir.file("kept.csv")), "kept");
}

// A saved file is for colleagues too: a new one gets what the user's umask gives, as any
// program's new file does; one that replaces a file keeps that file's permissions.
TEST(OutputFile, ANewFileFollowsTheUmaskAReplacedOneKeepsItsMode)
{
    qorvel::testing::TempDir dir;
    auto modeOf = [](const std::string& path) {
        struct stat st { };
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    const mode_t previous = ::umask(022);
    for (const auto& [umask, fresh] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}}) {
        ::umask(umask);
        const std::string made = dir.file("new-" + std::to_string(umask) + ".csv");
        text::writeFileWhole(made, "a");
        EXPECT_EQ(modeOf(made), fresh) << std::oct << umask;

        const std::string replaced = dir.file("replaced-" + std::to_string(umask) + ".csv");
        qorvel::testing::writeFile(replaced, "old");
        ::chmod(replaced.c_str(), 0640);
        text::writeFileWhole(replaced, "b");
        EXPECT_EQ(modeOf(replaced), mode_t(0640)) << std::oct << umask;
    }
    ::umask(previous);
}
