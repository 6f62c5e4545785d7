// The summary of an import run that the window shows after it: the month and pattern,
// how the run ended, each file step with its file, rows and seconds (or why it did not
// run, or its cause), and the derivation's usage rows.
#pragma once

#include <string>

#include "claimintake/importrun.h"

namespace qorvel::claimintake {

// The summary's lines, ended by LF. A refused run has no summary: empty.
std::string runSummaryText(const RunReport& report);

} // namespace qorvel::claimintake
