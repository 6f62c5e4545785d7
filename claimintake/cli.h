// The headless import: one run from the command line, the same code as the window's button.
#pragma once

namespace qorvel::claimintake {
int runHeadless(int argc, char** argv);
}
