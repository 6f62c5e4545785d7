#include "usagecalc/sidebyside.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace qorvel::usagecalc {

namespace {

// A first read, which a connection of its own can only make when no connection is
// writing: one that has written keeps its lock in the exclusive locking mode.
constexpr const char* kCanRead = "select count(*) from sqlite_master";

// As much of the file as the engine allows is read through a memory map; what lies beyond
// it is read through a page cache of a few pages, each reused page after page: a reader
// reads each page once, and a large cache would only be memory to allocate and fault in.
constexpr const char* kReaderSettings = "PRAGMA mmap_size = 1099511627776; PRAGMA cache_size = 64";

// Whether more connections to the file can be opened: a named file, not a memory
// database or a URI.
bool canOpenMore(const std::string& path)
{
    return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

} // namespace

void runSideBySide(db::Connection& connection, std::size_t count, const Task& task, ProgressSink* progress)
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = canOpenMore(connection.path()) ? std::min(cores, count) : 0;

    // Each thread reads through a connection of its own, read-only and with the file
    // mapped into memory, so that a page is read without a copy. A connection that
    // cannot read (the file is held for writing, by this program's own connection say,
    // or it is gone) opens no more; then the caller's connection does the work.
    std::vector<std::unique_ptr<db::Connection>> readers;
    for (std::size_t t = 0; t < threads; ++t) {
        auto reader = std::make_unique<db::Connection>(connection.path(), db::Access::ReadOnly);
        try {
            reader->exec(kReaderSettings);
            db::Statement(*reader, kCanRead).step();
        } catch (const db::Error&) {
            break;
        }
        readers.push_back(std::move(reader));
    }
    std::vector<db::Connection*> own;
    for (const auto& reader : readers)
        own.push_back(reader.get());
    if (own.empty())
        own.push_back(&connection);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&](db::Connection& reader) {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                task(reader, i);
                const std::size_t ended = ++done;
                if (progress)
                    progress->setProgress(static_cast<std::int64_t>(count), static_cast<std::int64_t>(ended));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < own.size(); ++t) {
        try {
            helpers.emplace_back(work, std::ref(*own[t]));
        } catch (const std::system_error&) {
            break; // no more threads: the ones running share the tasks
        }
    }
    work(*own.front());
    for (std::thread& helper : helpers)
        helper.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace qorvel::usagecalc
