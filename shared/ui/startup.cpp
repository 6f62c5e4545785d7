/*
 * Brings a main window up in two stages and asks the questions that come before its work.
 * startMainWindow places and announces the window at once, but leaves formShow to an event filter
 * that waits for the first show. The checks ask through the services' prompter and return false
 * when the caller should not go on; a service that is absent skips its step.
 */
#include "shared/ui/startup.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <exception>

#include "shared/core/causes.h"
#include "shared/core/db.h"
#include "shared/core/dbfile.h"
#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"
#include "shared/ui/uikit.h"

namespace qorvel::ui {

namespace {

void centerOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        return;
    // The frame, not the client area, is centred, because move() positions a top-level window by
    // its frame. An 800x600 frame on an available area of 1920x1040 at the origin lands at (560,
    // 220).
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

// Calls formShow from the event loop once the window has first been shown, so that the
// window is on screen before any question about the other programs.
class FirstShow : public QObject {
public:
    FirstShow(QWidget* window, std::function<void()> formShow) : QObject(window), formShow_(std::move(formShow))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            // Removed at the first show, so hiding and showing the window again does not run
            // formShow twice.
            watched->removeEventFilter(this);
            // Having this object as context drops the call if the window, its parent, is destroyed
            // before the event loop gets to it.
            QTimer::singleShot(0, this, formShow_);
        }
        return false;
    }

private:
    std::function<void()> formShow_;
};

} // namespace

void startMainWindow(
    QWidget* window, const WindowServices& services, const char* windowClass, std::function<void()> formShow)
{
    centerOnScreen(window);
    // The connection already names the database file; it opens with the first statement.
    peers::writeLibraryFile();
    if (services.peers)
        services.peers->announce(QString::fromLatin1(windowClass), window);
    // Owned by the window. Call startMainWindow before show(), or the filter misses that first
    // show and waits for the next one.
    new FirstShow(window, std::move(formShow));
}

QString closeQuestion(const QString& windowClass)
{
    QString first;
    if (windowClass == QLatin1String(peers::kImportClass))
        first = QStringLiteral("EFファイル取り込みが実行中です、");
    else if (windowClass == QLatin1String(peers::kEditorClass))
        first = QStringLiteral("マスタ設定が実行中です、");
    return first + QString::fromLatin1(kQuestionLineBreak) + QStringLiteral("閉じて続行しますか？");
}

bool checkOthersOrClose(
    QWidget* window, const WindowServices& services, const QString& caption, const QStringList& classes)
{
    if (!services.peers || !services.prompter)
        return true;
    for (const QString& windowClass : classes) {
        if (!services.peers->find(windowClass))
            continue;
        // Programs are asked about one at a time, so a Cancel at the second leaves the close
        // request already posted to the first in force.
        if (!services.prompter->confirm(window, caption, closeQuestion(windowClass))) {
            window->close(); // the program ends, without a message
            return false;
        }
        services.peers->requestClose(windowClass);
    }
    // True means the user agreed, not that the other programs have ended: their closing is not
    // waited for.
    return true;
}

bool offerTables(QWidget* window, const WindowServices& services, db::Connection& connection, const QString& caption)
{
    const db::FileCheck check = db::checkFile(connection);
    // True here means "go on", not "ready": an Unusable file passes too, so that the first
    // statement reports its cause.
    if (check.state == db::FileState::Ready || check.state == db::FileState::Unusable || !services.prompter)
        return true;
    const QString question = check.state == db::FileState::Missing
                                 ? QStringLiteral("データベースファイルを作成して、テーブルを作成しますか？")
                                 : QStringLiteral("テーブルを作成しますか？");
    const QString text = QString::fromStdString(db::fileStateText(check, connection.path()))
                         + QString::fromLatin1(kQuestionLineBreak) + question;
    if (!services.prompter->confirm(window, caption, text))
        return false;
    try {
        // Works from the path rather than the open connection; for a Missing file this also covers
        // making the file, as the question said.
        db::createTables(connection.path());
    } catch (const std::exception& e) {
        showError(*services.prompter, window, caption, QString::fromStdString(causes::exceptionText(e)));
        return false;
    }
    return true;
}

} // namespace qorvel::ui
