// qorvel-busypeer: a program whose main window is announced and whose event loop is then
// blocked for a while, as a program is during a long statement or a whole-file read. The
// start-up tests run it beside themselves.
//
//   qorvel-busypeer SCOPE CLASS BLOCK_MS
//
// Prints "announced <socket name>" once the window can be found, then blocks for BLOCK_MS
// without processing any message, then runs its event loop; prints "closed" and ends with
// 0 when a close request has closed the window. Ends with 3 when nothing closed it within
// a minute.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <thread>

#include "shared/ui/peers.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: qorvel-busypeer SCOPE CLASS BLOCK_MS\n");
        return 2;
    }
    qorvel::peers::LocalPeerWindows peers(QString::fromLocal8Bit(argv[1]));
    QWidget window;
    window.show();
    peers.announce(QString::fromLocal8Bit(argv[2]), &window);
    std::printf("announced %s\n", qPrintable(peers.listeningName()));
    std::fflush(stdout);

    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));

    QObject::connect(&app, &QApplication::lastWindowClosed, [] {
        std::printf("closed\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(3); });
    return app.exec();
}
