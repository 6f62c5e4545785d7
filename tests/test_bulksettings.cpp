// The master editor's settings in bulk, on a real database file and real files: what a
// settings file asks for in each of its forms and encodings, the files refused with their
// line and nothing written, unknown codes reported and never stored, the export read back
// by the import, and the import as one transaction on a disk that fails a write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "drugflags/bulksettings.h"
#include "drugflags/cli.h"
#include "shared/core/db.h"
#include "tests/faultvfs.h"
#include "drugflags/masterlogic.h"
#include "tests/testutil.h"
#include "shared/core/textdecode.h"

namespace db = qorvel::db;
namespace df = qorvel::drugflags;
using qorvel::testing::InFolder;
using qorvel::testing::query;
using qorvel::testing::Rows;
using qorvel::testing::TempDir;

namespace {

// The latest list (20240401) holds four drugs; an older one holds a fifth.
void addLists(db::Connection& c)
{
    c.exec("insert into yak values"
           "('20240401','1149019F1560','ロキソプロフェン錠60mg','620000001'),"
           "('20240401','2149039F1030','Amlodipine OD 5mg','621490301'),"
           "('20240401','3999001X1010','テスト, \"引用\" 錠','629999001'),"
           "('20240401','4490003F1022','ｱﾚｸﾞﾗ錠60mg','624490301'),"
           "('20240301','9999999Z9999','OldOnly','600000000')");
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using Outcome = qorvel::testing::ProgramRun;

// A list of count different codes, one a line.
std::string manyCodes(std::size_t count)
{
    std::string codes;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        codes += "C" + std::string(11 - number.size(), '0') + number + "\n";
    }
    return codes;
}

Outcome headless(std::vector<std::string> args)
{
    return qorvel::testing::runCommand(df::runHeadless, "drugflags", std::move(args));
}

// Every settings row, the coefficient with all its digits.
Rows settings(db::Connection& c)
{
    return query(c, "select yjcode, printf('%!.17g', keisu), jyogaiflg from ms_yak order by yjcode");
}

// The settings of ./qorvel.sqlite3, through a connection closed at once: its lock would
// keep the command from writing.
Rows settingsHere()
{
    db::Connection c;
    return settings(c);
}

// A folder with its own qorvel.sqlite3 holding the lists, where the command runs.
class BulkSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        db::Connection c;
        addLists(c);
    }

    TempDir dir;
    std::string path = qorvel::testing::makeDatabase(dir);
    InFolder here{dir.path()};
};

struct Expected {
    std::string yjcode;
    std::size_t line;
    std::optional<double> keisu;
    int jyogaiflg;
};

std::vector<Expected> asExpected(const std::vector<df::SettingRequest>& requests)
{
    std::vector<Expected> out;
    for (const auto& r : requests)
        out.push_back({r.yjcode, r.line, r.keisu, r.jyogaiflg});
    return out;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.yjcode == b.yjcode && a.line == b.line && a.keisu == b.keisu && a.jyogaiflg == b.jyogaiflg;
}

void PrintTo(const Expected& e, std::ostream* os)
{
    *os << e.yjcode << "@" << e.line << " keisu=" << (e.keisu ? std::to_string(*e.keisu) : "-")
        << " flag=" << e.jyogaiflg;
}

} // namespace

// A list of codes, a CSV or TSV with titles in any order among other columns, the export's
// own form and the search's CSV, in UTF-8 with or without a mark and in code page 932:
// what each asks for, line by line.
TEST(SettingsFile, EachFormAndEncodingAsksForItsCodes)
{
    const std::string a = "1149019F1560", b = "2149039F1030";
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<Expected> expected;
    };
    const Case cases[] = {
        {"one code per line, blank lines passed over, trailing blanks cut", a + "\n\n" + b + "  \r\n",
            {{a, 1, {}, 1}, {b, 3, {}, 1}}},
        {"a code named twice alike is taken once", a + "\r\n" + b + "\r\n" + a + "\r\n",
            {{a, 1, {}, 1}, {b, 2, {}, 1}}},
        {"the export's form, UTF-8 with its mark",
            bom + "YJコード,名称,係数,除外\r\n" + a + ",\"ロキソ, 60\",0.5,0\r\n" + b + ",Amlo,,1\r\n",
            {{a, 2, 0.5, 0}, {b, 3, {}, 1}}},
        {"code page 932, tab-separated, titles in another order, pick-list texts",
            qorvel::testing::toCp932(
                "名称\t除外\tYJコード\r\nロキソプロフェン\t0:しない\t" + a + "\r\nアムロジピン\t1:する\t" + b + "\r\n"),
            {{a, 2, {}, 0}, {b, 3, {}, 1}}},
        {"UTF-8 without a mark, Japanese title, no exclusion column: excluded", "\n係数,YJコード\n2," + a + "\n",
            {{a, 3, 2.0, 1}}},
        {"the search's CSV", "yjcode,yakcode,name,keisu,jyogaiflg\n" + b + ",621490301,Amlodipine OD 5mg,0.0,1\n",
            {{b, 2, 0.0, 1}}},
        {"a tab inside a quoted title does not make the file tab-separated",
            "YJコード,\"メモ\t1\",係数\r\n" + a + ",x,0.5\r\n", {{a, 2, 0.5, 1}}},
        {"trailing empty cells and a line of empty cells", "YJコード,係数,,\r\n" + a + ",1.5,,\r\n,,,\r\n",
            {{a, 2, 1.5, 1}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.file("settings.csv");
        qorvel::testing::writeFile(file, c.bytes);
        EXPECT_EQ(asExpected(df::readSettingsFile(file)), c.expected);
    }
}

// A settings file of one line of 64 MiB (a file of any size, as a hostile one may be) is
// refused at that line as soon as it is met: a process that reads it holds no more memory
// at its peak than one that reads a file of one code.
TEST(SettingsFile, AHugeLineIsRefusedWithBoundedMemory)
{
    TempDir dir;
    const std::string small = dir.file("small.csv"), huge = dir.file("huge.csv");
    qorvel::testing::writeFile(small, "1149019F1560\n");
    {
        std::ofstream out(huge, std::ios::binary);
        out << "YJコード\n";
        const std::string chunk(std::size_t(1) << 20, 'x');
        for (int i = 0; i < 64; ++i)
            out << chunk;
    }
    // The peak resident memory (KiB) of a child that reads the file, and what it met.
    auto readInAChild = [](const std::string& file, std::string& cause) -> long {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipeEnds[0]);
            std::string what;
            try {
                df::readSettingsFile(file);
            } catch (const std::exception& e) {
                what = e.what();
            }
            const ssize_t written = ::write(pipeEnds[1], what.data(), what.size());
            ::_exit(written == static_cast<ssize_t>(what.size()) ? 0 : 1);
        }
        ::close(pipeEnds[1]);
        char buffer[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            cause.append(buffer, static_cast<std::size_t>(got));
        ::close(pipeEnds[0]);
        int status = 0;
        struct rusage usage { };
        EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return usage.ru_maxrss;
    };
    std::string smallCause, hugeCause;
    const long smallPeak = readInAChild(small, smallCause);
    const long hugePeak = readInAChild(huge, hugeCause);
    EXPECT_EQ(smallCause, "");
    EXPECT_EQ(hugeCause, huge + ": 2行目が長すぎます（1行8192バイトまで）");
    EXPECT_LT(hugePeak - smallPeak, 16 * 1024) << "KiB at the peak: " << smallPeak << " and " << hugePeak;
}

// A file that cannot be taken as it stands is refused with its line (or, without codes,
// as a whole), exit 1, and nothing is written, although lines before it were good.
TEST_F(BulkSettings, ABadFileNamesItsLineAndNothingIsWritten)
{
    {
        db::Connection c;
        df::saveRow(c, "2149039F1030", 3, "0");
    }
    const std::string a = "1149019F1560", b = "2149039F1030";
    struct Case {
        std::string bytes;
        std::string cause; // after "file: "
    };
    const Case cases[] = {
        {"YJコード,係数\n" + a + ",0.5\n" + b + ",1.2.3\n",
            "3行目の係数「1.2.3」は数値ではありません（数字と小数点1つまでで書いてください）"},
        {"YJコード,係数\n" + a + ",-1\n",
            "2行目の係数「-1」は数値ではありません（数字と小数点1つまでで書いてください）"},
        {"YJコード,係数\n" + a + ",1e5\n",
            "2行目の係数「1e5」は数値ではありません（数字と小数点1つまでで書いてください）"},
        {"YJコード,除外\n" + a + ",1\n" + b + ",2\n",
            "3行目の除外「2」は 0、1、0:しない、1:する のいずれでもありません"},
        {"YJコード,除外\n" + a + ",\n", "2行目の除外「」は 0、1、0:しない、1:する のいずれでもありません"},
        {"YJコード,係数\n" + a + ",1\n" + b + ",1,x\n", "3行目の項目数が3です（見出し行の2項目を超えています）"},
        {a + "\n" + b + ",0.5\n",
            "2行目に2列目以降の値があります。見出し行のないファイルは1列目のYJコードだけの一覧として読みます"
            "（係数・除外も読むときは、1行目に見出し「YJコード」「係数」「除外」を付けてください）"},
        {"YJコード,係数\n" + a + ",1\n,0.5\n", "3行目にYJコードがありません"},
        {"YJコード,除外\n" + a + ",1\n" + b + ",0\n" + a + ",0\n",
            "4行目のYJコード " + a + " は2行目にもあり、係数または除外が異なります"},
        {"\nYJコード,yjcode\n" + a + "," + b + "\n", "2行目の見出し「yjcode」が2つあります"},
        {"YJコード,係数\r\n\r\n,,\r\n", "YJコードが1つもありません"},
        {a + "\n" + std::string("\x82\xA0\x81", 3) + "\n",
            "2行目: 15バイト目: 81 "
            "はコードページ932（Shift_JIS）の2バイト文字の1バイト目ですが、2バイト目がありません"},
        {"\xEF\xBB\xBFYJコード\n" + a + "\n" + b + "\xFF\n", "3行目: 40バイト目: FF はUTF-8の文字ではありません"},
        // UTF-8 without a mark, spoilt by one byte on line 4: that line, as UTF-8.
        {"YJコード,名称\n" + a + ",ロキソ\n" + b + ",アム\n3999001X1010,x\xFF\n",
            "4行目: 76バイト目: FF はUTF-8の文字ではありません"},
        {std::string("\xFF\xFE\0\0Y\0\0\0J\0\0\0", 12),
            "1行目: UTF-32 のファイルは読めません（UTF-8 またはコードページ932（Shift_JIS）で保存してください）"},
        {"YJコード,名称\n" + a + "," + std::string(df::kMaxSettingsLineBytes, 'x') + "\n",
            "2行目が長すぎます（1行8192バイトまで）"},
        {manyCodes(df::kMaxSettingsCodes + 1), "100001行目でYJコードが上限の100000件を超えます"},
        // A file's control characters are shown, never sent raw to the terminal, and a
        // NUL does not cut the message short.
        {"YJコード,係数\n" + a + ",1\x1B[2J\n",
            "2行目の係数「1\\x1B[2J」は数値ではありません（数字と小数点1つまでで書いてください）"},
        {"YJコード,係数\n" + a + "," + std::string("0\0.5", 4) + "\n",
            "2行目の係数「0\\x00.5」は数値ではありません（数字と小数点1つまでで書いてください）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        const std::string file = dir.file("bad.csv");
        qorvel::testing::writeFile(file, c.bytes);
        for (const bool dryRun : {false, true}) {
            std::vector<std::string> args{"--import-settings", file};
            if (dryRun)
                args.push_back("--dry-run");
            const Outcome run = headless(args);
            EXPECT_EQ(run.rc, 1);
            EXPECT_EQ(run.err, file + ": " + c.cause + "\n");
            EXPECT_EQ(run.out, "");
        }
        EXPECT_EQ(settingsHere(), (Rows{{b, "3.0", "0"}}));
    }
}

// Codes the latest list does not hold (one of an older list, a typo, one in no list) are
// shown with their lines and never stored; the known ones are saved. A file without a known
// code saves nothing and fails.
TEST_F(BulkSettings, UnknownCodesAreReportedAndNeverStored)
{
    const std::string file = dir.file("codes.txt");
    qorvel::testing::writeFile(file, "9999999Z9999\n2149039F1030\n2149039F103\n5555555X5555\n4490003F1022\n");
    Outcome run = headless({"--import-settings", file, "--dry-run"});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "設定ファイル: " + file
                           + "\n"
                             "最新の薬品リストにあるYJコード: 2件\n"
                             "  YJコード          名称         現在の係数  現在の除外  取込後の係数  取込後の除外\n"
                             "2149039F1030  Amlodipine OD 5mg           1  0:しない               1  1:する\n"
                             "4490003F1022  ｱﾚｸﾞﾗ錠60mg                 1  0:しない               1  1:する\n"
                             "最新の薬品リストにないYJコード（保存しません）: 3件\n"
                             "行    YJコード\n"
                             " 1  9999999Z9999\n"
                             " 3  2149039F103\n"
                             " 4  5555555X5555\n"
                             "確認のみのため、何も保存していません。\n");
    EXPECT_EQ(settingsHere(), Rows{});

    run = headless({"--import-settings", file});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_NE(run.out.find("2件の係数・除外を保存しました。\n"), std::string::npos) << run.out;
    EXPECT_EQ(settingsHere(), (Rows{{"2149039F1030", "1.0", "1"}, {"4490003F1022", "1.0", "1"}}));

    qorvel::testing::writeFile(file, "9999999Z9999\n");
    for (const char* extra : {"--dry-run", ""}) {
        std::vector<std::string> args{"--import-settings", file};
        if (*extra)
            args.push_back(extra);
        run = headless(args);
        EXPECT_EQ(run.rc, 1);
        EXPECT_EQ(run.err, "最新の薬品リストにあるYJコードが1つもないため、何も保存していません\n");
    }
    EXPECT_EQ(settingsHere(), (Rows{{"2149039F1030", "1.0", "1"}, {"4490003F1022", "1.0", "1"}}));
}

// --export-settings writes ms_yak with the latest list's names as CSV with a mark, every
// coefficient to its last digit without an exponent; --import-settings of that file on
// another workstation with the same list gives the same settings, but for the code the
// list does not hold; its own export is then the same file without that line.
TEST_F(BulkSettings, ExportThenImportRoundTrips)
{
    {
        db::Connection c;
        df::saveRow(c, "1149019F1560", 0.1 + 0.2, "1");
        df::saveRow(c, "2149039F1030", 0.00001, "0");
        df::saveRow(c, "3999001X1010", 1e20, "1");
        df::saveRow(c, "9999999Z9999", 2, "1");
    }
    const std::string exported = dir.file("settings.csv");
    Outcome run = headless({"--export-settings", exported});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(run.out, "4件の係数・除外を出力しました。\n");
    const std::string bytes = readBytes(exported);
    EXPECT_EQ(bytes, "\xEF\xBB\xBFYJコード,名称,係数,除外\r\n"
                     "1149019F1560,ロキソプロフェン錠60mg,0.30000000000000004,1\r\n"
                     "2149039F1030,Amlodipine OD 5mg,0.00001,0\r\n"
                     "3999001X1010,\"テスト, \"\"引用\"\" 錠\",100000000000000000000,1\r\n"
                     "9999999Z9999,,2,1\r\n");

    TempDir other;
    qorvel::testing::makeDatabase(other);
    InFolder there(other.path());
    {
        db::Connection c;
        addLists(c);
        df::saveRow(c, "2149039F1030", 7, "1"); // replaced by the import
        df::saveRow(c, "4490003F1022", 5, "1"); // not in the file: kept
    }
    run = headless({"--import-settings", exported});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_NE(run.out.find("最新の薬品リストにないYJコード（保存しません）: 1件\n"), std::string::npos) << run.out;
    EXPECT_EQ(settingsHere(),
        (Rows{{"1149019F1560", "0.30000000000000004", "1"}, {"2149039F1030", "1.0000000000000001e-05", "0"},
            {"3999001X1010", "1.0e+20", "1"}, {"4490003F1022", "5.0", "1"}}));
    {
        db::Connection c;
        c.exec("delete from ms_yak where yjcode = '4490003F1022'");
    }
    const std::string again = other.file("again.csv");
    run = headless({"--export-settings", again});
    EXPECT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(readBytes(again), bytes.substr(0, bytes.find("9999999Z9999")));
}

// A list may carry codes and names that a spreadsheet would run as formulas: the export
// writes them as text (after an apostrophe), the import reads them back as the same codes,
// and the next export is the same file. An export onto an existing file keeps its
// permissions.
TEST_F(BulkSettings, FormulaLikeCellsRoundTripAsTextAndTheFileKeepsItsMode)
{
    const std::string formula = "=1+2", at = "@SUM(A1)";
    {
        db::Connection c;
        c.exec("insert into yak values ('20240401','" + formula
               + "','=HYPERLINK(\"http://x\")','600000001'),"
                 "('20240401','"
               + at + "','-2+3 錠','600000002')");
        df::saveRow(c, formula, 0.5, "1");
        df::saveRow(c, at, 2, "0");
    }
    const std::string exported = dir.file("settings.csv");
    qorvel::testing::writeFile(exported, "old");
    std::filesystem::permissions(exported, std::filesystem::perms(0644));
    Outcome run = headless({"--export-settings", exported});
    ASSERT_EQ(run.rc, 0) << run.err;
    const std::string bytes = readBytes(exported);
    EXPECT_EQ(bytes, "\xEF\xBB\xBFYJコード,名称,係数,除外\r\n"
                     "'" + formula
                         + ",\"'=HYPERLINK(\"\"http://x\"\")\",0.5,1\r\n"
                           "'"
                         + at + ",'-2+3 錠,2,0\r\n");
    EXPECT_EQ(std::filesystem::status(exported).permissions(), std::filesystem::perms(0644));

    {
        db::Connection c;
        c.exec("delete from ms_yak");
    }
    run = headless({"--import-settings", exported});
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(settingsHere(), (Rows{{formula, "0.5", "1"}, {at, "2.0", "0"}}));
    run = headless({"--export-settings", exported});
    ASSERT_EQ(run.rc, 0) << run.err;
    EXPECT_EQ(readBytes(exported), bytes);
}

// An export that cannot be written leaves nothing beside its target and the target as it
// was (here the target is a folder, refused before anything is written); the headless
// command says why and exits 1. Wrong options exit 2.
TEST_F(BulkSettings, AFailedExportLeavesNothingHalfWrittenAndWrongOptionsAreRefused)
{
    {
        db::Connection c;
        df::saveRow(c, "1149019F1560", 0.5, "1");
    }
    const std::string target = dir.file("kept.csv");
    std::filesystem::create_directory(target);
    qorvel::testing::writeFile(target + "/inside", "old");
    const Outcome run = headless({"--export-settings", target});
    EXPECT_EQ(run.rc, 1);
    EXPECT_EQ(run.err.rfind(target + ": ファイルではなくフォルダです", 0), 0u) << run.err;
    EXPECT_EQ(readBytes(target + "/inside"), "old");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept.csv", "qorvel.sqlite3"}));

    // The file that cannot be made beside the target is named by the target's name.
    const std::string nowhere = dir.file("no folder/settings.csv");
    const Outcome missing = headless({"--export-settings", nowhere});
    EXPECT_EQ(missing.rc, 1);
    EXPECT_EQ(missing.err.rfind(nowhere + " に書き込めません（", 0), 0u) << missing.err;

    const std::vector<std::string> wrong[] = {
        {"--export-settings"},
        {"--import-settings"},
        {"--dry-run"},
        {"--export-settings", "a.csv", "--dry-run"},
        {"--import-settings", "a.csv", "--export-settings", "b.csv"},
        {"--import-settings", "a.csv", "--search", ""},
        {"--import-settings", "a.csv", "--format", "json"},
    };
    for (const auto& args : wrong)
        EXPECT_EQ(headless(args).rc, 2) << args.front() << " " << args.size();
}

// The import is one transaction: a write of the database or its journal failing anywhere
// (a full disk, an I/O error) fails the import with the engine's cause and leaves ms_yak as
// it was, though the codes before the failure had been saved inside it.
TEST(BulkSettingsOnAFailingDisk, AFailedWriteAnywhereLeavesEverySettingAsItWas)
{
    using qorvel::testing::FaultVfs;
    using qorvel::testing::FileKind;
    FaultVfs& vfs = FaultVfs::install();
    TempDir dir;
    const std::string original = qorvel::testing::makeDatabase(dir, "original.sqlite3");
    {
        db::Connection c(original);
        addLists(c);
        df::saveRow(c, "2149039F1030", 3, "0"); // the update path; the others insert
    }
    const std::string file = dir.file("settings.csv");
    qorvel::testing::writeFile(file, "YJコード,係数,除外\n1149019F1560,0.5,1\n2149039F1030,2,1\n4490003F1022,,1\n");
    const auto requests = df::readSettingsFile(file);
    const std::string work = dir.file("work.sqlite3");
    auto fresh = [&] {
        std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(work + "-journal");
    };
    Rows before;
    {
        db::Connection c(original);
        before = settings(c);
    }
    fresh();
    vfs.reset();
    {
        db::Connection c(work);
        ASSERT_TRUE(df::importSettings(c, requests).saved);
    }
    const std::int64_t writes[] = {vfs.writes(FileKind::Database), vfs.writes(FileKind::Journal)};
    ASSERT_GT(writes[0], 0);
    ASSERT_GT(writes[1], 0);

    for (const FileKind kind : {FileKind::Database, FileKind::Journal}) {
        for (std::int64_t n = 1; n <= writes[kind == FileKind::Database ? 0 : 1]; ++n) {
            for (const int code : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
                SCOPED_TRACE(std::string(code == SQLITE_FULL ? "full" : "I/O error") + " at write " + std::to_string(n)
                             + (kind == FileKind::Database ? " of the database" : " of the journal"));
                fresh();
                vfs.reset();
                vfs.failWriteAt(kind, n, code);
                df::SettingsImport result;
                {
                    db::Connection c(work);
                    result = df::importSettings(c, requests);
                }
                EXPECT_TRUE(vfs.faultFired());
                vfs.reset();
                EXPECT_FALSE(result.saved);
                EXPECT_NE(result.cause.find(code == SQLITE_FULL ? "database or disk is full" : "disk I/O error"),
                    std::string::npos)
                    << result.cause;
                db::Connection c(work);
                EXPECT_EQ(query(c, "pragma integrity_check"), (Rows{{"ok"}}));
                EXPECT_EQ(settings(c), before);
            }
        }
    }
}
