// The workbook converter on arbitrary bytes: a converted CSV or a ConvertError, nothing else,
// with the limits the programs use. Run with libFuzzer's memory and time limits and seeded
// with workbooks built to exhaust the converter (make-hostile-seeds.sh), it finds any
// input whose cost grows with what it asks for.
// An input that starts like a zip ("PK") is converted as a workbook file; any other input
// is cut at 0xFF bytes (which UTF-8 XML never holds) into the sheet, shared strings and
// styles parts and converted from memory, so the fuzzer reaches the XML handling without
// having to build a zip archive first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "tests/fuzz/ownfolder.h"
#include "shared/xlsx/xlsxcsv.h"

namespace {

using qorvel::claimintake::ConvertError;
namespace detail = qorvel::claimintake::detail;

void convertFile(std::string_view bytes)
{
    // What a conversion leaves is seen in a folder of this process's own.
    const std::filesystem::path& folder = ownFolder("fuzz_xlsx");
    const std::filesystem::path in = folder / "book.xlsx";
    const std::filesystem::path out = folder / "book.csv";
    writeBytes(in, bytes);
    try {
        detail::ConvertExcelFile(
            in.string(), out.string(), qorvel::claimintake::kCsvUtf8Format, detail::ConvertLimits{});
        if (!std::filesystem::exists(out))
            std::abort();
    } catch (const ConvertError&) {
    }
    // Nothing is left beside the CSV: the file it is written into first is renamed or removed.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path() != in && entry.path() != out)
            std::abort();
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

void convertParts(std::string_view bytes)
{
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        auto cut = i < 2 ? bytes.find('\xff') : std::string_view::npos;
        parts[i] = bytes.substr(0, cut);
        bytes = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1);
    }
    try {
        std::string csv = detail::convertParts(parts[0], parts[1], parts[2], false, detail::ConvertLimits{});
        if (csv.rfind("\xEF\xBB\xBF", 0) != 0)
            std::abort();
    } catch (const ConvertError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.substr(0, 2) == "PK")
        convertFile(bytes);
    else
        convertParts(bytes);
    return 0;
}
