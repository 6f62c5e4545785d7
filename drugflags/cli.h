// The master editor without its window: list the rows the window would list, or save one
// row by the window's save rule, on ./qorvel.sqlite3.
#pragma once

#include <iosfwd>

namespace qorvel::drugflags {

// drugflags --search TEXT [--format table|csv|json]
// drugflags --set YJCODE KEISU FLAGTEXT
// Exit 0 listed or saved; 1 not saved (the cause on the error stream) or a coefficient
// that is not a number; 2 wrong options, or the list could not be read.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qorvel::drugflags
