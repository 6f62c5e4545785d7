// Writes small and large .xlsx workbooks for tests, benchmarks and the sample month (one
// sheet, every non-empty cell a shared string), and workbooks built to exhaust a converter.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qorvel::fixtures {

using SheetRows = std::vector<std::vector<std::string>>;

// Writes a workbook whose only (and active) sheet holds rows; an empty text leaves its
// cell out. Throws std::runtime_error when the file cannot be written.
void writeWorkbook(const std::string& path, const SheetRows& rows);

// Writes a workbook shaped like the ministry's published list from a copy of it as CSV
// (UTF-8, with or without a byte-order mark, one header line): three heading lines, then
// every line of the CSV. Returns the number of the CSV's lines. Throws std::runtime_error
// (or text::InputError) when the CSV cannot be read or the workbook written.
std::size_t writeMinistryWorkbook(const std::string& path, const std::string& listCsv);

// Writes a zip archive of the given parts (name, content), compressed, in that order; for
// workbooks built part by part. Throws std::runtime_error when it cannot be written.
void writeZipParts(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts);

// A part given as pieces, each a text written a number of times over, so that a part of
// hundreds of megabytes is zipped without ever being held whole.
struct Piece {
    std::string text;
    std::uint64_t times = 1;
};
using PiecedPart = std::vector<Piece>;

// writeZipParts for parts given as pieces.
void writeZipPieces(const std::string& path, const std::vector<std::pair<std::string, PiecedPart>>& parts);

// Workbooks built to exhaust a converter: small files whose parts ask for much.
enum class HostileWorkbook {
    HugeSharedString,  // one shared string of `size` bytes, shown in the 40 cells A1:A40
    ManySharedStrings, // `size` empty shared strings, the first shown in cell A1
    WideRows,          // `size` rows, each with a number in column A and one in column XFD
    LongAttribute,     // the worksheet's root element carries an attribute of `size` bytes
    LongNumberFormat,  // a date format code of `size` bytes, used by the 40 cells A1:A40
};

// Writes one of them. Throws std::runtime_error when the file cannot be written.
void writeHostileWorkbook(const std::string& path, HostileWorkbook kind, std::uint64_t size);

} // namespace qorvel::fixtures
