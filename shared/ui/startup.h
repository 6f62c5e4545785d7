// How every program's main window starts, written once for the three. As it is made: the
// library file written, the window findable by the other programs under its class, and
// centred on its screen. Once it is first shown, from the event loop: for each program it
// must not run beside, in a fixed order, look for that program's main window and, when
// there is one, ask the user whether to close it (a close request, not waited for) or to
// give up, which closes the window.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qorvel::db {
class Connection;
}

namespace qorvel::peers {
class PeerWindows;
}

namespace qorvel::ui {

class Prompter;
struct WindowServices;

// The start of a window as it is made (its FormCreate): the library file, the window
// announced under windowClass (when the services name the other programs), centred on its
// screen; formShow is then called once, from the event loop, after the window is first shown.
void startMainWindow(
    QWidget* window, const WindowServices& services, const char* windowClass, std::function<void()> formShow);

// The check of the other programs (its FormShow): classes in the order asked about, caption
// that of the question box. When the user gives up, the window is closed, without a
// message, and false returned. Without boxes or other programs in the services there is
// nothing to check: true.
bool checkOthersOrClose(
    QWidget* window, const WindowServices& services, const QString& caption, const QStringList& classes);

// The check of the database file (after the others' check, and before an import): a
// missing file, or one without the tables, is said in one question that offers to make
// them as setupdb does. False when the file is still not ready: Cancel (nothing is made),
// or the making failed (an error box with the cause). A file that cannot be used otherwise
// (not a database, held by another program) is left to the first statement, whose box
// names the cause.
bool offerTables(QWidget* window, const WindowServices& services, db::Connection& connection, const QString& caption);

// The line break inside the question. The Windows build uses CR LF; a Qt box here shows
// a bare LF as the break and would show the CR as a stray character.
#ifdef Q_OS_WIN
inline constexpr const char* kQuestionLineBreak = "\r\n";
#else
inline constexpr const char* kQuestionLineBreak = "\n";
#endif

// The question asked about a running window of that class ("...が実行中です、" and
// "閉じて続行しますか？" on two lines).
QString closeQuestion(const QString& windowClass);

} // namespace qorvel::ui
