/*
 * Runs computeTrend on a worker thread and brings its progress and outcome back through a
 * QFutureWatcher. start() wires the watcher and launches run(), which turns a refusal or an
 * exception into an Outcome. stop() cancels the future; the next progress report then throws
 * Stopped, and run() ends without a result.
 */
#include "usagecalc/trendjob.h"

#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

#include "shared/core/causes.h"

namespace qorvel::usagecalc {

namespace {

// Thrown from the progress report of a run that has been stopped: it ends the run.
struct Stopped { };

// Hands the run's progress to its promise, from whichever thread read the slice.
class PromiseProgress : public ProgressSink {
public:
    explicit PromiseProgress(QPromise<TrendJob::Outcome>& promise) : promise_(promise) { }

    void setProgress(std::int64_t maximum, std::int64_t position) override
    {
        if (promise_.isCanceled())
            throw Stopped{};
        promise_.setProgressRange(0, static_cast<int>(maximum));
        promise_.setProgressValue(static_cast<int>(position));
    }
    void processPendingInput() override { } // the run is on a thread of its own

private:
    QPromise<TrendJob::Outcome>& promise_;
};

void run(
    QPromise<TrendJob::Outcome>& promise, const std::string& path, const RatioInputs& in, const std::string& separator)
{
    TrendJob::Outcome outcome;
    try {
        // Opened inside the try, so a failure to open the file is also reported as a cause.
        db::Connection connection(path);
        PromiseProgress progress(promise);
        outcome.months = computeTrend(connection, in, separator, &progress);
        if (!outcome.months)
            outcome.refusal = QString::fromUtf8(kEmptyTextMessage);
    } catch (const Stopped&) {
        return;
    } catch (const std::exception& e) {
        outcome.cause = QString::fromStdString(causes::exceptionText(e));
    }
    promise.addResult(std::move(outcome));
}

} // namespace

TrendJob::TrendJob(QObject* parent) : QObject(parent)
{
}

TrendJob* TrendJob::start(
    const std::string& databasePath, const RatioInputs& inputs, const QString& decimalSeparator, QObject* parent)
{
    auto* job = new TrendJob(parent);
    connect(&job->watcher_, &QFutureWatcherBase::progressValueChanged, job, [job](int done) {
        if (!job->stopped_)
            emit job->progressed(done, job->watcher_.progressMaximum());
    });
    connect(&job->watcher_, &QFutureWatcherBase::finished, job, [job] {
        // Comes before the return, so a stopped job is deleted too; deletion waits for the event
        // loop, so the signal below can still be emitted.
        job->deleteLater();
        if (job->stopped_ || job->watcher_.future().resultCount() == 0)
            return;
        emit job->finished(job->watcher_.result());
    });
    // QtConcurrent::run copies its arguments, so the references run() takes outlive this call. The
    // connections are made first so that no signal is missed.
    job->watcher_.setFuture(QtConcurrent::run(run, databasePath, inputs, decimalSeparator.toStdString()));
    return job;
}

void TrendJob::stop()
{
    // Silences notifications already queued when the cancel comes.
    stopped_ = true;
    watcher_.cancel();
}

} // namespace qorvel::usagecalc
