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

// The local-socket implementation.
//
// Each announced window listens on "<class>-<scope>-<slot>", where scope defaults to the
// user (so two users on one machine do not see each other) and slot 0..kSlots-1 lets a
// second copy of a program be announced too. "find" connects with a short timeout and
// asks for the class: only a live peer answers, so a socket file left behind by a crashed
// program never counts (and is removed when a new window claims its name).
class LocalPeerWindows : public QObject, public PeerWindows {
    Q_OBJECT
public:
    static constexpr int kSlots = 4;

    explicit LocalPeerWindows(QString scope = defaultScope(), QObject* parent = nullptr);
    ~LocalPeerWindows() override;

    void announce(const QString& windowClass, QWidget* window) override;
    bool find(const QString& windowClass) override;
    bool requestClose(const QString& windowClass) override;

    // The name of the socket of a class in a slot.
    QString serverName(const QString& windowClass, int slot) const;
    // The name the announced window listens on, empty when none.
    QString listeningName() const;

    static QString defaultScope();

    // How long find waits for a connection and for the answer.
    int timeoutMs = 500;

signals:
    // A close request reached the announced window (before it is asked to close).
    void closeRequestReceived();

private:
    void onNewConnection();
    void onRequest(QLocalSocket* socket);
    // Connects to a live peer of the class, or returns null.
    std::unique_ptr<QLocalSocket> connectLive(const QString& windowClass);
    // Connects to the socket of that name and checks that a window of the class answers.
    std::unique_ptr<QLocalSocket> probe(const QString& name, const QString& windowClass);

    QString scope_;
    QString windowClass_;
    QPointer<QWidget> window_;
    QLocalServer* server_ = nullptr;
};

// The library file of the platform build ("sqlite3.dll" beside the program file, from the
// program's resource). On Linux the engine is the system's shared library and the program
// file carries no such resource, so there is nothing to write: this does nothing. It is
// kept as the one place where a Windows build would write the file.
void writeLibraryFile();

} // namespace qorvel::peers
