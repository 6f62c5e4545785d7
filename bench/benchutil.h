// Small helpers of the benchmarks: running a measured piece of work in a child process
// (so its peak memory is its own), and printing figures.
#pragma once

#include <functional>
#include <string>

namespace qorvel::bench {

struct ChildFigures {
    double seconds = 0;  // what the work reported as its own time
    long peakKiB = 0;    // the child's peak resident memory
    bool ok = false;
};

// Forks, runs work in the child (it returns the seconds it measured), and waits.
ChildFigures inChild(const std::function<double()>& work);

std::string thousands(double value);

} // namespace qorvel::bench
