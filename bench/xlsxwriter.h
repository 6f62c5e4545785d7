// Writes small and large .xlsx workbooks for tests, benchmarks and the sample month:
// one sheet, every non-empty cell a shared string.
#pragma once

#include <string>
#include <vector>

namespace qorvel::fixtures {

using SheetRows = std::vector<std::vector<std::string>>;

// Writes a workbook whose only (and active) sheet holds rows; an empty text leaves its
// cell out. Throws std::runtime_error when the file cannot be written.
void writeWorkbook(const std::string& path, const SheetRows& rows);

} // namespace qorvel::fixtures
