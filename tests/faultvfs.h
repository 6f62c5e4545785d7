// A test-only SQLite VFS that wraps the default one and can make the disk misbehave:
// cut the power at the n-th write or sync, or fail the n-th write of the database or of
// its journal with SQLITE_FULL or SQLITE_IOERR. Installed as the default VFS, so the code
// under test opens its connections as it always does.
//
// The power-cut model follows the engine's contract with the disk: what was written
// since a file's last sync may or may not be on the disk after the cut; a deleted or new
// file is only sure to be gone or there after its folder was synced. The cut applies one
// of the outcomes below, and from then on every operation fails, as if the process had
// died; the test then closes its connection and reopens the file with the plain default
// VFS, whose recovery is what a restarted program would get.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorvel::testing {

enum class FileKind { Database, Journal };

enum class PowerLoss {
    Unsynced,        // every write since its file's last sync is lost
    UnsyncedTorn,    // as Unsynced, but the first half of the last write reached the disk
    JournalUnsynced, // the database's unsynced writes reached the disk, the journal's did not
};

// One write, truncation or sync of a database file or its journal, in the order seen. A
// delete that syncs its folder is a sync of the journal.
struct DiskEvent {
    enum Op { Write, Truncate, Sync } op;
    FileKind file;
};

class FaultVfs {
public:
    // Registers the VFS as the default (once per process) and returns it, disarmed.
    static FaultVfs& install();
    // The name of the VFS it wraps, to open a file past it.
    static const char* plainVfsName();

    // Back to a plain pass-through: nothing armed, counters at zero, the power on. Files
    // as they are now count as safely on the disk.
    void reset();

    // The power goes at the n-th write or sync (1-based) counted from the last reset,
    // over every file of the database (the database and its journal).
    void cutPowerAt(std::int64_t event, PowerLoss loss);
    // The n-th write (1-based) of that kind of file fails with code (SQLITE_FULL,
    // SQLITE_IOERR_WRITE ...); writes before and after it go through.
    void failWriteAt(FileKind kind, std::int64_t write, int code);

    // Writes and syncs seen since the last reset (a folder sync after a delete counts).
    std::int64_t events() const;
    std::vector<DiskEvent> eventLog() const;
    std::int64_t writes(FileKind kind) const;
    bool powerIsCut() const;
    bool faultFired() const;

private:
    FaultVfs() = default;
};

} // namespace qorvel::testing
