// A folder of the fuzzer process's own for the files it writes, removed when the process
// exits.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

inline const std::filesystem::path& ownFolder(const char* name)
{
    static const struct OwnFolder {
        std::filesystem::path path;
        explicit OwnFolder(const char* prefix)
        {
            std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
            if (!mkdtemp(pattern.data()))
                std::abort();
            path = pattern;
        }
        ~OwnFolder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } own(name);
    return own.path;
}

// Writes bytes to a file, replacing it; a fuzzer that cannot write its input stops.
inline void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        std::abort();
}
