// The disk misbehaving under the real engine: the power cut at a write or sync anywhere in
// an import run or a save, and writes of the database or its journal failing with a full
// disk or an I/O error. Afterwards the file is sound, every table is as before its step
// or as after it, a step reported as done is on the disk, and a failed step names the
// engine's cause and leaves its tables as they were while the run goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "tests/faultvfs.h"
#include "drugflags/cli.h" // the master editor's command line (each program has a cli.h)
#include "claimintake/importrun.h"
#include "drugflags/masterlogic.h"
#include "tests/scriptedfrontend.h"
#include "tests/testutil.h"

using namespace qorvel;
using namespace qorvel::claimintake;
using qorvel::testing::DiskEvent;
using qorvel::testing::FaultVfs;
using qorvel::testing::FileKind;
using qorvel::testing::PowerLoss;
using qorvel::testing::ScriptedFrontEnd;
using qorvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const char* const kTables[] = {"En", "Fn", "Eg", "Fg", "kyak", "yak", "EFn", "EFg", "ms_yak"};
constexpr int kTableCount = 9;
constexpr int kDerivation = kFileStepCount; // the run's seventh step
// The step that writes each table; ms_yak belongs to the master editor.
const int kStepOfTable[kTableCount] = {0, 1, 2, 3, 4, 5, kDerivation, kDerivation, -1};
const std::string kToday = "20240510";

// The file as a restarted program finds it.
struct Disk {
    std::string integrity;
    std::vector<std::size_t> tables; // a digest of each table's rows in rowid order
};

// Opens the file past the fault VFS, with the plain default one: a journal left by the cut
// is rolled back here, as at a program's next start.
Disk inspect(const std::string& path)
{
    Disk disk;
    sqlite3* db = nullptr;
    auto failed = [&] {
        disk.integrity = db ? sqlite3_errmsg(db) : "cannot open";
        sqlite3_close(db);
        return disk;
    };
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, FaultVfs::plainVfsName()) != SQLITE_OK)
        return failed();
    auto text = [&](const std::string& sql, std::string& out) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return false;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* value = sqlite3_column_text(statement, c);
                out += value ? reinterpret_cast<const char*>(value) : "\x01";
                out += '\x02';
            }
            out += '\x03';
        }
        sqlite3_finalize(statement);
        return rc == SQLITE_DONE;
    };
    std::string check;
    if (!text("PRAGMA integrity_check", check))
        return failed();
    disk.integrity = check.substr(0, check.find('\x02'));
    for (const char* table : kTables) {
        std::string rows;
        if (!text(std::string("select * from ") + table + " order by rowid", rows))
            return failed();
        disk.tables.push_back(std::hash<std::string>{}(rows));
    }
    sqlite3_close(db);
    return disk;
}

// What a run reported: which steps failed, and the cause given with each failure.
struct Reported {
    std::vector<bool> failed = std::vector<bool>(kFileStepCount + 1, false);
    std::vector<std::string> cause = std::vector<std::string>(kFileStepCount + 1);
    int failures() const { return static_cast<int>(std::count(failed.begin(), failed.end(), true)); }
};

int stepOfMessage(const std::string& text)
{
    for (int s = 0; s < kFileStepCount; ++s)
        if (text == fileStepInfo(static_cast<FileStep>(s)).failureText)
            return s;
    return text == kDerivationFailure ? kDerivation : -1;
}

const char* engineText(int code)
{
    return code == SQLITE_FULL ? "database or disk is full" : "disk I/O error";
}

class DiskFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        vfs = &FaultVfs::install();
        dir = new TempDir;
        // Before: a month imported once, and settings of the master editor.
        before = qorvel::testing::makeDatabase(*dir, "before.sqlite3");
        const auto first = qorvel::testing::writeGeneratedMonth(dir->file("first"), 11, 150, 60);
        runImport(before, first, -1);
        {
            db::Connection connection(before);
            drugflags::saveRow(connection, "code-a", 0.5, "1");
        }
        // The run under test imports another month over it.
        second =
            new qorvel::testing::GeneratedMonth(qorvel::testing::writeGeneratedMonth(dir->file("second"), 22, 150, 60));
        initial = inspect(before);
        const std::string work = fresh();
        vfs->reset();
        ASSERT_EQ(runImport(work, *second, -1).failures(), 0);
        runLog = vfs->eventLog();
        complete = inspect(work);
        for (int t = 0; t < kTableCount - 1; ++t)
            ASSERT_NE(initial.tables[t], complete.tables[t])
                << kTables[t] << " must change for the test to mean anything";
        // A failed file step leaves the run as if the step had been switched off.
        for (int s = 0; s < kFileStepCount; ++s) {
            const std::string path = fresh();
            runImport(path, *second, s);
            withoutStep[s] = inspect(path);
        }
    }

    static void TearDownTestSuite()
    {
        vfs->reset();
        delete second;
        delete dir;
    }

    void SetUp() override { vfs->reset(); }
    void TearDown() override { vfs->reset(); }

    // A working copy of the file before the run.
    static std::string fresh()
    {
        const std::string work = dir->file("work.sqlite3");
        fs::remove(work + "-journal");
        fs::copy_file(before, work, fs::copy_options::overwrite_existing);
        return work;
    }

    // One import run of all six files but `off`, on its own connection, closed at the end.
    static Reported runImport(const std::string& path, const qorvel::testing::GeneratedMonth& month, int off)
    {
        ScriptedFrontEnd frontEnd;
        frontEnd.month = month.month;
        for (int s = 0; s < kFileStepCount; ++s)
            frontEnd.inputs[s] = {month.paths[s], s != off};
        {
            db::Connection connection(path);
            ImportRun::Options options;
            options.csvFolder = dir->path();
            options.today = [] { return kToday; };
            ImportRun run(connection, frontEnd, options);
            run.Ins_EF();
        }
        Reported reported;
        for (std::size_t m = 0; m < frontEnd.messages.size(); ++m) {
            const int step = stepOfMessage(frontEnd.messages[m].second);
            if (step >= 0) {
                reported.failed[step] = true;
                reported.cause[step] = frontEnd.details[m];
            }
        }
        return reported;
    }

    // Where to cut: every sync and the events on either side of it (each phase of every
    // commit), and every k-th event between them.
    static std::vector<std::int64_t> cutPoints(const std::vector<DiskEvent>& log, std::int64_t every)
    {
        std::set<std::int64_t> points;
        const auto n = static_cast<std::int64_t>(log.size());
        for (std::int64_t i = 0; i < n; ++i) {
            if (log[i].op == DiskEvent::Sync)
                for (std::int64_t j = std::max<std::int64_t>(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
                    points.insert(j + 1);
            if (i % every == 0)
                points.insert(i + 1);
        }
        points.insert(n);
        return {points.begin(), points.end()};
    }

    static inline FaultVfs* vfs = nullptr;
    static inline TempDir* dir = nullptr;
    static inline std::string before;
    static inline qorvel::testing::GeneratedMonth* second = nullptr;
    static inline Disk initial, complete;
    static inline Disk withoutStep[kFileStepCount];
    static inline std::vector<DiskEvent> runLog;
};

const char* lossName(PowerLoss loss)
{
    switch (loss) {
    case PowerLoss::Unsynced: return "unsynced writes lost";
    case PowerLoss::UnsyncedTorn: return "unsynced writes lost, last write torn";
    case PowerLoss::JournalUnsynced: return "journal's unsynced writes lost, database's kept";
    }
    return "";
}

} // namespace

TEST_F(DiskFaults, APowerCutAnywhereInARunLeavesEveryStepWholeOrUntouched)
{
    const auto points = cutPoints(runLog, 7);
    ASSERT_GE(runLog.size(), 100u) << "the run must reach the disk often enough for the cuts to mean anything";
    int cases = 0;
    for (const std::int64_t point : points) {
        for (const PowerLoss loss : {PowerLoss::Unsynced, PowerLoss::UnsyncedTorn, PowerLoss::JournalUnsynced}) {
            SCOPED_TRACE("power cut at event " + std::to_string(point) + " of " + std::to_string(runLog.size()) + " ("
                         + lossName(loss) + ")");
            const std::string work = fresh();
            vfs->reset();
            vfs->cutPowerAt(point, loss);
            const Reported reported = runImport(work, *second, -1);
            ASSERT_TRUE(vfs->powerIsCut());
            vfs->reset();
            const Disk now = inspect(work);
            ++cases;
            ASSERT_EQ(now.integrity, "ok");
            ASSERT_EQ(now.tables.size(), static_cast<std::size_t>(kTableCount));
            // The step under way when the power went may have reached the disk or not (the
            // process died before it could tell); those before it said done and must be on
            // the disk, those after it never wrote.
            const int cutStep = static_cast<int>(
                std::find(reported.failed.begin(), reported.failed.end(), true) - reported.failed.begin());
            for (int t = 0; t < kTableCount; ++t) {
                const int step = kStepOfTable[t];
                if (step < 0) {
                    EXPECT_EQ(now.tables[t], initial.tables[t]) << kTables[t] << " is not the run's";
                } else if (step < cutStep) {
                    EXPECT_EQ(now.tables[t], complete.tables[t])
                        << kTables[t] << ": a step reported as done is not on the disk";
                } else if (step > cutStep) {
                    EXPECT_EQ(now.tables[t], initial.tables[t])
                        << kTables[t] << ": a step after the cut changed its table";
                } else {
                    EXPECT_TRUE(now.tables[t] == initial.tables[t] || now.tables[t] == complete.tables[t])
                        << kTables[t] << " is half-written";
                }
            }
            if (HasFailure())
                return;
        }
    }
    std::printf("%d power cuts over %zu disk events of a whole run\n", cases, runLog.size());
}

TEST_F(DiskFaults, AFailingWriteFailsItsStepWithTheCauseAndTheRunGoesOn)
{
    struct Case {
        FileKind file;
        int code;
    };
    const Case cases[] = {{FileKind::Database, SQLITE_FULL}, {FileKind::Database, SQLITE_IOERR_WRITE},
        {FileKind::Journal, SQLITE_FULL}, {FileKind::Journal, SQLITE_IOERR_WRITE}};
    for (const Case& c : cases) {
        std::int64_t writes = 0;
        for (const DiskEvent& e : runLog)
            writes += e.op == DiskEvent::Write && e.file == c.file;
        ASSERT_GT(writes, 0);
        const std::int64_t every = std::max<std::int64_t>(1, writes / 25);
        for (std::int64_t n = 1; n <= writes; n += every) {
            SCOPED_TRACE(std::string(engineText(c.code)) + " at write " + std::to_string(n) + " of "
                         + std::to_string(writes)
                         + (c.file == FileKind::Database ? " of the database" : " of the journal"));
            const std::string work = fresh();
            vfs->reset();
            vfs->failWriteAt(c.file, n, c.code);
            const Reported reported = runImport(work, *second, -1);
            ASSERT_TRUE(vfs->faultFired());
            vfs->reset();
            ASSERT_EQ(reported.failures(), 1) << "one write failed, so one step must fail";
            const int step = static_cast<int>(
                std::find(reported.failed.begin(), reported.failed.end(), true) - reported.failed.begin());
            EXPECT_NE(reported.cause[step].find(engineText(c.code)), std::string::npos) << reported.cause[step];
            const Disk now = inspect(work);
            ASSERT_EQ(now.integrity, "ok");
            // The failed step's tables as before; the steps after it ran as usual.
            for (int t = 0; t < kTableCount; ++t) {
                std::size_t expected;
                if (step < kDerivation)
                    expected = withoutStep[step].tables[t];
                else
                    expected = kStepOfTable[t] == kDerivation ? initial.tables[t] : complete.tables[t];
                EXPECT_EQ(now.tables[t], expected) << kTables[t] << " after a failure of step " << step;
            }
            if (HasFailure())
                return;
        }
    }
}

// The master editor's saves, one on the insert path (a drug without settings) and one on
// the update path (a drug with them), in one series: after a cut the settings are as
// after the saves reported done; a failing write is a failed save with its cause, and
// nothing is written.
TEST_F(DiskFaults, ASaveIsOnTheDiskWhenReportedAndNothingWhenItFails)
{
    struct Save {
        const char* what;
        const char* code;
    };
    const Save saves[] = {{"insert", "code-b"}, {"update", "code-a"}};
    auto runSaves = [&](const std::string& path) {
        std::vector<bool> saved;
        db::Connection connection(path);
        for (const Save& save : saves)
            saved.push_back(drugflags::saveRow(connection, save.code, 2.5, "0").saved());
        return saved;
    };
    // The settings after none, one and both saves.
    std::vector<std::size_t> settings{initial.tables[8]};
    std::vector<std::int64_t> writesOfSave[2];
    {
        const std::string work = fresh();
        for (const Save& save : saves) {
            vfs->reset();
            {
                db::Connection connection(work);
                ASSERT_TRUE(drugflags::saveRow(connection, save.code, 2.5, "0").saved());
            }
            writesOfSave[&save - saves] = {vfs->writes(FileKind::Database), vfs->writes(FileKind::Journal)};
            vfs->reset();
            settings.push_back(inspect(work).tables.at(8));
        }
    }
    ASSERT_EQ(std::set<std::size_t>(settings.begin(), settings.end()).size(), 3u);
    vfs->reset();
    ASSERT_EQ(runSaves(fresh()), (std::vector<bool>{true, true}));
    const std::int64_t events = vfs->events();

    for (std::int64_t point = 1; point <= events; ++point) {
        for (const PowerLoss loss : {PowerLoss::Unsynced, PowerLoss::UnsyncedTorn, PowerLoss::JournalUnsynced}) {
            SCOPED_TRACE("power cut at event " + std::to_string(point) + " of " + std::to_string(events) + " ("
                         + lossName(loss) + ")");
            const std::string work = fresh();
            vfs->reset();
            vfs->cutPowerAt(point, loss);
            const auto saved = runSaves(work);
            vfs->reset();
            const Disk now = inspect(work);
            ASSERT_EQ(now.integrity, "ok");
            // The save under way when the power went may have reached the disk or not (the
            // last events come when the connection closes, after both saves).
            const auto done = static_cast<std::size_t>(std::count(saved.begin(), saved.end(), true));
            EXPECT_FALSE(saved[1] && !saved[0]);
            const bool asAfterDone = now.tables.at(8) == settings[done];
            const bool asAfterNext = done + 1 < settings.size() && now.tables.at(8) == settings[done + 1];
            EXPECT_TRUE(asAfterDone || asAfterNext) << done << " saves reported done";
        }
    }

    for (int which = 0; which < 2; ++which) {
        for (const FileKind file : {FileKind::Database, FileKind::Journal}) {
            const std::int64_t writes = writesOfSave[which][file == FileKind::Database ? 0 : 1];
            for (std::int64_t n = 1; n <= writes; ++n) {
                for (const int code : {SQLITE_FULL, SQLITE_IOERR_WRITE}) {
                    SCOPED_TRACE(std::string(saves[which].what) + ": " + engineText(code) + " at write "
                                 + std::to_string(n)
                                 + (file == FileKind::Database ? " of the database" : " of the journal"));
                    const std::string work = fresh();
                    vfs->reset();
                    vfs->failWriteAt(file, n, code);
                    drugflags::SaveResult result;
                    {
                        db::Connection connection(work);
                        result = drugflags::saveRow(connection, saves[which].code, 2.5, "0");
                    }
                    ASSERT_TRUE(vfs->faultFired());
                    vfs->reset();
                    EXPECT_FALSE(result.saved());
                    EXPECT_NE(result.cause.find(engineText(code)), std::string::npos) << result.cause;
                    const Disk now = inspect(work);
                    ASSERT_EQ(now.integrity, "ok");
                    EXPECT_EQ(now.tables[8], initial.tables[8]);
                }
            }
        }
    }
}

// drugflags --set on a disk that fails a write: the engine's cause on standard error, exit 1.
TEST_F(DiskFaults, TheSaveCommandExitsOneWithTheCauseOfAFailingWrite)
{
    const std::string work = fresh();
    qorvel::testing::InFolder here(fs::path(work).parent_path());
    fs::rename(work, "qorvel.sqlite3");
    std::string code; // a drug of the latest list without settings: the save inserts
    {
        db::Connection connection;
        code =
            qorvel::testing::query(connection, "select yjcode from yak where ymd = (select max(ymd) from yak)"
                                               " and yjcode not in (select yjcode from ms_yak) order by yjcode limit 1")
                .at(0)
                .at(0);
    }
    for (const int fault : {SQLITE_IOERR_WRITE, SQLITE_FULL}) {
        vfs->reset();
        vfs->failWriteAt(FileKind::Journal, 1, fault);
        std::ostringstream out, err;
        const int rc =
            qorvel::testing::runCommand(drugflags::runHeadless, "drugflags", {"--set", code, "3", "1"}, out, err);
        EXPECT_TRUE(vfs->faultFired());
        EXPECT_EQ(rc, 1);
        EXPECT_NE(err.str().find(engineText(fault)), std::string::npos) << err.str();
    }
    vfs->reset();
    EXPECT_EQ(inspect("qorvel.sqlite3").tables.at(8), initial.tables[8]);
}
