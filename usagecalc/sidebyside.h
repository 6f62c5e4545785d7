// Independent pieces of reading on one database file, run side by side: one connection of
// their own per core, each in its own thread.
#pragma once

#include <cstddef>
#include <functional>

#include "shared/core/db.h"
#include "shared/core/progress.h"

namespace qorvel::usagecalc {

// Runs task(connection, i) for every i below count, side by side: on `connection` and on
// as many more connections to the same file as there are further cores, each connection
// in its own thread. Tasks are taken in index order, so the biggest should come first.
// A task writes only to what is its own. When a task throws, the tasks not yet begun are
// dropped and the first exception is rethrown once every thread has stopped. progress, when
// given, hears setProgress(count, tasks ended) after each task, from the thread that ran it
// (its processPendingInput is never called: the tasks may run on any thread); an exception
// it throws ends the run as a task's would.
using Task = std::function<void(db::Connection& connection, std::size_t index)>;
void runSideBySide(db::Connection& connection, std::size_t count, const Task& task, ProgressSink* progress = nullptr);

} // namespace qorvel::usagecalc
