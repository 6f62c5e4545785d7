// Opening an input file: only a regular file is opened, never blocking whatever stands at
// the path (a named pipe, a device), and it is read in pieces.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "shared/core/textdecode.h"

namespace qorvel::text {

// What a file that is not a regular one nor a folder is, by its st_mode, for a message:
// "名前付きパイプ（FIFO）", "キャラクタデバイス" ...
const char* specialFileKind(mode_t mode);

// Refuses, at once, a path that is not a regular file (a named pipe, a device, a socket,
// a folder), naming what it is, or that cannot be examined, with the system's cause.
// Follows links, as opening does. Opens nothing, so it never blocks.
void requireRegularFile(const std::string& path);

// Opens a regular file for reading (requireRegularFile's refusals, then the open's own
// cause); never blocks, whatever stands at the path. The caller closes the descriptor.
int openRegularFile(const std::string& path);

// An open regular file, closed with the object; errors (InputError) name the path.
class InputFile {
public:
    // The largest piece read at once.
    static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when the file was opened.
    std::size_t size() const { return size_; }

    // Reads up to max bytes (at most kPieceBytes) from offset, below size(), into out:
    // at least one byte. Throws when the file cannot be read or has become shorter.
    std::size_t readAt(char* out, std::size_t offset, std::size_t max);

    // Throws unless the file still has the size and the time of last change it had when it
    // was opened: what was read of it is then what it held all along.
    void requireUnchanged() const;

    // Reads the whole file into out (size() bytes) in pieces, handing each piece to seen
    // while it is still in the cache.
    template <class Seen>
    void readAll(char* out, Seen&& seen)
    {
        for (std::size_t done = 0; done < size_;) {
            const std::size_t got = readAt(out + done, done, size_ - done);
            seen(std::string_view(out + done, got));
            done += got;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
    struct timespec modified_ { };
};

} // namespace qorvel::text
