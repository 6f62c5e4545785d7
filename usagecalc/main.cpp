// usagecalc: the generic usage ratio calculator. With options it runs one calculation
// headless; without, it opens its window.
#include <cstdio>
#include <iostream>

#include "usagecalc/cli.h"

#ifdef QORVEL_WINDOW
#include "usagecalc/calcwindow.h"
#include "usagecalc/reportpaint.h"
#include "shared/ui/windowmain.h"
#endif

int main(int argc, char** argv)
{
    if (argc > 1) {
#ifdef QORVEL_WINDOW
        return qorvel::usagecalc::runHeadless(
            argc, argv, std::cout, std::cerr, qorvel::usagecalc::writeReportPdfHeadless);
#else
        return qorvel::usagecalc::runHeadless(argc, argv, std::cout, std::cerr);
#endif
    }
#ifdef QORVEL_WINDOW
    return qorvel::ui::runMainWindow(argc, argv, [](const qorvel::ui::WindowServices& services) {
        return std::make_unique<qorvel::usagecalc::TF_usagecalc>(services);
    });
#else
    std::fprintf(stderr, "usagecalc: the window is not built in this configuration\n");
    return 2;
#endif
}
