// The headless import: one run from the command line, the same code as the window's button.
#pragma once

#include <iosfwd>

namespace qorvel::claimintake {

// claimintake --month YYYYMM [--pattern 1|2] [--en F] [--fn F] [--eg F] [--fg F] [--etc F]
//             [--y F] [--off en,fn,eg,fg,etc,y]
// on ./qorvel.sqlite3. A failure's message goes to err with its cause on the next line,
// then a summary line for each step that ran; the completion message goes to out. A
// progress bar is drawn on err when err is the standard error and that is a terminal.
// Exit 0 when every step that ran succeeded, 1 when a step failed, 2 when the run stopped
// or the options were wrong.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qorvel::claimintake
