#include "shared/ui/windowmain.h"

#include <QApplication>

#include "shared/ui/peers.h"
#include "shared/ui/prompter.h"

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
