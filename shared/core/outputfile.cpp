#include "shared/core/outputfile.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/core/causes.h"

namespace qorvel::text {

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error)
{
    throw OutputError(causes::text(causes::Cause::CannotWriteFile, {path, causes::systemReason(error)}));
}

// The permission bits the file at path has, when it is a regular file: what its
// replacement keeps. A link or nothing at path gives none (the new file stays the user's
// alone).
std::optional<mode_t> keptMode(const std::string& path)
{
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return st.st_mode & 0777;
}

} // namespace

OutputFile::OutputFile(const std::string& target, Durability durability)
    : target_(target), temp_(target + ".XXXXXX"), durability_(durability)
{
    // Errors name the file the user asked for: the one beside it is this class's affair.
    const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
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
