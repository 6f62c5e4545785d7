// The programs on a disk that really fails: a small tmpfs that fills up or is mounted
// read-only, a file that is not a database, a folder without one. Each program gives the
// engine's cause on its standard error and exits non-zero; what was committed before
// stays; the file stays sound. Mounting needs root (as in CI); elsewhere the tests that
// need a mount are skipped with the reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

#include "shared/core/db.h"
#include "tests/testutil.h"

using namespace qorvel;
using qorvel::testing::ProgramRun;
using qorvel::testing::Rows;
using qorvel::testing::runProgram;
using qorvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kClaimintake = CLAIMINTAKE_PATH;
const std::string kDrugflags = DRUGFLAGS_PATH;
const std::string kUsagecalc = USAGECALC_PATH;

// A tmpfs of its own on a new folder, for the object's life.
class SmallDisk {
public:
    SmallDisk(const std::string& folder, std::size_t bytes) : folder_(folder)
    {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno)
                   + "; it needs root): the real disk is not tried";
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

    // Writes a filler file until the disk has no room left.
    void fill()
    {
        std::ofstream filler(file("filler"), std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    void unfill() { fs::remove(file("filler")); }

    bool remountReadOnly() { return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string why_;
};

Rows rowsOf(const std::string& database, const std::string& sql)
{
    db::Connection connection(database);
    return qorvel::testing::query(connection, sql);
}

std::size_t lineCount(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

} // namespace

TEST(RealDisk, AStepThatMeetsAFullDiskFailsWithTheCauseAndTheStepsBeforeItStay)
{
    TempDir dir;
    SmallDisk disk(dir.file("disk"), 1 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const std::string database = qorvel::testing::makeDatabase(dir, "disk/qorvel.sqlite3");
    const auto small = qorvel::testing::writeGeneratedMonth(dir.file("small"), 1, 200, 50);
    const auto large = qorvel::testing::writeGeneratedMonth(dir.file("large"), 2, 30000, 50);
    ASSERT_GT(fs::file_size(large.paths[1]), 2u << 20) << "the F file must not fit on the disk";

    const ProgramRun run = runProgram(
        kClaimintake, {"--month", small.month, "--en", small.paths[0], "--fn", large.paths[1]}, dir.file("disk"));
    EXPECT_EQ(run.rc, 1) << run.err;
    EXPECT_NE(run.err.find("FNファイル取り込みエラー\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("database or disk is full"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ENファイル取り込みエラー"), std::string::npos) << run.err;

    EXPECT_EQ(rowsOf(database, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(rowsOf(database, "select count(*) from En"), (Rows{{std::to_string(lineCount(small.paths[0]))}}));
    EXPECT_EQ(rowsOf(database, "select count(*) from Fn"), (Rows{{"0"}}));
}

TEST(RealDisk, ASaveOnAFullDiskExitsOneAndWritesNothing)
{
    TempDir dir;
    SmallDisk disk(dir.file("disk"), 512 << 10);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why();
    const std::string database = qorvel::testing::makeDatabase(dir, "disk/qorvel.sqlite3");
    {
        db::Connection connection(database);
        connection.exec("insert into yak values ('20240401','1149019F1560','ロキソプロフェン錠','620000001'),"
                        "('20240401','2149039F1030','アムロジピン錠','621490301')");
        connection.exec("insert into ms_yak values ('2149039F1030', 0.5, 1)");
    }
    disk.fill();
    for (const char* code : {"1149019F1560", "2149039F1030"}) { // a new row, then the update of one
        const ProgramRun run = runProgram(kDrugflags, {"--set", code, "2", "0"}, dir.file("disk"));
        EXPECT_EQ(run.rc, 1) << code << ": " << run.err;
        EXPECT_NE(run.err.find("database or disk is full"), std::string::npos) << run.err;
    }
    disk.unfill();
    EXPECT_EQ(rowsOf(database, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    EXPECT_EQ(rowsOf(database, "select yjcode, keisu, jyogaiflg from ms_yak"), (Rows{{"2149039F1030", "0.5", "1"}}));
}

// What each program says of a database it cannot use: the engine's cause on standard
// error, a non-zero exit, and nothing reported as done.
TEST(RealDisk, EveryProgramGivesTheEnginesCauseAndFails)
{
    TempDir dir;
    const auto month = qorvel::testing::writeGeneratedMonth(dir.file("month"), 3, 100, 30);
    struct Program {
        const char* name;
        std::string path;
        std::vector<std::string> args;
        bool writes;
    };
    const Program programs[] = {
        {"claimintake", kClaimintake, {"--month", month.month, "--en", month.paths[0]}, true},
        {"drugflags --set", kDrugflags, {"--set", "1149019F1560", "2", "0"}, true},
        {"drugflags --search", kDrugflags, {"--search", ""}, false},
        {"usagecalc", kUsagecalc, {"--month", month.month}, false},
    };
    enum class Fault { FullDisk, ReadOnlyFolder, HotJournalReadOnly, NotADatabase, NoDatabase };
    struct Case {
        Fault fault;
        const char* what;
        const char* cause;
    };
    const Case cases[] = {
        {Fault::FullDisk, "a full disk", "database or disk is full"},
        {Fault::ReadOnlyFolder, "a read-only folder", "attempt to write a readonly database"},
        // A writer ended in a transaction (its journal is hot), then the disk became
        // read-only: every program, a reader too, is told that only a writer can mend it.
        {Fault::HotJournalReadOnly, "a read-only folder with an unfinished transaction",
            "元に戻せるのは書き込みのできる利用者だけで"},
        {Fault::NotADatabase, "a file that is not a database", "file is not a database"},
        // Each program names the program that creates the tables.
        {Fault::NoDatabase, "no database in the folder", "setupdb で作成"},
    };
    for (const Case& c : cases) {
        for (const Program& program : programs) {
            if (!program.writes && (c.fault == Fault::FullDisk || c.fault == Fault::ReadOnlyFolder))
                continue; // reading works on such a disk
            SCOPED_TRACE(std::string(program.name) + " with " + c.what);
            TempDir work;
            SmallDisk disk(work.file("disk"), 512 << 10);
            const bool needsMount =
                c.fault == Fault::FullDisk || c.fault == Fault::ReadOnlyFolder || c.fault == Fault::HotJournalReadOnly;
            if (needsMount && !disk.mounted()) {
                std::printf("skipped: %s\n", disk.why().c_str());
                continue;
            }
            const std::string folder = disk.mounted() ? work.file("disk") : work.path().string();
            const std::string database = folder + "/qorvel.sqlite3";
            if (c.fault == Fault::NotADatabase)
                qorvel::testing::writeFile(database, std::string(8192, 'z'));
            else if (c.fault != Fault::NoDatabase) {
                qorvel::testing::makeDatabase(work, fs::relative(database, work.path()).string());
                db::Connection connection(database); // the drug that --set saves is in the list
                connection.exec("insert into yak values ('20240401','1149019F1560','ロキソプロフェン錠','620000001')");
            }
            if (c.fault == Fault::FullDisk)
                disk.fill();
            if (c.fault == Fault::HotJournalReadOnly) // the journal's header is all a reader looks at
                qorvel::testing::writeFile(database + "-journal", std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8));
            if (c.fault == Fault::ReadOnlyFolder || c.fault == Fault::HotJournalReadOnly) {
                ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
            }

            const ProgramRun run = runProgram(program.path, program.args, folder);
            EXPECT_NE(run.rc, 0) << run.out << run.err;
            EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        }
    }
}
