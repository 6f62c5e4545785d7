// claimintake: the import program. With options it runs one import headless; without, it
// opens its window.
#include <iostream>

#include "claimintake/cli.h"

#ifdef QORVEL_WINDOW
#include "claimintake/importwindow.h"
#include "shared/ui/windowmain.h"
#endif

int main(int argc, char** argv)
{
    if (argc > 1)
        return qorvel::claimintake::runHeadless(argc, argv, std::cout, std::cerr);
#ifdef QORVEL_WINDOW
    return qorvel::ui::runMainWindow(argc, argv, [](const qorvel::ui::WindowServices& services) {
        return std::make_unique<qorvel::claimintake::TF_EF>(services);
    });
#else
    std::cerr << "claimintake: the window is not built in this configuration\n";
    return 2;
#endif
}
