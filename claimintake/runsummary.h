// The summary of an import run that the window shows after it: the month and pattern,
// how the run ended, each file step with its file, rows and seconds (or why it did not
// run, or its cause), and the derivation's usage rows.
#pragma once

#include <string>

#include "claimintake/importrun.h"

namespace qorvel::claimintake {

// The derivation's caption in the summary, as its status text names it.
inline constexpr const char* kDerivationCaption = "入院、外来データ集計";

// The summary's lines, ended by LF. A refused run has no summary: empty.
std::string runSummaryText(const RunReport& report);

// A part's line of the summary, without its cause and line end; the command line writes
// it as each part ends: "Eファイル(入院)　en.txt　5,000行　1.23秒",
// "入院、外来データ集計　入院 4,000行、外来 3,000行　0.50秒".
std::string stepLine(FileStep step, const PartReport& part);
std::string derivationLine(const PartReport& part, const UsageRows& usage);

} // namespace qorvel::claimintake
