// Writing a file whole or not at all: the bytes go into a file of their own beside the
// target, which is renamed onto the target once complete. A failure at any point leaves
// the target as it was and nothing beside it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvel::text {

// What a save of a result into a file (CSV, a report's PDF) says when it fails; the cause
// follows it.
inline constexpr const char* kSaveFailedMessage = "ファイルを保存できませんでした。";

// A file that cannot be written. what() names the file and the cause.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a file must survive a power cut once committed: a file kept for the user is
// synced before it takes the target's name; a temporary one is not worth the wait.
enum class Durability { Temporary, Kept };

// Refuses at once (OutputError) a target that exists and is not a regular file or a link
// to one: a named pipe, a device, a socket, a folder, a link into /proc or /sys. Otherwise
// the file beside target is created exclusively (never through a link; with the
// permissions of the regular file it replaces, or those the user's umask gives a new file)
// and renamed onto target by commit(): target is replaced whole or not at all, and a link
// standing at target is replaced, not followed. Without commit() (a failure, an
// exception) the file beside is removed. Errors throw OutputError naming target.
class OutputFile {
public:
    explicit OutputFile(const std::string& target, Durability durability = Durability::Temporary);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view chunk);
    void commit();

private:
    std::string target_;
    std::string temp_;
    Durability durability_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// Writes bytes to path whole or not at all (OutputFile, kept).
void writeFileWhole(const std::string& path, std::string_view bytes);

} // namespace qorvel::text
