/*
 * Opens regular files only, and reads them at given offsets while checking that they stay the
 * same. A path is examined before the open, and the descriptor again after it. InputFile then
 * records the size and the modification time; readAt keeps within that size, and a call to
 * requireUnchanged after the reading compares both again. Failures are thrown as InputError.
 */
#include "shared/core/inputfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shared/core/causes.h"

namespace qorvel::text {

const char* specialFileKind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "名前付きパイプ（FIFO）";
    if (S_ISCHR(mode))
        return "キャラクタデバイス";
    if (S_ISBLK(mode))
        return "ブロックデバイス";
    if (S_ISSOCK(mode))
        return "ソケット";
    return "特殊なファイル";
}

namespace {

// A folder is told apart first, as specialFileKind has no word of its own for one.
[[noreturn]] void notRegular(const std::string& path, mode_t mode)
{
    if (S_ISDIR(mode))
        throw InputError(causes::text(causes::Cause::IsAFolder, {path}));
    throw InputError(causes::text(causes::Cause::NotARegularFile, {path, specialFileKind(mode)}));
}

} // namespace

void requireRegularFile(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        throw InputError(causes::text(causes::Cause::CannotOpen, {path, causes::systemReason(errno)}));
    if (!S_ISREG(st.st_mode))
        notRegular(path, st.st_mode);
}

int openRegularFile(const std::string& path)
{
    // Looked at before the open, which has side effects on some devices and blocks on a
    // named pipe until a writer comes; opened without blocking all the same, should
    // something else have taken the path's place in between.
    requireRegularFile(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw InputError(causes::text(causes::Cause::CannotOpen, {path, causes::systemReason(errno)}));
    // Asked of the descriptor, so the answer is about the file that was opened, whatever the path
    // names by now.
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        // Kept before the close, which may overwrite errno.
        const int err = errno;
        ::close(fd);
        throw InputError(causes::text(causes::Cause::CannotRead, {path, causes::systemReason(err)}));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        notRegular(path, st.st_mode);
    }
    // Reads of a regular file never wait for a writer; the flag is dropped all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

InputFile::InputFile(const std::string& path) : path_(path)
{
    fd_ = openRegularFile(path);
    struct stat st { };
    if (::fstat(fd_, &st) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor has to be
        // closed here.
        const int err = errno;
        ::close(fd_);
        throw InputError(causes::text(causes::Cause::CannotRead, {path, causes::systemReason(err)}));
    }
    size_ = static_cast<std::size_t>(st.st_size);
    modified_ = st.st_mtim;
}

InputFile::~InputFile()
{
    ::close(fd_);
}

std::size_t InputFile::readAt(char* out, std::size_t offset, std::size_t max)
{
    // offset must be below size_: beyond it the unsigned difference wraps round, and exactly at it
    // the zero bytes read would be reported as a shrunken file. With a size of 2500000 and an
    // offset of 2097152, at most 402848 bytes are asked for.
    const std::size_t piece = std::min({max, size_ - offset, kPieceBytes});
    for (;;) {
        const ssize_t got = ::pread(fd_, out, piece, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw InputError(causes::text(causes::Cause::CannotRead, {path_, causes::systemReason(errno)}));
        if (got == 0)
            throw InputError(causes::text(causes::Cause::FileShrank, {path_}));
        return static_cast<std::size_t>(got);
    }
}

void InputFile::requireUnchanged() const
{
    struct stat st { };
    if (::fstat(fd_, &st) != 0)
        throw InputError(causes::text(causes::Cause::CannotRead, {path_, causes::systemReason(errno)}));
    // A shorter file has a message of its own, so it is tested before the general comparison.
    if (static_cast<std::size_t>(st.st_size) < size_)
        throw InputError(causes::text(causes::Cause::FileShrank, {path_}));
    if (static_cast<std::size_t>(st.st_size) != size_ || st.st_mtim.tv_sec != modified_.tv_sec
        || st.st_mtim.tv_nsec != modified_.tv_nsec)
        throw InputError(causes::text(causes::Cause::FileChanged, {path_}));
}

} // namespace qorvel::text
