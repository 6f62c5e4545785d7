/*
 * Sends a run with any argument to the command line and otherwise opens the editor window; a build
 * without QORVEL_WINDOW prints an error and returns 2 instead.
 */
#include <iostream>

#include "drugflags/cli.h"

#ifdef QORVEL_WINDOW
#include "drugflags/masterwindow.h"
#include "shared/ui/windowmain.h"
#endif

int main(int argc, char** argv)
{
    if (argc > 1)
        return qorvel::drugflags::runHeadless(argc, argv, std::cout, std::cerr);
#ifdef QORVEL_WINDOW
    return qorvel::ui::runMainWindow(argc, argv, [](const qorvel::ui::WindowServices& services) {
        return std::make_unique<qorvel::drugflags::TF_drugflags>(services);
    });
#else
    std::cerr << "drugflags: the window is not built in this configuration\n";
    return 2;
#endif
}
