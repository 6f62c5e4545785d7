// claimintake: the import program. With options it runs one import headless; without, it
// opens its window.
#include <cstdio>

#include "cli.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return qorvel::claimintake::runHeadless(argc, argv);
    std::fprintf(stderr, "claimintake: the window is not built in this configuration\n");
    return 2;
}
