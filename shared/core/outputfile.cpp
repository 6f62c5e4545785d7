#include "shared/core/outputfile.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "shared/core/causes.h"
#include "shared/core/inputfile.h"

namespace qorvel::text {

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error)
{
    throw OutputError(causes::text(causes::Cause::CannotWriteFile, {path, causes::systemReason(error)}));
}

// Whether path, or a link on the way from it to a file, lies in /proc or /sys: what the
// kernel shows there (a process's standard output, its status) is no place for a saved file.
bool leadsIntoKernelFiles(const std::string& path)
{
    std::filesystem::path at = path;
    for (int hop = 0; hop < 40; ++hop) { // the system's own limit of links followed
        const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : ".";
        struct statfs system { };
        if (::statfs(folder.c_str(), &system) == 0
            && (system.f_type == PROC_SUPER_MAGIC || system.f_type == SYSFS_MAGIC))
            return true;
        std::error_code notALink;
        const std::filesystem::path next = std::filesystem::read_symlink(at, notALink);
        if (notALink)
            return false;
        at = next.is_absolute() ? next : folder / next;
    }
    return false;
}

// Refuses a target that exists and is not a regular file or a link to one: the rename
// would put the saved file in place of a named pipe, a device (as root, the system's
// /dev/null), a socket or a folder, or of a link into /proc, none of which the user meant
// to lose. Nothing there, or a link to nothing, is fine: the new file takes the name.
void requireReplaceable(const std::string& target)
{
    struct stat st { };
    if (::lstat(target.c_str(), &st) != 0)
        return; // the creation of the file beside says why, when the target cannot be
    if (leadsIntoKernelFiles(target))
        throw OutputError(causes::text(causes::Cause::CannotSaveOver, {target, "/proc または /sys の中のファイル"}));
    if (::stat(target.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        throw OutputError(causes::text(causes::Cause::IsAFolder, {target}));
    if (!S_ISREG(st.st_mode))
        throw OutputError(causes::text(causes::Cause::CannotSaveOver, {target, specialFileKind(st.st_mode)}));
}

// Creates the file beside target, "target.XXXXXX" with six random characters: exclusively,
// never through a link, with the permissions the user's umask gives a new file (the
// system applies it, and a folder's default access list, as to any new file). Returns
// its descriptor, or -1 with errno.
int createBeside(const std::string& target, std::string& temp)
{
    static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + ".";
        for (int i = 0; i < 6; ++i)
            temp += kCharacters[pick(random)];
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1; // errno: EEXIST
}

// The permission bits the file at path has, when it is a regular file: what its
// replacement keeps. A link or nothing at path gives none (the new file has what the
// umask gives).
std::optional<mode_t> keptMode(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_mode & 0777;
}

} // namespace

OutputFile::OutputFile(const std::string& target, Durability durability) : target_(target), durability_(durability)
{
    requireReplaceable(target_);
    // Errors name the file the user asked for: the one beside it is this class's affair.
    const int fd = createBeside(target_, temp_);
    if (fd < 0)
        cannotWrite(target_, errno);
    const std::optional<mode_t> mode = keptMode(target_);
    if ((mode && ::fchmod(fd, *mode) != 0) || !(file_ = ::fdopen(fd, "wb"))) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        cannotWrite(target_, error);
    }
}

OutputFile::~OutputFile()
{
    if (file_)
        std::fclose(file_);
    if (!committed_)
        ::unlink(temp_.c_str());
}

void OutputFile::write(std::string_view chunk)
{
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size())
        cannotWrite(target_, errno);
}

void OutputFile::commit()
{
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    int error = errno;
    // Synced before the rename, so that after a power cut the target holds the old bytes
    // or all of the new ones, never a renamed empty file.
    const bool synced = !flushed || durability_ == Durability::Temporary || ::fsync(::fileno(file)) == 0;
    if (flushed && !synced)
        error = errno;
    const bool closed = std::fclose(file) == 0;
    if (flushed && synced && !closed)
        error = errno;
    if (!flushed || !synced || !closed)
        cannotWrite(target_, error);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        cannotWrite(target_, errno);
    committed_ = true;
}

void writeFileWhole(const std::string& path, std::string_view bytes)
{
    OutputFile file(path, Durability::Kept);
    file.write(bytes);
    file.commit();
}

} // namespace qorvel::text
