// Writes small and large .xlsx workbooks for tests, benchmarks and the sample month:
// one sheet, every non-empty cell a shared string.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qorvel::fixtures {

using SheetRows = std::vector<std::vector<std::string>>;

// Writes a workbook whose only (and active) sheet holds rows; an empty text leaves its
// cell out. Throws std::runtime_error when the file cannot be written.
void writeWorkbook(const std::string& path, const SheetRows& rows);

// Writes a zip archive of the given parts (name, content), compressed, in that order; for
// workbooks built part by part. Throws std::runtime_error when it cannot be written.
void writeZipParts(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts);

} // namespace qorvel::fixtures
