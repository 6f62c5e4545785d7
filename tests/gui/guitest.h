// Helpers of the window tests: services with a private scope for finding windows (so
// that tests running side by side never see each other's windows), typing into whatever
// has the focus, and the database of a test.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>

#include <memory>

#include "tests/gui/fakeprompter.h"
#include "shared/ui/peers.h"
#include "tests/testutil.h"
#include "shared/ui/uikit.h"

namespace qorvel::testing {

// A scope no other test process uses.
inline QString privateScope(const char* tag = "t")
{
    static int counter = 0;
    return QStringLiteral("test%1-%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(tag))
        .arg(++counter);
}

struct Services {
    FakePrompter prompter;
    std::unique_ptr<peers::LocalPeerWindows> peers;
    ui::WindowServices services;

    explicit Services(const std::string& databasePath, const QString& scope = privateScope())
        : peers(std::make_unique<peers::LocalPeerWindows>(scope))
    {
        services.prompter = &prompter;
        services.peers = peers.get();
        services.databasePath = databasePath;
        services.month = std::chrono::year(2024) / std::chrono::March;
    }
};

// Shows a window and waits until it has the focus and its start-up check has run.
inline bool showAndActivate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    window->activateWindow();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    QTest::qWait(20); // the queued start-up check
    return true;
}

// Types text, one key at a time, into the widget that has the focus when the key comes
// (the first key may open a cell editor that takes the following ones).
inline void typeText(const QString& text)
{
    for (QChar c : text) {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            return;
        QTest::keyClick(target, c.toLatin1());
    }
}

// What an input method sends while a text is typed with it: the text being composed,
// then the same text committed. Each goes to whatever has the focus at that moment (the
// first may open a cell editor).
inline void typeWithInputMethod(const QString& text)
{
    QInputMethodEvent preedit(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, text.size(), 1)});
    QApplication::sendEvent(QApplication::focusWidget(), &preedit);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(QApplication::focusWidget(), &commit);
}

inline void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWidget* target = QApplication::focusWidget())
        QTest::keyClick(target, key, modifiers);
}

} // namespace qorvel::testing
