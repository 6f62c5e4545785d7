// usagecalc: the generic usage ratio calculator. With options it runs one calculation
// headless; without, it opens its window.
#include <cstdio>

#include "cli.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        return qorvel::usagecalc::runHeadless(argc, argv);
    std::fprintf(stderr, "usagecalc: the window is not built in this configuration\n");
    return 2;
}
