// Finding the main windows of the other programs of the suite and asking them to close.
//
// A program's main window is known to the others by its window class name ("TF_EF",
// "TF_drugflags", "TF_usagecalc"). PeerWindows is the whole contract the start-up check
// needs: is a window of that class there, and a close request posted to it without
// waiting. On Windows it may be backed by FindWindowW / PostMessageW; here it is backed
// by local sockets, one per running main window, named after the class and the user.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace qorvel::peers {

inline constexpr const char* kImportClass = "TF_EF";
inline constexpr const char* kEditorClass = "TF_drugflags";
inline constexpr const char* kCalculatorClass = "TF_usagecalc";

class PeerWindows {
public:
    virtual ~PeerWindows() = default;

    // Makes window findable under windowClass for as long as it lives. A close request
    // that reaches it calls window->close() from the event loop (so the window's own
    // close rule applies: it may refuse or defer).
    virtual void announce(const QString& windowClass, QWidget* window) = 0;

    // Whether a main window of that class is running (never this process's own).
    virtual bool find(const QString& windowClass) = 0;

    // Posts a close request to the window found under windowClass and returns at once;
    // whether and when the other program ends is not learnt. False when none was reached.
    virtual bool requestClose(const QString& windowClass) = 0;
};

// The implementation with lock files and local sockets.
//
// Each announced window holds an exclusive lock on "<class>-<scope>-<slot>.lock" in the
// user's private folder (privateFolder()), and listens for close requests on the local
// socket of the same name there. Without such a folder nothing is announced or found: a
// shared folder would let another user fake a window, take its close requests or hide it. The scope defaults to the user (so two users on one machine do not see each
// other); slots 0..kSlots-1 let a second copy of a program be announced too.
//
// Being found depends on the lock alone, which the system holds for the process: a
// program is found whatever it is doing (a long statement, a whole file being read), and
// a program that crashed has released its lock, so the files it left behind are neither
// found nor in the way of the next window. A second copy never takes a slot whose lock is
// held. A close request is written into the socket, which the system accepts on the busy
// program's behalf; the program acts on it the next time it processes its messages.
class LocalPeerWindows : public QObject, public PeerWindows {
    Q_OBJECT
public:
    static constexpr int kSlots = 4;

    explicit LocalPeerWindows(QString scope = defaultScope(), QObject* parent = nullptr);
    ~LocalPeerWindows() override;

    void announce(const QString& windowClass, QWidget* window) override;
    bool find(const QString& windowClass) override;
    bool requestClose(const QString& windowClass) override;

    // The socket (a path in the private folder) of a class in a slot.
    QString serverName(const QString& windowClass, int slot) const;
    // The name the announced window listens on, empty when none.
    QString listeningName() const;

    static QString defaultScope();

    // The user's private folder for the locks and sockets: XDG_RUNTIME_DIR when it is a
    // folder of the user's that no one else may enter, else "qorvel-<uid>" in the
    // temporary folder, made with mode 0700 or found as this user made it. Empty when
    // neither can be had (another user made the second first).
    static QString privateFolder();

    // How long a close request may take to be handed over.
    int timeoutMs = 500;

signals:
    // A close request reached the announced window (before it is asked to close).
    void closeRequestReceived();

private:
    void onNewConnection();
    void onRequest(QLocalSocket* socket);
    // The names of the live windows of the class, never this object's own.
    QStringList liveNames(const QString& windowClass) const;

    QString scope_;
    QString folder_; // the private folder, empty without one
    QString windowClass_;
    QPointer<QWidget> window_;
    QLocalServer* server_ = nullptr;
    int lockFd_ = -1; // the held lock of the announced window's slot
};

// The library file of the platform build ("sqlite3.dll" beside the program file, from the
// program's resource). On Linux the engine is the system's shared library and the program
// file carries no such resource, so there is nothing to write: this does nothing. It is
// kept as the one place where a Windows build would write the file.
void writeLibraryFile();

} // namespace qorvel::peers
