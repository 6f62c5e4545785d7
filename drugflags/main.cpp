#include <iostream>

#include "cli.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return qorvel::drugflags::runHeadless(argc, argv);
    std::cerr << "drugflags: the window is not built in this configuration\n";
    return 2;
}
