// The calculator without its window: one calculation on ./qorvel.sqlite3.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace qorvel::usagecalc {

// usagecalc --month YYYYMM [--pattern 1|2] [--gai-prefix T | --gai-contains T | --gai-code C]
//           [--nyu-prefix T | --nyu-contains T | --nyu-code C] [--format table|csv|json] [--show-sql]
// usagecalc --trend --month YYYYMM [--pattern 1|2] [conditions as above] [--format table|csv|json]
// usagecalc --candidates --month YYYYMM [--pattern 1|2] [conditions as above] [--limit N]
//           [--format table|csv|json]
// usagecalc --report FILE.pdf --month YYYYMM [--pattern 1|2] [conditions as above]
// Exit 0 shown (or the report written); 1 an empty condition text (the message on the
// error stream); 2 wrong options or a database error (the engine's message on the error
// stream). A report that cannot be written: the message, the cause on the next line, exit 1.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err);

struct ReportPage;
// Writes a report's page as a PDF file: empty when written, the cause otherwise.
using ReportWriter = std::function<std::string(const ReportPage& page, const std::string& path)>;
// With the writer of the report; without one (a build without the windows) --report is
// refused as a wrong option.
int runHeadless(int argc, char** argv, std::ostream& out, std::ostream& err, const ReportWriter& writeReport);

} // namespace qorvel::usagecalc
