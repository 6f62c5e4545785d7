/*
 * Wraps SQLite's default VFS and plays out a power cut by keeping the content needed to put files
 * back to their synced state. Main databases and their journals are tracked by path: writes and
 * truncations first save the bytes they replace, and a successful sync drops them. New and deleted
 * names stay unsure until the folder is synced. Writes, truncations, syncs and folder-syncing
 * deletes share one count; at the chosen number the files are restored as the chosen loss says,
 * and later reads and writes of them fail. install() comes before cutPowerAt and failWriteAt,
 * since it resets their settings.
 */
#include "tests/faultvfs.h"

#include <sqlite3.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qorvel::testing {

namespace {

// What a file held before a write or truncation since its last sync.
struct Undo {
    sqlite3_int64 offset;
    // Holds only bytes that existed; the part of a write past the end of the file leaves nothing
    // to save.
    std::string bytes;
};

// What the disk is sure to hold of one path.
struct PathState {
    FileKind kind = FileKind::Database;
    sqlite3_int64 syncedSize = 0;
    std::vector<Undo> undo; // oldest first
    bool createdSinceFolderSync = false;
    std::optional<std::string> ghost; // a deleted file that a cut brings back
};

struct State {
    std::mutex mutex;
    sqlite3_vfs* plain = nullptr;
    sqlite3_vfs vfs{};
    std::map<std::string, PathState> paths;

    std::int64_t events = 0;
    std::vector<DiskEvent> log;
    std::int64_t writes[2] = {0, 0};
    std::int64_t cutAt = 0;
    PowerLoss loss = PowerLoss::Unsynced;
    // Atomic, as reads and size queries look at it without taking the mutex.
    std::atomic<bool> dead{false};

    // Counted among the writes of failKind alone; 0 means that no failure is planned.
    std::int64_t failAt = 0;
    FileKind failKind = FileKind::Database;
    int failCode = SQLITE_OK;
    bool fired = false;
};

State& state()
{
    // SQLite keeps the address of vfs once it is registered, so the state is one object that never
    // moves.
    static State s;
    return s;
}

struct File {
    // Must stay the first member: SQLite's pointer to it is cast to File.
    sqlite3_file base;
    sqlite3_file* plain;          // the wrapped file, in the same allocation after this one
    std::optional<FileKind> kind; // empty: a temporary file, passed through untouched
    std::string path;
    bool syncsFolder = false; // a new journal: its first sync also syncs the folder
};

// Rounded up to a multiple of 8 to align the wrapped file that follows: 92 would become 96.
constexpr int kFileSize = (sizeof(File) + 7) & ~7;

File* asFile(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file);
}

const sqlite3_io_methods* plainMethods(File* f)
{
    return f->plain->pMethods;
}

// --- The disk as it would be after a cut ---

std::optional<std::string> readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

void writeAt(int fd, const std::string& bytes, sqlite3_int64 offset)
{
    // A short write aborts as well, since a half-restored file would be a state that no planned
    // cut describes.
    if (::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size()))
        std::abort();
}

// The content the disk is sure to hold: the file now with its unsynced changes undone.
std::string durableContent(std::string now, const PathState& ps)
{
    // Newest first: if "AA" was overwritten by "BB" and then by "CC", the records hold "AA" and
    // "BB", and only undoing them backwards ends at "AA".
    for (auto u = ps.undo.rbegin(); u != ps.undo.rend(); ++u) {
        // Undoing a truncation puts bytes past the present end, so the text has to grow first.
        if (now.size() < static_cast<std::size_t>(u->offset) + u->bytes.size())
            now.resize(static_cast<std::size_t>(u->offset) + u->bytes.size());
        now.replace(static_cast<std::size_t>(u->offset), u->bytes.size(), u->bytes);
    }
    // Appended bytes have no undo record and go by the size: 4096 bytes synced and 4096 appended
    // leave 4096.
    now.resize(static_cast<std::size_t>(ps.syncedSize));
    return now;
}

void restore(const std::string& path, const PathState& ps)
{
    // Looked at before createdSinceFolderSync, as an unsynced delete can leave both set: the disk
    // then still holds the old file, even if a new one has taken its name.
    if (ps.ghost) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        writeAt(fd, *ps.ghost, 0);
        ::close(fd);
        return;
    }
    if (ps.createdSinceFolderSync) {
        ::unlink(path.c_str());
        return;
    }
    // Opened without O_CREAT, so a file that is no longer there is not made again.
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
        return;
    for (auto u = ps.undo.rbegin(); u != ps.undo.rend(); ++u)
        writeAt(fd, u->bytes, u->offset);
    if (::ftruncate(fd, ps.syncedSize) != 0)
        std::abort();
    ::close(fd);
}

// The power goes: the disk keeps what the chosen loss says, and the process is dead.
// torn: the write that was under way when the power went, if any.
void cutPower(State& s, const std::string* tornPath, const void* data, int amount, sqlite3_int64 offset)
{
    // The caller holds the mutex. The flag stays set until reset().
    s.dead = true;
    for (const auto& [path, ps] : s.paths) {
        // With this loss the database keeps even its unsynced writes and only the journals fall
        // back.
        if (s.loss == PowerLoss::JournalUnsynced && ps.kind == FileKind::Database)
            continue;
        restore(path, ps);
    }
    // Comes after the restore, which could otherwise undo it: of a 4096-byte write, the first 2048
    // bytes land on the restored content.
    if (s.loss == PowerLoss::UnsyncedTorn && tornPath && amount > 1) {
        const int fd = ::open(tornPath->c_str(), O_WRONLY);
        if (fd >= 0) {
            writeAt(fd, std::string(static_cast<const char*>(data), static_cast<std::size_t>(amount / 2)), offset);
            ::close(fd);
        }
    }
}

// The state of a file's path, made when the file is first written after a reset: what it
// holds then counts as on the disk.
PathState& trackedState(State& s, File* f)
{
    auto [it, added] = s.paths.try_emplace(f->path);
    if (added) {
        it->second.kind = *f->kind;
        // A write or truncation gets here before it touches the file, so the size read is still
        // the old one.
        sqlite3_int64 size = 0;
        plainMethods(f)->xFileSize(f->plain, &size);
        it->second.syncedSize = size;
    }
    return it->second;
}

void keepForUndo(File* f, PathState& ps, sqlite3_int64 offset, sqlite3_int64 length)
{
    sqlite3_int64 size = 0;
    plainMethods(f)->xFileSize(f->plain, &size);
    // In a file of 4096 bytes, a write of 4096 at offset 2048 replaces bytes 2048 to 4095, and
    // those are saved; a write at 4096 saves nothing. This must run before the change.
    const sqlite3_int64 end = std::min(size, offset + length);
    if (end <= offset)
        return;
    std::string old(static_cast<std::size_t>(end - offset), '\0');
    plainMethods(f)->xRead(f->plain, old.data(), static_cast<int>(old.size()), offset);
    ps.undo.push_back({offset, std::move(old)});
}

void folderSynced(State& s)
{
    // Settles every tracked path, without comparing folders.
    for (auto& [path, ps] : s.paths) {
        ps.createdSinceFolderSync = false;
        ps.ghost.reset();
    }
}

// One write or sync of a database file: true when the power goes with it.
bool countEvent(State& s, DiskEvent event)
{
    // Counted before the comparison, so the first event is number 1 and a cutAt of 0 never
    // matches.
    ++s.events;
    s.log.push_back(event);
    return s.events == s.cutAt;
}

// --- File methods ---

int xClose(sqlite3_file* file)
{
    File* f = asFile(file);
    const int rc = plainMethods(f)->xClose(f->plain);
    // SQLite frees the memory without running destructors, so the members made in vfsOpen are
    // ended by hand. The path's entry in the state stays: closing a file does not make its
    // unsynced writes durable.
    f->path.~basic_string();
    f->kind.~optional();
    return rc;
}

int xRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset)
{
    File* f = asFile(file);
    if (f->kind && state().dead)
        return SQLITE_IOERR_READ;
    return plainMethods(f)->xRead(f->plain, data, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
{
    File* f = asFile(file);
    if (!f->kind)
        return plainMethods(f)->xWrite(f->plain, data, amount, offset);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.dead)
        return SQLITE_IOERR_WRITE;
    const int kind = static_cast<int>(*f->kind);
    // Counted before the outcome is known, so a write that is cut or made to fail takes up a
    // number too.
    ++s.writes[kind];
    if (countEvent(s, {DiskEvent::Write, *f->kind})) {
        cutPower(s, &f->path, data, amount, offset);
        return SQLITE_IOERR_WRITE;
    }
    // The equality makes one write fail and lets later ones through. It stands before keepForUndo,
    // so neither the file nor its record changes.
    if (s.failAt > 0 && *f->kind == s.failKind && s.writes[kind] == s.failAt) {
        s.fired = true;
        return s.failCode;
    }
    keepForUndo(f, trackedState(s, f), offset, amount);
    return plainMethods(f)->xWrite(f->plain, data, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    File* f = asFile(file);
    if (!f->kind)
        return plainMethods(f)->xTruncate(f->plain, size);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.dead)
        return SQLITE_IOERR_TRUNCATE;
    if (countEvent(s, {DiskEvent::Truncate, *f->kind})) {
        cutPower(s, nullptr, nullptr, 0, 0);
        return SQLITE_IOERR_TRUNCATE;
    }
    PathState& ps = trackedState(s, f);
    // The length means "to the end": keepForUndo clamps it to the file size, and half the maximum
    // leaves room for adding the offset. Truncating 8192 bytes to 4096 saves bytes 4096 to 8191.
    keepForUndo(f, ps, size, INT64_MAX / 2);
    return plainMethods(f)->xTruncate(f->plain, size);
}

int xSync(sqlite3_file* file, int flags)
{
    File* f = asFile(file);
    if (!f->kind)
        return plainMethods(f)->xSync(f->plain, flags);
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.dead)
        return SQLITE_IOERR_FSYNC;
    // The power goes before the real sync, so the changes it would have secured are still open to
    // loss.
    if (countEvent(s, {DiskEvent::Sync, *f->kind})) {
        cutPower(s, nullptr, nullptr, 0, 0);
        return SQLITE_IOERR_FSYNC;
    }
    const int rc = plainMethods(f)->xSync(f->plain, flags);
    if (rc != SQLITE_OK)
        return rc;
    // Reached only after a successful sync; when it fails, the undo records must stay.
    PathState& ps = trackedState(s, f);
    ps.undo.clear();
    plainMethods(f)->xFileSize(f->plain, &ps.syncedSize);
    if (f->syncsFolder) {
        f->syncsFolder = false;
        folderSynced(s);
    }
    return SQLITE_OK;
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    File* f = asFile(file);
    if (f->kind && state().dead)
        return SQLITE_IOERR_FSTAT;
    return plainMethods(f)->xFileSize(f->plain, size);
}

int xLock(sqlite3_file* file, int level)
{
    File* f = asFile(file);
    // Locks pass through even after the cut: they change no content, and a connection can still
    // release what it holds.
    return plainMethods(f)->xLock(f->plain, level);
}

int xUnlock(sqlite3_file* file, int level)
{
    File* f = asFile(file);
    return plainMethods(f)->xUnlock(f->plain, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out)
{
    File* f = asFile(file);
    return plainMethods(f)->xCheckReservedLock(f->plain, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg)
{
    File* f = asFile(file);
    // A size hint may grow the file, which must keep its restored content after the cut.
    if (f->kind && state().dead && op == SQLITE_FCNTL_SIZE_HINT)
        return SQLITE_IOERR;
    return plainMethods(f)->xFileControl(f->plain, op, arg);
}

int xSectorSize(sqlite3_file* file)
{
    File* f = asFile(file);
    return plainMethods(f)->xSectorSize(f->plain);
}

int xDeviceCharacteristics(sqlite3_file* file)
{
    File* f = asFile(file);
    return plainMethods(f)->xDeviceCharacteristics(f->plain);
}

int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    File* f = asFile(file);
    return plainMethods(f)->xShmMap(f->plain, page, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    File* f = asFile(file);
    return plainMethods(f)->xShmLock(f->plain, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file)
{
    File* f = asFile(file);
    plainMethods(f)->xShmBarrier(f->plain);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag)
{
    File* f = asFile(file);
    return plainMethods(f)->xShmUnmap(f->plain, deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    File* f = asFile(file);
    // A null page with SQLITE_OK makes SQLite fall back to xRead, which then reports the failure.
    if (f->kind && state().dead) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return plainMethods(f)->xFetch(f->plain, offset, amount, out);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    File* f = asFile(file);
    return plainMethods(f)->xUnfetch(f->plain, offset, page);
}

// Version 3 tells SQLite that the shared-memory and fetch methods are present; they forward
// without a check, so the wrapped file must have them too.
const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

// --- VFS methods ---

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    State& s = state();
    File* f = asFile(file);
    // SQLite hands over raw memory, so these members are constructed in place; each failing return
    // below must destroy them again.
    new (&f->path) std::string();
    new (&f->kind) std::optional<FileKind>();
    f->plain = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kFileSize);
    f->syncsFolder = false;
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the open
    // has succeeded.
    file->pMethods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB)
        f->kind = FileKind::Database;
    else if (flags & SQLITE_OPEN_MAIN_JOURNAL)
        f->kind = FileKind::Journal;
    // A file without a name has no path to track it by.
    if (!name)
        f->kind.reset();
    if (f->kind && s.dead) {
        f->path.~basic_string();
        f->kind.~optional();
        return SQLITE_CANTOPEN;
    }
    struct stat info { };
    // Asked before xOpen, which may create the file.
    const bool existed = name && ::stat(name, &info) == 0;
    const int rc = s.plain->xOpen(s.plain, name, f->plain, flags, outFlags);
    if (rc != SQLITE_OK || !f->plain->pMethods) {
        f->path.~basic_string();
        f->kind.~optional();
        return rc;
    }
    file->pMethods = &kMethods;
    if (f->kind) {
        f->path = name;
        // As the wrapped VFS does: a journal opened to be created syncs its folder with its
        // first sync.
        f->syncsFolder = *f->kind == FileKind::Journal && (flags & SQLITE_OPEN_CREATE);
        if (!existed) {
            std::lock_guard lock(s.mutex);
            // After an unsynced delete the entry is still there, and its ghost is left in place:
            // until the folder is synced, a cut brings back the old file and not this new one.
            PathState& ps = s.paths[f->path];
            ps.kind = *f->kind;
            ps.syncedSize = 0;
            ps.undo.clear();
            ps.createdSinceFolderSync = true;
        }
    }
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncFolder)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    auto it = s.paths.find(name);
    if (it == s.paths.end()) {
        lock.unlock();
        return s.plain->xDelete(s.plain, name, syncFolder);
    }
    if (s.dead)
        return SQLITE_IOERR_DELETE;
    PathState& ps = it->second;
    if (syncFolder) {
        // The delete is sure only once the folder is synced: the power going here brings
        // the file back.
        if (countEvent(s, {DiskEvent::Sync, ps.kind})) {
            cutPower(s, nullptr, nullptr, 0, 0);
            return SQLITE_IOERR_DIR_FSYNC;
        }
        const int rc = s.plain->xDelete(s.plain, name, syncFolder);
        if (rc == SQLITE_OK) {
            // The delete is now durable, so nothing is left to restore here, and the same folder
            // sync settles the other paths.
            s.paths.erase(it);
            folderSynced(s);
        }
        return rc;
    }
    // Taken before the delete, while the file can still be read. An earlier ghost is kept, as it
    // is what the disk holds, and a file whose creation was never synced has nothing to bring
    // back.
    if (!ps.ghost && !ps.createdSinceFolderSync)
        ps.ghost = durableContent(readWhole(name).value_or(std::string()), ps);
    const int rc = s.plain->xDelete(s.plain, name, syncFolder);
    ps.undo.clear();
    ps.syncedSize = 0;
    ps.createdSinceFolderSync = true;
    return rc;
}

} // namespace

FaultVfs& FaultVfs::install()
{
    static FaultVfs instance;
    static std::once_flag once;
    std::call_once(once, [] {
        State& s = state();
        s.plain = sqlite3_vfs_find(nullptr);
        // The copy takes over the wrapped VFS's other methods and its application data, so only
        // opening and deleting need replacing.
        s.vfs = *s.plain;
        s.vfs.zName = "qorvel-fault";
        // Room for both file objects in the one allocation that SQLite makes.
        s.vfs.szOsFile = kFileSize + s.plain->szOsFile;
        s.vfs.xOpen = vfsOpen;
        s.vfs.xDelete = vfsDelete;
        s.vfs.pNext = nullptr;
        // The 1 makes this the default VFS, so connections that name none use it.
        sqlite3_vfs_register(&s.vfs, 1);
    });
    instance.reset();
    return instance;
}

const char* FaultVfs::plainVfsName()
{
    // Needs install() to have run, as plain is null before that.
    return state().plain->zName;
}

void FaultVfs::reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // With the records gone, whatever the files hold at their next tracked change counts as on the
    // disk.
    s.paths.clear();
    s.events = 0;
    s.log.clear();
    s.writes[0] = s.writes[1] = 0;
    s.cutAt = 0;
    s.loss = PowerLoss::Unsynced;
    s.dead = false;
    s.failAt = 0;
    s.failCode = SQLITE_OK;
    s.fired = false;
}

void FaultVfs::cutPowerAt(std::int64_t event, PowerLoss loss)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Counted from the last reset, so a number already passed no longer takes effect.
    s.cutAt = event;
    s.loss = loss;
}

void FaultVfs::failWriteAt(FileKind kind, std::int64_t write, int code)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.failKind = kind;
    // Journal with 3 fails the third journal write since the reset, however many database writes
    // come between.
    s.failAt = write;
    s.failCode = code;
}

std::int64_t FaultVfs::events() const
{
    return state().events;
}

std::vector<DiskEvent> FaultVfs::eventLog() const
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.log;
}

std::int64_t FaultVfs::writes(FileKind kind) const
{
    return state().writes[static_cast<int>(kind)];
}

bool FaultVfs::powerIsCut() const
{
    return state().dead;
}

bool FaultVfs::faultFired() const
{
    // Set by a planned write failure, not by a power cut.
    return state().fired;
}

} // namespace qorvel::testing
