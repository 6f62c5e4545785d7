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
//
// claimintake --delete-month YYYYMM [--pattern 1|2] [--yes]
// removes that month slice from the six month tables in one transaction. It shows the rows
// per table and asks on the terminal first; without a terminal it refuses unless --yes is
// given. The rows removed per table go to out. Exit 0 when removed (or nothing to remove),
// 1 when the removal failed (nothing removed, the cause on err), 2 when refused, declined
// or the options were wrong.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

// Where a confirmation is asked: the answer's stream, and whether a person is there.
struct Terminal {
    std::istream* in = nullptr;
    bool interactive = false;
    // The standard input, interactive when it is a terminal.
    static Terminal standard();
};
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err, const Terminal& terminal);

} // namespace qorvel::claimintake
