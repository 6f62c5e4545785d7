// A whole month through the import window, offscreen: how long the window went without a
// turn of its event loop (nothing repainted, no message processed) while "実行" ran. Prints
// the longest such gap and the step it fell in, the longest gap of each step, and the goal
// of 100 ms. Floors measured in the same run: the longest gap of the idle window over a
// second (what the measurement itself shows), and the same month imported headless (what
// staying responsive costs the run).
//
//   bench_freeze [--acts N] [--mhlw CSV] [--dir DIR]
#include <CLI/CLI.hpp>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "bench/benchmonth.h"
#include "bench/benchutil.h"
#include "claimintake/importwindow.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"

using namespace qorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 100;

// Boxes are answered at once; their texts go to stderr.
class AnsweringPrompter : public ui::Prompter {
public:
    int failures = 0;
    void message(QWidget*, ui::MessageIcon icon, const QString&, const QString& text, const QString& detail) override
    {
        if (icon != ui::MessageIcon::Information) {
            ++failures;
            std::fprintf(stderr, "box: %s / %s\n", qPrintable(text), qPrintable(detail));
        }
    }
    bool confirm(QWidget*, const QString&, const QString&) override { return true; }
    QString openFile(QFileDialog&) override { return {}; }
    QString saveFile(QFileDialog&) override { return {}; }
    bool runDialog(QDialog&) override { return false; }
};

// Records the time between two turns of the event loop: a precise 1 ms timer fires on
// every turn that processes timers, so the time between two of its firings is how long the
// loop did not turn. Each gap is put to the step whose status text shows when the loop
// turns again (a step shows its text before its work begins), or to both steps when the
// text changed during the gap.
class TurnGaps : public QObject {
public:
    explicit TurnGaps(QLabel* status) : status_(status)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        last_ = Clock::now();
        step_ = stepName();
        timer_.start();
    }
    void stop()
    {
        tick();
        timer_.stop();
    }

    double longestMs = 0;
    QString longestStep;
    std::vector<std::pair<QString, double>> byStep; // in the order the steps came

private:
    QString stepName() const
    {
        const QString text = status_->text().trimmed();
        return text.isEmpty() ? QStringLiteral("(no status text)") : text;
    }
    void tick()
    {
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
        const QString step = stepName();
        const QString label = step == step_ ? step : step_ + QStringLiteral(" → ") + step;
        if (byStep.empty() || byStep.back().first != step)
            byStep.emplace_back(step, 0.0);
        byStep.back().second = std::max(byStep.back().second, ms);
        if (ms > longestMs) {
            longestMs = ms;
            longestStep = label;
        }
        last_ = now;
        step_ = step;
    }

    QLabel* status_;
    QTimer timer_;
    Clock::time_point last_;
    QString step_;
};

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App cli{"bench_freeze: the longest time the import window goes without a turn of its event loop"};
    bench::MonthOptions options;
    bench::addMonthOptions(cli, options);
    CLI11_PARSE(cli, argc, argv);
    const std::string dir = bench::makeWorkingFolder(options.dir, "qorvel-bench-freeze");
    const long acts = options.acts;
    const std::string bin = (fs::canonical("/proc/self/exe").parent_path() / "claimintake").string();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::fprintf(stderr, "writing the month (%ld lines a side) into %s\n", acts, dir.c_str());
    const bench::BenchMonth month = bench::writeBenchMonth(dir, acts, options.mhlw);
    const std::string database = dir + "/qorvel.sqlite3";

    // Floor: the same run headless.
    bench::freshDatabase(database);
    long peak = 0;
    auto started = Clock::now();
    const auto steps = bench::runHeadless(bin, dir, bench::benchMonthArguments(month), &peak);
    const double headlessSeconds = bench::since(started);
    if (steps.size() != 7) {
        std::fprintf(stderr, "the headless run did not report all seven steps\n");
        return 1;
    }

    // The run through the window.
    bench::freshDatabase(database);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    AnsweringPrompter prompter;
    peers::LocalPeerWindows peers(QStringLiteral("bench-freeze-%1").arg(QCoreApplication::applicationPid()));
    ui::WindowServices services;
    services.prompter = &prompter;
    services.peers = &peers;
    services.databasePath = database;
    claimintake::TF_EF window(services);
    window.show();
    spin(300);
    window.findChild<QComboBox*>(QStringLiteral("CB_yymm"))->setEditText(QStringLiteral("202404"));
    const std::pair<const char*, std::string> inputs[] = {{"E_EN", dir + "/en.txt"}, {"E_FN", dir + "/fn.txt"},
        {"E_EG", dir + "/eg.txt"}, {"E_FG", dir + "/fg.txt"}, {"E_ETC", month.workbook}, {"E_Y", dir + "/y.csv"}};
    for (const auto& [edit, path] : inputs)
        window.findChild<QLineEdit*>(QString::fromLatin1(edit))->setText(QString::fromStdString(path));
    auto* status = window.findChild<QLabel*>(QStringLiteral("StatusPanel0"));

    TurnGaps idle(status);
    idle.start();
    spin(1000);
    idle.stop();

    TurnGaps run(status);
    run.start();
    started = Clock::now();
    window.findChild<QPushButton*>(QStringLiteral("B_OK"))->click(); // returns when the run has ended
    const double windowSeconds = bench::since(started);
    run.stop();

    std::printf("a whole month through the import window (%ld lines a side), offscreen\n", acts);
    std::printf("longest gap between two turns of the event loop, by step:\n");
    for (const auto& [step, ms] : run.byStep)
        std::printf("  %-28s %8.1f ms\n", qPrintable(step), ms);
    std::printf("longest gap: %.1f ms in \"%s\"  (goal < %.0f ms: %s)\n", run.longestMs, qPrintable(run.longestStep),
        kGoalMs, run.longestMs < kGoalMs ? "met" : "NOT met");
    std::printf("floor, the idle window over 1 s: longest gap %.1f ms; ratio %.1f\n", idle.longestMs,
        run.longestMs / std::max(idle.longestMs, 0.001));
    std::printf("run through the window %.2f s, headless %.2f s; ratio %.3f\n", windowSeconds, headlessSeconds,
        windowSeconds / headlessSeconds);
    if (prompter.failures > 0) {
        std::fprintf(stderr, "%d step(s) failed\n", prompter.failures);
        return 1;
    }
    return 0;
}
