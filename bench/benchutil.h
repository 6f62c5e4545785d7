// Small helpers of the benchmarks: running a measured piece of work in a child process
// (so its peak memory is its own), and printing figures.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qorvel::db {
class Connection;
}

namespace qorvel::bench {

struct ChildFigures {
    double seconds = 0;    // what the work reported as its own time
    double cpuSeconds = 0; // the child's processor time, all of it (user and system)
    long peakKiB = 0;      // the child's peak resident memory
    bool ok = false;
};

// Forks, runs work in the child (it returns the seconds it measured), and waits.
ChildFigures inChild(const std::function<double()>& work);

// The working folder, made: dir, or defaultDir under the temporary folder when dir is empty.
std::string makeWorkingFolder(const std::string& dir, const std::string& defaultDir);

// Seconds since a point of the steady clock.
double since(std::chrono::steady_clock::time_point start);

// A new database file at path with the full schema (an old one is removed first).
std::string freshDatabase(const std::string& path);

// The connection's sync setting as the engine reports it ("FULL" ...), printed beside the
// figures: the import and its floor run on connections with the same settings.
std::string synchronousSetting(const std::string& path);

// The derivation's floor: the usage rows of 2024-04, division 0, deleted, and that slice's
// F rows copied into the usage tables as they stand, without any lookup.
void copyMonthFRows(db::Connection& connection);

} // namespace qorvel::bench
