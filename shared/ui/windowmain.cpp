#include "windowmain.h"

#include <QApplication>

#include "peers.h"
#include "prompter.h"

namespace qorvel::ui {

int runMainWindow(int& argc, char** argv, const MainWindowFactory& make)
{
    QApplication app(argc, argv);
    app.setFont(uiFont(11));
    installQtTranslations();
    DialogPrompter prompter;
    peers::LocalPeerWindows peers;
    WindowServices services;
    services.prompter = &prompter;
    services.peers = &peers;
    std::unique_ptr<QWidget> window = make(services);
    window->show();
    return app.exec();
}

} // namespace qorvel::ui
