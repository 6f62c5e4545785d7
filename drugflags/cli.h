// The master editor without its window: list the rows the window would list, save one row
// by the window's save rule, or read and write the settings in bulk, on ./qorvel.sqlite3.
#pragma once

#include <iosfwd>

namespace qorvel::drugflags {

// drugflags --search TEXT [--format table|csv|json]
// drugflags --set YJCODE KEISU FLAGTEXT
// drugflags --import-settings FILE [--dry-run]
// drugflags --export-settings FILE
// Exit 0 listed, saved, previewed or written; 1 not saved or not written (the cause on the
// error stream: a refused file names its line), or a coefficient that is not a number;
// 2 wrong options, or the list could not be read.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qorvel::drugflags
