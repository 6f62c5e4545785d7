// One trend run in the background for the calculator's trend view: computed on a
// connection of its own on a worker thread while the window stays usable, its progress
// and its end reported on the window's thread.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "usagecalc/trend.h"

namespace qorvel::usagecalc {

class TrendJob : public QObject {
    Q_OBJECT
public:
    // What a run gives: the months, or the refusal of its inputs, or a failure with the
    // engine's message.
    struct Outcome {
        std::optional<std::vector<TrendMonth>> months;
        QString refusal;
        QString cause;
    };

    // Starts a run for the inputs on the database file; decimalSeparator is the one the
    // percentages are written with. The job deletes itself once its run has ended.
    static TrendJob* start(
        const std::string& databasePath, const RatioInputs& inputs, const QString& decimalSeparator, QObject* parent);

    // Drops the run's result: nothing more is reported, and the run ends at its next
    // month slice.
    void stop();

signals:
    // done of total month slices have been read.
    void progressed(int done, int total);
    // The run has ended and was not stopped.
    void finished(const qorvel::usagecalc::TrendJob::Outcome& outcome);

private:
    explicit TrendJob(QObject* parent);

    QFutureWatcher<Outcome> watcher_;
    bool stopped_ = false;
};

} // namespace qorvel::usagecalc
