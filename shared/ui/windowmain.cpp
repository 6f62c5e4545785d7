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
    // The starter refused the data folder: the program shows why, in place of its window
    // (started from the menu, there is no terminal for the starter's message).
    const QString refusal = qEnvironmentVariable("QORVEL_START_REFUSAL");
    if (!refusal.isEmpty()) {
        prompter.message(nullptr, MessageIcon::Critical, QStringLiteral("qorvel-start"), refusal);
        return 1;
    }
    WindowServices services;
    services.prompter = &prompter;
    services.peers = &peers;
    std::unique_ptr<QWidget> window = make(services);
    window->show();
    return app.exec();
}

} // namespace qorvel::ui
