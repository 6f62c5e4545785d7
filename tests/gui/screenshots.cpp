// qorvel-screenshots: opens one window on the database of the current directory, brings it
// into a state worth seeing and writes a PNG of it. Used by scripts/screenshots.sh under
// Xvfb; boxes are answered at once and reported on stderr.
//
//   qorvel-screenshots --window calc   --month 202402 --out usagecalc.png   (of a closed month whose
//                      figures today differ, also usagecalc-closed-compare.png beside it)
//   qorvel-screenshots --window trend  --month 202402 [--working] --out usagecalc-trend.png
//   qorvel-screenshots --window candidates --month 202402 --out usagecalc-candidates.png
//   qorvel-screenshots --window check --month 202402 --out usagecalc-check.png
//   qorvel-screenshots --window breakdown --month 202402 [--by 0|1|2] --out usagecalc-breakdown.png
//   qorvel-screenshots --window editor [--search TEXT] --out drugflags.png
//   qorvel-screenshots --window preview --file SETTINGS.csv --out drugflags-import.png   (the
//                      editor's 一括取込 preview of a settings file, then cancelled)
//   qorvel-screenshots --window import --month 202402 --en F --fn F --eg F --fg F [--etc F] [--y F]
//                      [--at 0.5] [--during derive] [--closing] --out claimintake.png   (taken during
//                      the second step, or during the derivation)
//   qorvel-screenshots --window import --after --month 202402 --en F ... --out claimintake-after.png
//                      (after the run, with its summary)
//   qorvel-screenshots --window boxes --out DIR   (question.png, error-details.png, file-dialog.png)
//   qorvel-screenshots --window print --month 202402 --out DIR   (print-dialog.png, from the
//                      calculator's 印刷)
//   qorvel-screenshots --window calc|editor|import --screen --out screen.png   (the whole screen,
//                      with the window just opened on it)
#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QApplication>
#include <QCommandLineParser>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "usagecalc/calcwindow.h"
#include "claimintake/importwindow.h"
#include "drugflags/masterwindow.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"

using namespace qorvel;

namespace {

class AnsweringPrompter : public ui::Prompter {
public:
    void message(QWidget*, ui::MessageIcon, const QString& caption, const QString& text, const QString& detail) override
    {
        std::fprintf(stderr, "[%s] %s%s%s\n", qPrintable(caption), qPrintable(text), detail.isEmpty() ? "" : " / ",
            qPrintable(detail));
    }
    bool confirm(QWidget*, const QString&, const QString& text) override
    {
        std::fprintf(stderr, "[question] %s -> OK\n", qPrintable(text));
        return true;
    }
    QString openFile(QFileDialog&) override { return fileAnswer; }
    QString saveFile(QFileDialog&) override { return {}; }
    bool runDialog(QDialog&) override { return false; }
    QString fileAnswer; // the file every open dialog picks
};

bool save(QWidget* window, const QString& path)
{
    const QPixmap picture = window->grab();
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "qorvel-screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::fprintf(stderr, "wrote %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    return true;
}

// The whole screen the window is on.
bool saveScreen(QWidget* window, const QString& path)
{
    return window->screen()->grabWindow(0).save(path, "PNG");
}

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <typename W>
W* child(QWidget* window, const char* name)
{
    return window->findChild<W*>(QString::fromLatin1(name));
}

// Boxes and dialogs as the real prompter makes them, shown without waiting and taken as
// pictures into a folder: the question, the error box with its details open, the file
// dialog. Every box is answered as if cancelled.
class PicturePrompter : public ui::Prompter {
public:
    explicit PicturePrompter(QString folder) : folder_(std::move(folder)) { }
    bool ok = true;

    void message(QWidget* parent, ui::MessageIcon icon, const QString& caption, const QString& text,
        const QString& detail) override
    {
        auto box = ui::messageBox(parent, icon, caption, text, detail);
        box->show();
        settle(200);
        // The details open, as after a click on their button.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        settle(300);
        take(box.get(), detail.isEmpty() ? "message.png" : "error-details.png");
    }
    bool confirm(QWidget* parent, const QString& caption, const QString& text) override
    {
        auto box = ui::questionBox(parent, caption, text);
        box->show();
        settle(300);
        take(box.get(), "question.png");
        return false;
    }
    QString openFile(QFileDialog& dialog) override
    {
        dialog.show();
        settle(600);
        take(&dialog, "file-dialog.png");
        dialog.hide();
        return {};
    }
    QString saveFile(QFileDialog& dialog) override { return openFile(dialog); }
    bool runDialog(QDialog& dialog) override
    {
        dialog.show();
        settle(600);
        take(&dialog, "print-dialog.png");
        dialog.hide();
        return false;
    }

private:
    void take(QWidget* widget, const char* name)
    {
        ok = save(widget, folder_ + QLatin1Char('/') + QString::fromLatin1(name)) && ok;
    }
    QString folder_;
};

// The import window's month and six files, as the options give them.
void fillImportWindow(QWidget& window, const QCommandLineParser& parser)
{
    child<QComboBox>(&window, "CB_yymm")->setEditText(parser.value("month"));
    const char* edits[] = {"E_EN", "E_FN", "E_EG", "E_FG", "E_ETC", "E_Y"};
    const char* options[] = {"en", "fn", "eg", "fg", "etc", "y"};
    for (int i = 0; i < 6; ++i)
        child<QLineEdit>(&window, edits[i])->setText(parser.value(QString::fromLatin1(options[i])));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setFont(ui::uiFont(11));
    ui::installQtTranslations(); // for the locale of the environment (LANG)
    QCommandLineParser parser;
    parser.addHelpOption();
    const QStringList valueOptions = {
        "window", "out", "month", "search", "en", "fn", "eg", "fg", "etc", "y", "at", "file", "during", "by"};
    for (const QString& name : valueOptions)
        parser.addOption(QCommandLineOption(name, name, name));
    parser.addOption(QCommandLineOption("working", "the trend view while it is still computing"));
    parser.addOption(QCommandLineOption("closing", "the import window asked to close during its run"));
    parser.addOption(QCommandLineOption("after", "the import window after its run, with the run's summary"));
    parser.addOption(QCommandLineOption("screen", "the whole screen with the window just opened"));
    parser.addOption(QCommandLineOption("stale", "the calculator after 表示 with another month typed"));
    parser.process(app);
    const QString which = parser.value("window");
    const QString out = parser.value("out");
    if (out.isEmpty() || which.isEmpty()) {
        std::fprintf(stderr, "qorvel-screenshots: --window and --out are needed\n");
        return 2;
    }

    AnsweringPrompter prompter;
    const QString scope = QStringLiteral("shots%1").arg(QCoreApplication::applicationPid());
    peers::LocalPeerWindows peers(scope);
    ui::WindowServices services;
    services.prompter = &prompter;
    services.peers = &peers;

    if (which == QLatin1String("boxes")) {
        // The import window: a master editor running beside it (the start-up question), a
        // file dialog from "...", and a run whose E file is missing (its error box).
        PicturePrompter pictures(out);
        services.prompter = &pictures;
        QWidget editor;
        peers::LocalPeerWindows editorPeer(scope);
        claimintake::TF_EF window(services);
        editorPeer.announce(QString::fromLatin1(peers::kEditorClass), &editor);
        window.show();
        settle(600); // the start-up check asks its question
        child<QAbstractButton>(&window, "B_EN")->click();
        child<QComboBox>(&window, "CB_yymm")->setEditText(QStringLiteral("202402"));
        child<QLineEdit>(&window, "E_EN")->setText(QStringLiteral("/nonexistent/en.txt"));
        child<QAbstractButton>(&window, "B_OK")->click();
        return pictures.ok ? 0 : 1;
    }
    if (which == QLatin1String("pickcheck")) {
        // The import window with files picked into the wrong boxes: the question before the run.
        PicturePrompter pictures(out);
        services.prompter = &pictures;
        claimintake::TF_EF window(services);
        window.show();
        settle();
        fillImportWindow(window, parser);
        child<QAbstractButton>(&window, "B_OK")->click();
        return pictures.ok ? 0 : 1;
    }
    if (which == QLatin1String("print")) {
        PicturePrompter pictures(out);
        services.prompter = &pictures;
        usagecalc::TF_usagecalc window(services);
        window.show();
        settle();
        child<QComboBox>(&window, "CB_yymm")->setEditText(parser.value("month"));
        child<QAbstractButton>(&window, "B_print")->click();
        return pictures.ok ? 0 : 1;
    }
    if (parser.isSet("screen")) {
        std::unique_ptr<QWidget> window;
        if (which == QLatin1String("calc"))
            window = std::make_unique<usagecalc::TF_usagecalc>(services);
        else if (which == QLatin1String("editor"))
            window = std::make_unique<drugflags::TF_drugflags>(services);
        else
            window = std::make_unique<claimintake::TF_EF>(services);
        window->show();
        settle(600);
        return saveScreen(window.get(), out) ? 0 : 1;
    }
    if (which == QLatin1String("calc")) {
        usagecalc::TF_usagecalc window(services);
        window.show();
        settle();
        child<QComboBox>(&window, "CB_yymm")->setEditText(parser.value("month"));
        child<QAbstractButton>(&window, "B_open")->click();
        settle();
        if (parser.isSet("stale")) {
            child<QComboBox>(&window, "CB_yymm")->setEditText(QStringLiteral("202403"));
            settle();
        }
        auto* closed = window.findChild<QWidget*>(QStringLiteral("F_closed"));
        if (closed && closed->isVisible())
            save(closed, QFileInfo(out).path() + QStringLiteral("/usagecalc-closed-compare.png"));
        return save(&window, out) ? 0 : 1;
    }
    if (which == QLatin1String("trend") || which == QLatin1String("candidates") || which == QLatin1String("check")
        || which == QLatin1String("breakdown")) {
        // The calculator after "表示", then the view opened from its button.
        const bool trend = which == QLatin1String("trend");
        const bool check = which == QLatin1String("check");
        const bool breakdown = which == QLatin1String("breakdown");
        usagecalc::TF_usagecalc window(services);
        window.show();
        settle();
        child<QComboBox>(&window, "CB_yymm")->setEditText(parser.value("month"));
        child<QAbstractButton>(&window, "B_open")->click();
        settle();
        if (check)
            save(&window, QFileInfo(out).path() + QStringLiteral("/usagecalc-check-mark.png"));
        child<QAbstractButton>(&window, trend       ? "B_trend"
                                        : check     ? "B_check"
                                        : breakdown ? "B_breakdown"
                                                    : "B_candidates")
            ->click();
        settle(parser.isSet("working") ? 150 : 600);
        auto* view = child<QWidget>(&window, trend       ? "F_trend"
                                             : check     ? "F_check"
                                             : breakdown ? "F_breakdown"
                                                         : "F_candidates");
        if (breakdown && parser.isSet("by")) {
            child<QComboBox>(view, "CB_by")->setCurrentIndex(parser.value("by").toInt());
            settle(600);
        }
        if (!view || !view->isVisible()) {
            std::fprintf(stderr, "qorvel-screenshots: the %s view did not open\n", qPrintable(which));
            return 1;
        }
        // The trend is computed in the background; its bar goes when it is shown.
        auto* bar = view->findChild<QWidget*>(QStringLiteral("PB_trend"));
        if (bar && !parser.isSet("working")) {
            QElapsedTimer waited;
            waited.start();
            while (!bar->isHidden() && waited.elapsed() < 60000)
                settle(50);
            settle(600);
        }
        return save(view, out) ? 0 : 1;
    }
    if (which == QLatin1String("editor")) {
        drugflags::TF_drugflags window(services);
        window.show();
        settle();
        if (parser.isSet("search")) {
            child<QLineEdit>(&window, "E_search")->setText(parser.value("search"));
            child<QAbstractButton>(&window, "B_OK")->click();
            settle();
        }
        return save(&window, out) ? 0 : 1;
    }
    if (which == QLatin1String("preview")) {
        prompter.fileAnswer = parser.value("file");
        drugflags::TF_drugflags window(services);
        window.show();
        settle();
        bool saved = false;
        // Taken while the preview waits for its answer, then cancelled: nothing is saved.
        QTimer::singleShot(600, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            saved = save(dialog, out);
            dialog->reject();
        });
        child<QAbstractButton>(&window, "B_import")->click();
        if (!saved)
            std::fprintf(stderr, "qorvel-screenshots: no preview was shown\n");
        return saved ? 0 : 1;
    }
    if (which == QLatin1String("import")) {
        claimintake::TF_EF window(services);
        window.show();
        settle();
        fillImportWindow(window, parser);
        if (parser.isSet("after")) {
            child<QAbstractButton>(&window, "B_OK")->click(); // returns when the run has ended
            settle();
            return save(&window, out) ? 0 : 1;
        }
        // Taken from inside the run, at the given share of the second step's progress or of
        // the derivation's.
        const double at = parser.isSet("at") ? parser.value("at").toDouble() : 0.5;
        const QString step = parser.value("during") == QLatin1String("derive")
                                 ? QString::fromUtf8(claimintake::kDerivationStatus)
                                 : QStringLiteral("Fファイル(入院)");
        bool saved = false;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* bar = child<QProgressBar>(&window, "ProgressBar1");
            auto* status = child<QLabel>(&window, "StatusPanel0");
            if (saved || !status->text().startsWith(step))
                return;
            if (bar->maximum() > 1 && bar->value() >= at * bar->maximum()) {
                probe.stop();
                if (parser.isSet("closing")) {
                    window.close(); // deferred: the notice shows until the run has ended
                    settle(200);
                }
                saved = save(&window, out);
            }
        });
        probe.start(10);
        child<QAbstractButton>(&window, "B_OK")->click(); // returns when the run has ended
        if (!saved)
            std::fprintf(stderr, "qorvel-screenshots: the run ended before the picture was taken\n");
        return saved ? 0 : 1;
    }
    std::fprintf(stderr, "qorvel-screenshots: unknown window %s\n", qPrintable(which));
    return 2;
}
