// A look at the picked files before a run deletes anything: the first lines of each claims
// file against the box it was picked into. A file whose lines have another box's shape (an
// E file in an F box, an F file in an E box, a comma-separated list such as a Y file, a
// workbook), or an E file none of whose first dates performed lies in the month of the
// run, is named in a sentence, so that the user can stop before a good month is replaced.
// Plain C++: no widget header.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "claimintake/importrun.h"

namespace qorvel::claimintake {

// How many lines of a file are looked at, at most.
inline constexpr std::size_t kPickCheckLines = 1000;

// The sentences about the files of the switched-on claims boxes that do not look like
// what their box takes, in the run's order; none when all do (or cannot be read: the step
// itself will say why). yymm is the month of the run ("yyyymm").
std::vector<std::string> pickedFileFindings(
    const std::array<FileInput, kFileStepCount>& inputs, const std::string& yymm);

// The question a window asks with the findings: the sentences, then whether to import the
// month all the same.
std::string pickedFileQuestion(const std::vector<std::string>& findings, const std::string& yymm);

} // namespace qorvel::claimintake
