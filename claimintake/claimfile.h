// Reading one E or F claims file into its table.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db.h"
#include "progress.h"
#include "text.h"

namespace qorvel::claimintake {

// The four claims-file steps of an import run.
enum class ClaimStep { EN, FN, EG, FG };

struct ClaimStepInfo {
    const char* name;      // "EN"
    const char* table;     // "En"
    const char* insertSql; // the fixed insert, parameters named after the columns
    int fieldCount;        // fields a line must have: 25 for E, 19 for F
};

const ClaimStepInfo& claimStepInfo(ClaimStep step);

// The refusal of a line with fewer fields than needed, naming the file and the line.
text::InputError shortLine(const std::string& file, std::size_t lineNumber, std::size_t fields, std::size_t needed);
// An engine error of a line's insert, naming the file and the line.
db::Error atLine(const db::Error& error, const std::string& file, std::size_t lineNumber);

// Reads a text file whole (text::TextFile) on a thread of its own while progress processes
// the window's input: a large file is one long read.
std::unique_ptr<text::TextFile> readTextFile(const std::string& path, ProgressSink* progress);

// Reads the file whole, decodes it, and inserts one row per line: the month, the division
// ("0" or "1"), then the line's first fieldCount tab-rule fields, each bound as text.
// Runs on the caller's transaction and neither commits nor rolls back. Throws
// text::InputError (unreadable, undecodable, a line with too few fields) or db::Error,
// with the line number in the message.
void Ins_ClaimFile(db::Connection& connection, ClaimStep step, const std::string& path, std::string_view yymm,
    int yymmkbn, ProgressSink* progress);

} // namespace qorvel::claimintake
