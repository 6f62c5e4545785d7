// The start-up rule: finding the other programs' windows, the question, the close request
// and giving up, with real local sockets and the real windows.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QLocalServer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QTest>

#include <filesystem>
#include <optional>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "usagecalc/calcwindow.h"
#include "tests/gui/guitest.h"
#include "claimintake/importwindow.h"
#include "drugflags/masterwindow.h"
#include "shared/core/schema.h"
#include "shared/ui/startup.h"

using namespace qorvel;
using qorvel::testing::Services;

namespace {
const QString kImport = QString::fromLatin1(peers::kImportClass);
const QString kEditor = QString::fromLatin1(peers::kEditorClass);
const QString kCalc = QString::fromLatin1(peers::kCalculatorClass);

// Leaves a socket file behind that nobody listens on, as a program that crashed would.
bool makeStaleSocketFile(const QString& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok && QFile::exists(path);
}

// Another program of the suite, announced under a class, whose event loop is blocked for
// blockMs right after it has become findable (qorvel-busypeer).
struct BusyPeer {
    QProcess process;
    QString listening; // the socket name it announced

    bool start(const QString& scope, const QString& windowClass, int blockMs)
    {
        process.start(QStringLiteral(BUSYPEER_PATH), {scope, windowClass, QString::number(blockMs)});
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < 10000)
            process.waitForReadyRead(100);
        const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("announced ")))
            return false;
        listening = line.mid(10);
        return !listening.isEmpty();
    }
    ~BusyPeer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};
} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void questionTexts_data();
    void questionTexts();
    void findAndCloseRequest();
    void staleSocketFileDoesNotMislead();
    void secondCopyIsFoundToo();
    void busyPeerIsFoundAndClosesOnRequest();
    void secondCopyLeavesBusyFirstFindable();
    void crashedPeerIsNeitherFoundNorBlocking();
    void aSharedTemporaryFolderIsNeverUsed();
    void eachProgramAsksAboutTheOthers_data();
    void eachProgramAsksAboutTheOthers();
    void importWindowDefersCloseRequestDuringRun();
    void otherWindowsOfferTheTables_data();
    void otherWindowsOfferTheTables();
    void starterReadsItsFolderLine_data();
    void starterReadsItsFolderLine();
};

void TestStartup::questionTexts_data()
{
    QTest::addColumn<QString>("windowClass");
    QTest::addColumn<QString>("expected");
    QTest::newRow("import") << kImport << QStringLiteral("EFファイル取り込みが実行中です、\n閉じて続行しますか？");
    QTest::newRow("editor") << kEditor << QStringLiteral("マスタ設定が実行中です、\n閉じて続行しますか？");
}

void TestStartup::questionTexts()
{
    QFETCH(QString, windowClass);
    QFETCH(QString, expected);
    QCOMPARE(ui::closeQuestion(windowClass), expected);
}

void TestStartup::findAndCloseRequest()
{
    const QString scope = testing::privateScope();
    peers::LocalPeerWindows running(scope);
    QWidget window;
    window.show();
    running.announce(kEditor, &window);
    QVERIFY(!running.listeningName().isEmpty());

    peers::LocalPeerWindows starting(scope);
    QVERIFY(starting.find(kEditor));
    QVERIFY(!starting.find(kImport));
    QVERIFY(!starting.find(kCalc));

    // Another user (another scope) does not see it.
    peers::LocalPeerWindows elsewhere(testing::privateScope());
    QVERIFY(!elsewhere.find(kEditor));

    QSignalSpy received(&running, &peers::LocalPeerWindows::closeRequestReceived);
    QVERIFY(starting.requestClose(kEditor));
    QVERIFY(window.isVisible()); // posted, not waited for
    QTRY_COMPARE(received.count(), 1);
    QTRY_VERIFY(!window.isVisible());
}

void TestStartup::staleSocketFileDoesNotMislead()
{
    const QString scope = testing::privateScope();
    peers::LocalPeerWindows probe(scope);
    // The socket path of slot 0, where a crashed import program would have left its file.
    QLocalServer server;
    QVERIFY(server.listen(probe.serverName(kImport, 0)));
    const QString path = server.fullServerName();
    server.close();
    QVERIFY(makeStaleSocketFile(path));

    QVERIFY(!probe.find(kImport));

    // A new import window takes the name over, and is found.
    peers::LocalPeerWindows running(scope);
    QWidget window;
    running.announce(kImport, &window);
    QCOMPARE(running.listeningName(), probe.serverName(kImport, 0));
    QVERIFY(probe.find(kImport));
}

void TestStartup::secondCopyIsFoundToo()
{
    const QString scope = testing::privateScope();
    auto first = std::make_unique<peers::LocalPeerWindows>(scope);
    peers::LocalPeerWindows second(scope), starting(scope);
    QWidget a, b;
    a.show();
    b.show();
    first->announce(kEditor, &a);
    second.announce(kEditor, &b);
    QVERIFY(!second.listeningName().isEmpty());
    QVERIFY(first->listeningName() != second.listeningName());

    // One request reaches one window, as a posted close message would.
    QVERIFY(starting.requestClose(kEditor));
    QTRY_VERIFY(!a.isVisible());
    QVERIFY(b.isVisible());
    // Once the first copy has ended, the second is still found.
    first.reset();
    QVERIFY(starting.find(kEditor));
}

void TestStartup::busyPeerIsFoundAndClosesOnRequest()
{
    const QString scope = testing::privateScope();
    BusyPeer busy;
    constexpr int kBlockedMs = 4000;
    QVERIFY(busy.start(scope, kImport, kBlockedMs));
    QElapsedTimer sinceStart; // it has been blocked since before this
    sinceStart.start();

    // Its event loop answers nothing for three seconds: it is found all the same.
    peers::LocalPeerWindows starting(scope);
    QVERIFY(starting.find(kImport));
    QVERIFY(!starting.find(kEditor));
    QVERIFY(starting.requestClose(kImport));
    QVERIFY(sinceStart.elapsed() < kBlockedMs); // all of that while it was still busy

    // The request waits for its next turn of the event loop, and is acted on then.
    QVERIFY(busy.process.waitForFinished(20000));
    QCOMPARE(busy.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(busy.process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(busy.process.readAll()).trimmed(), QStringLiteral("closed"));
}

void TestStartup::secondCopyLeavesBusyFirstFindable()
{
    const QString scope = testing::privateScope();
    BusyPeer first;
    QVERIFY(first.start(scope, kImport, 3000));

    // A second copy started while the first is busy takes a name of its own.
    auto second = std::make_unique<peers::LocalPeerWindows>(scope);
    QWidget window;
    second->announce(kImport, &window);
    QVERIFY(!second->listeningName().isEmpty());
    QVERIFY(second->listeningName() != first.listening);
    second.reset();

    // The first is still found, and a close request still reaches it.
    peers::LocalPeerWindows starting(scope);
    QVERIFY(starting.find(kImport));
    QVERIFY(starting.requestClose(kImport));
    QVERIFY(first.process.waitForFinished(20000));
    QCOMPARE(first.process.exitCode(), 0);
}

void TestStartup::crashedPeerIsNeitherFoundNorBlocking()
{
    const QString scope = testing::privateScope();
    BusyPeer crashed;
    QVERIFY(crashed.start(scope, kEditor, 0));
    peers::LocalPeerWindows starting(scope);
    QVERIFY(starting.find(kEditor));
    ::kill(static_cast<pid_t>(crashed.process.processId()), SIGKILL); // ends without cleaning up
    QVERIFY(crashed.process.waitForFinished(5000));

    QVERIFY(!starting.find(kEditor));
    QVERIFY(!starting.requestClose(kEditor));
    // Its name is free for the next editor, which is then found.
    peers::LocalPeerWindows next(scope);
    QWidget window;
    next.announce(kEditor, &window);
    QCOMPARE(next.listeningName(), crashed.listening);
    QVERIFY(starting.find(kEditor));
}

// Each program's check, with the others' windows running (announced under their class):
// asked about in the program's order, each closed on OK; on Cancel the program ends
// without a message, asks nothing more and leaves the others running.
// Without a runtime folder of the session, with "runtime-<user>" and lock files of this
// user's names made first in the temporary folder by another user: a window puts nothing
// there, takes a private folder of its own and is found by its peers. When another user
// has made that folder first too, nothing is announced, found or written.
void TestStartup::aSharedTemporaryFolderIsNeverUsed()
{
    if (::getuid() != 0)
        QSKIP("files of another user can be made by root only");
    constexpr uid_t kOther = 65534;
    testing::TempDir tmp, squattedTmp; // made before TMPDIR points into them
    const QString scope = testing::privateScope();
    auto makeOthers = [&](const std::filesystem::path& path, bool folder) {
        if (folder)
            std::filesystem::create_directory(path);
        else
            testing::writeFile(path.string(), "");
        QCOMPARE(::chmod(path.c_str(), folder ? 0777 : 0666), 0);
        QCOMPARE(::chown(path.c_str(), kOther, kOther), 0);
    };
    for (const auto& dir : {tmp.path(), squattedTmp.path()})
        QCOMPARE(::chmod(dir.c_str(), 01777), 0);
    makeOthers(tmp.path() / "runtime-root", true);
    for (int slot = 0; slot < peers::LocalPeerWindows::kSlots; ++slot)
        makeOthers(tmp.path() / QStringLiteral("%1-%2-%3.lock").arg(kImport, scope).arg(slot).toStdString(), false);
    makeOthers(squattedTmp.path() / ("qorvel-" + std::to_string(::getuid())), true);
    // The environment as it was, a variable unset again if it was.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : saved)
            value ? qputenv(name, *value) : qunsetenv(name);
    });
    auto contents = [](const std::filesystem::path& dir) {
        QStringList names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            names << QString::fromStdString(std::filesystem::relative(entry.path(), dir).string());
        names.sort();
        return names;
    };
    qunsetenv("XDG_RUNTIME_DIR");

    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    const QStringList planted = contents(tmp.path());
    {
        peers::LocalPeerWindows running(scope), starting(scope);
        QWidget window;
        running.announce(kImport, &window);
        const QString own = QString::fromStdString(tmp.file("qorvel-" + std::to_string(::getuid())));
        QVERIFY2(running.listeningName().startsWith(own + QLatin1Char('/')), qPrintable(running.listeningName()));
        QVERIFY(starting.find(kImport));
        QStringList expected = planted;
        expected << QFileInfo(own).fileName();
        expected.sort();
        QCOMPARE(contents(tmp.path()).filter(QRegularExpression(QStringLiteral("^[^/]*$"))), expected);
        QCOMPARE(contents(tmp.path() / "runtime-root"), QStringList());
    }

    qputenv("TMPDIR", QByteArray::fromStdString(squattedTmp.path().string()));
    peers::LocalPeerWindows running(scope), starting(scope);
    QWidget window;
    running.announce(kImport, &window);
    QCOMPARE(running.listeningName(), QString());
    QVERIFY(!starting.find(kImport));
    QCOMPARE(contents(squattedTmp.path()), QStringList{QStringLiteral("qorvel-0")});
}

void TestStartup::eachProgramAsksAboutTheOthers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QStringList>("closed");
    QTest::addColumn<bool>("goesOn");
    const QString import = QStringLiteral("import"), editor = QStringLiteral("editor"),
                  calculator = QStringLiteral("calculator");
    using L = QStringList;
    using A = QList<bool>;
    QTest::newRow("import, nothing running") << import << L{} << A{} << L{} << L{} << true;
    QTest::newRow("import: OK") << import << L{kEditor} << A{true} << L{kEditor} << L{kEditor} << true;
    QTest::newRow("import: Cancel") << import << L{kEditor} << A{false} << L{kEditor} << L{} << false;
    QTest::newRow("editor: OK") << editor << L{kImport} << A{true} << L{kImport} << L{kImport} << true;
    QTest::newRow("editor: Cancel") << editor << L{kImport} << A{false} << L{kImport} << L{} << false;
    QTest::newRow("calculator: OK, OK") << calculator << L{kImport, kEditor} << A{true, true} << L{kImport, kEditor}
                                        << L{kImport, kEditor} << true;
    QTest::newRow("calculator: Cancel") << calculator << L{kImport, kEditor} << A{false} << L{kImport} << L{} << false;
    QTest::newRow("calculator: OK, Cancel")
        << calculator << L{kImport, kEditor} << A{true, false} << L{kImport, kEditor} << L{kImport} << false;
    QTest::newRow("calculator, editor running")
        << calculator << L{kEditor} << A{true} << L{kEditor} << L{kEditor} << true;
}

void TestStartup::eachProgramAsksAboutTheOthers()
{
    QFETCH(QString, program);
    QFETCH(QStringList, running);
    QFETCH(QList<bool>, answers);
    QFETCH(QStringList, asked);
    QFETCH(QStringList, closed);
    QFETCH(bool, goesOn);

    testing::TempDir dir;
    const std::string db = testing::makeDatabase(dir);
    {
        db::Connection connection(db);
        connection.exec("insert into yak values ('20240401','1149019F1560','アムロジピン錠','621490301')");
    }
    const QString scope = testing::privateScope();

    // The others' windows, each announced by a program of its own.
    std::vector<std::unique_ptr<Services>> others;
    std::vector<std::unique_ptr<QWidget>> otherWindows;
    for (const QString& windowClass : running) {
        others.push_back(std::make_unique<Services>(db, scope));
        otherWindows.push_back(std::make_unique<QWidget>());
        otherWindows.back()->show();
        others.back()->peers->announce(windowClass, otherWindows.back().get());
    }

    Services starting(db, scope);
    starting.prompter.confirmAnswers = answers;
    std::unique_ptr<QWidget> window;
    QString caption;
    if (program == QLatin1String("import")) {
        window = std::make_unique<claimintake::TF_EF>(starting.services);
        caption = QStringLiteral("EFファイル取り込み");
    } else if (program == QLatin1String("editor")) {
        window = std::make_unique<drugflags::TF_drugflags>(starting.services);
        caption = QStringLiteral("後発品マスタ");
    } else {
        window = std::make_unique<usagecalc::TF_usagecalc>(starting.services);
        caption = QStringLiteral("後発品使用計算ツール");
    }
    window->show();

    QTRY_COMPARE(starting.prompter.questions.size(), asked.size());
    for (int i = 0; i < asked.size(); ++i) {
        QCOMPARE(starting.prompter.questions[i].caption, caption);
        QCOMPARE(starting.prompter.questions[i].text, ui::closeQuestion(asked[i]));
    }
    QTRY_COMPARE(window->isVisible(), goesOn);
    QTest::qWait(50); // for a close that should not come
    QCOMPARE(window->isVisible(), goesOn);
    for (std::size_t i = 0; i < otherWindows.size(); ++i) {
        if (closed.contains(running[static_cast<int>(i)]))
            QTRY_VERIFY(!otherWindows[i]->isVisible());
        else
            QVERIFY(otherWindows[i]->isVisible()); // nothing was asked of it
    }
    QVERIFY(starting.prompter.messages.isEmpty());              // no message, on OK or on Cancel
    QCOMPARE(starting.prompter.questions.size(), asked.size()); // and nothing more asked
    if (auto* editorWindow = qobject_cast<drugflags::TF_drugflags*>(window.get()))
        QCOMPARE(editorWindow->list()->rowCount(), goesOn ? 1 : 0); // the list only when it goes on
}

void TestStartup::importWindowDefersCloseRequestDuringRun()
{
    testing::TempDir dir;
    const std::string db = testing::makeDatabase(dir);
    const QString scope = testing::privateScope();
    Services importSide(db, scope), other(db, scope);
    claimintake::TF_EF import(importSide.services);
    QVERIFY(testing::showAndActivate(&import));

    // The request arrives while the run processes pending input (the derivation's turn).
    bool requested = false;
    bool pendingDuringRun = false;
    bool visibleDuringRun = false;
    QTimer::singleShot(0, &import, [&] {
        requested = other.peers->requestClose(kImport);
        QElapsedTimer waited;
        waited.start();
        while (!import.closePending() && waited.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        pendingDuringRun = import.closePending() && import.runInProgress();
        visibleDuringRun = import.isVisible();
    });
    QTest::mouseClick(import.findChild<QPushButton*>("B_OK"), Qt::LeftButton);
    QVERIFY(requested);
    QVERIFY(pendingDuringRun);
    QVERIFY(visibleDuringRun);
    QTRY_VERIFY(!import.isVisible());
    QCOMPARE(importSide.prompter.messageTexts().last(), QStringLiteral("データ取り込みが終了しました。"));
}

// The editor and the calculator on a folder without the database file, or with an empty
// one: one question once shown. OK makes the tables (the editor's list then opens, empty);
// Cancel makes no file, and nothing else is shown.
void TestStartup::otherWindowsOfferTheTables_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("emptyFile");
    QTest::addColumn<bool>("create");
    for (const char* program : {"editor", "calculator"})
        for (bool emptyFile : {false, true})
            for (bool create : {true, false})
                QTest::addRow("%s, %s, %s", program, emptyFile ? "empty file" : "no file", create ? "OK" : "Cancel")
                    << QString::fromLatin1(program) << emptyFile << create;
}

void TestStartup::otherWindowsOfferTheTables()
{
    QFETCH(QString, program);
    QFETCH(bool, emptyFile);
    QFETCH(bool, create);
    testing::TempDir folder;
    const std::string db = folder.file("qorvel.sqlite3");
    if (emptyFile)
        testing::writeFile(db, "");
    Services s(db);
    s.prompter.confirmAnswers = {create};
    std::unique_ptr<QWidget> window;
    if (program == QLatin1String("editor"))
        window = std::make_unique<drugflags::TF_drugflags>(s.services);
    else
        window = std::make_unique<usagecalc::TF_usagecalc>(s.services);
    QVERIFY(testing::showAndActivate(window.get()));
    QTRY_COMPARE(s.prompter.questions.size(), 1);
    QTest::qWait(50); // for a second box that should not come
    QCOMPARE(s.prompter.questions.size(), 1);
    QVERIFY(s.prompter.messages.isEmpty());
    if (auto* editor = qobject_cast<drugflags::TF_drugflags*>(window.get()))
        QCOMPARE(editor->list()->rowCount(), 0);
    window.reset();
    QCOMPARE(std::filesystem::exists(db), create || emptyFile);
    if (create) {
        db::Connection connection(db);
        QVERIFY(db::hasTable(connection, "yak"));
        QVERIFY(db::hasTable(connection, "EFg"));
    } else if (emptyFile) {
        QCOMPARE(std::filesystem::file_size(db), 0u);
    }
}

// The starter, run as a menu entry runs it (from the home folder, without a terminal or a
// display), with the program `pwd`: the folder it ends in, or its refusal on stderr with
// nothing run. A first start leaves a ready database file there.
void TestStartup::starterReadsItsFolderLine_data()
{
    QTest::addColumn<QByteArray>("line");  // the folder line; none when empty
    QTest::addColumn<QString>("prepare");  // what stands in the home folder first
    QTest::addColumn<QString>("expected"); // the folder under home, or empty: refused
    QTest::newRow("fresh home") << QByteArray() << QString() << "qorvel";
    QTest::newRow("~/ expanded") << QByteArray("~/薬剤部/data\n") << QString() << "薬剤部/data";
    QTest::newRow("CR LF and blanks") << QByteArray("~/data \r\n") << QString() << "data";
    QTest::newRow("a name beginning with -") << QByteArray("-data\n") << QString() << "-data";
    QTest::newRow("an absolute path") << QByteArray("HOME/abs\n") << QString() << "abs";
    QTest::newRow("a file, not a folder") << QByteArray("~/data\n") << "file" << QString();
    QTest::newRow("a folder all may write") << QByteArray("~/data\n") << "1777" << QString();
    QTest::newRow("a folder of another user") << QByteArray("~/data\n") << "other" << QString();
    QTest::newRow("cannot be made") << QByteArray("~/data/sub\n") << "file" << QString();
}

void TestStartup::starterReadsItsFolderLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, prepare);
    QFETCH(QString, expected);
    if (prepare == QLatin1String("other") && ::getuid() != 0)
        QSKIP("a folder of another user can be made by root only");
    testing::TempDir home;
    const std::filesystem::path data = home.path() / "data";
    if (prepare == QLatin1String("file"))
        testing::writeFile(data.string(), "");
    else if (!prepare.isEmpty()) {
        std::filesystem::create_directory(data);
        QCOMPARE(::chmod(data.c_str(), prepare == QLatin1String("1777") ? 01777 : 0755), 0);
        if (prepare == QLatin1String("other"))
            QCOMPARE(::chown(data.c_str(), 65534, 65534), 0);
    }
    if (!line.isEmpty()) {
        std::filesystem::create_directories(home.path() / ".config/qorvel");
        line.replace("HOME", QByteArray::fromStdString(home.path().string()));
        testing::writeFile((home.path() / ".config/qorvel/folder").string(), line.toStdString());
    }
    QProcess starter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("PATH"), QStringLiteral(SETUPDB_DIR ":") + env.value(QStringLiteral("PATH")));
    starter.setProcessEnvironment(env);
    starter.setWorkingDirectory(QString::fromStdString(home.path().string()));
    starter.start(QStringLiteral(STARTER_PATH), {QStringLiteral("pwd")});
    QVERIFY(starter.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(starter.readAllStandardOutput()).trimmed();
    const QString err = QString::fromLocal8Bit(starter.readAllStandardError()).trimmed();
    if (expected.isEmpty()) {
        QVERIFY2(starter.exitCode() != 0, qPrintable(out));
        QVERIFY(out.isEmpty()); // the program was not run
        QVERIFY2(err.startsWith(QLatin1String("qorvel-start: ")), qPrintable(err));
        QVERIFY(!std::filesystem::exists(data / "qorvel.sqlite3"));
        return;
    }
    QCOMPARE(starter.exitCode(), 0);
    const std::filesystem::path folder = home.path() / expected.toStdString();
    QCOMPARE(out, QString::fromStdString(folder.string()));
    QVERIFY(std::filesystem::exists(folder / "qorvel.sqlite3"));
    db::Connection connection((folder / "qorvel.sqlite3").string(), db::Access::ReadOnly);
    QVERIFY(db::hasTable(connection, "yak"));
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
