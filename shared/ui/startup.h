// What every program does when its window is shown: for each program it must not run
// beside, in a fixed order, look for that program's main window and, when there is one,
// ask the user whether to close it (a close request, not waited for) or to give up.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace qorvel::peers {
class PeerWindows;
}

namespace qorvel::ui {

class Prompter;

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

// Runs the check. classes is the program's list in order; caption the caption of its
// question box. Returns false when the user gave up (Cancel): the caller then closes its
// own window, without a message, and asks nothing more.
bool checkOtherPrograms(
    QWidget* window, peers::PeerWindows& peers, Prompter& prompter, const QString& caption, const QStringList& classes);

} // namespace qorvel::ui
