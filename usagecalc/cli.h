// The calculator without its window: one calculation on ./qorvel.sqlite3.
#pragma once

#include <iosfwd>

namespace qorvel::usagecalc {

// usagecalc --month YYYYMM [--pattern 1|2] [--gai-prefix T | --gai-contains T | --gai-code C]
//           [--nyu-prefix T | --nyu-contains T | --nyu-code C] [--format table|csv|json] [--show-sql]
// usagecalc --trend --month YYYYMM [--pattern 1|2] [conditions as above] [--format table|csv|json]
// usagecalc --candidates --month YYYYMM [--pattern 1|2] [conditions as above] [--limit N]
//           [--format table|csv|json]
// Exit 0 shown; 1 an empty condition text (the message on the error stream); 2 wrong
// options or a database error (the engine's message on the error stream).
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace qorvel::usagecalc
