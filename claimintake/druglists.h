// The two drug-list steps of an import run: the Y file into yak and the ministry's
// workbook into kyak. Both run on the caller's transaction and neither commits nor rolls
// back; a failure throws (text::InputError, db::Error, ConvertError) with its cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shared/core/db.h"
#include "shared/core/progress.h"

namespace qorvel::claimintake {

// True when the path holds a character that a path may not contain: U+0000 to U+001F,
// the double quote, '<', '>' or '|'. Such a path stops the whole run.
bool pathHasInvalidCharacters(std::string_view path);

// The file-name part of a path: the text after its last '\\', '/' or ':'.
std::string_view fileNamePart(std::string_view path);

// The edition date of a ministry workbook: characters 3 to 10 (counted from 1) of its
// file name, or what there is of them.
std::string editionDate(std::string_view path);

// The fixed insert texts of the two steps (one prepared statement per step).
inline constexpr const char* kYakInsertSql = "insert into yak\n"
                                             "values\n"
                                             "(:ymd,:yjcode, :name, :yakcode)";
inline constexpr const char* kKyakInsertSql =
    "insert into kyak\n"
    "values\n"
    "(:ymd, :code, :seibunmei, :hinmei, :flg, :bikou1, :bikou2, :bikou3,:bikou4)";

// Y file: deletes the rows of importDate ("yyyymmdd", the local date when the step
// starts), then inserts one yak row per line from fields 2, 4 and 31 (comma rule).
// Returns the rows inserted. A file without a line whose YJ code (field 2) holds a code
// fails (text::InputError), so that the caller's rollback keeps the list of the day.
std::int64_t Ins_Y(
    db::Connection& connection, const std::string& path, const std::string& importDate, ProgressSink* progress);

// Converts a workbook into a CSV file (excelFile, outFile, format); ConvertExcelFile by default.
using WorkbookConverter = std::function<void(const std::string&, const std::string&, int)>;

// The program's folder: the folder of the running executable.
std::filesystem::path programFolder();

// The temporary CSV of one ministry list step: a file of its own, "qorvelexport-XXXXXX.csv"
// with a fresh random part, created exclusively (never through a link, never an existing
// file) and readable by the user alone. It lies in preferredFolder when that is a folder of
// the user's own that no one else may write to; otherwise in a private folder (mode 0700)
// made for the step. So no other user can plant or read anything there, and two runs at
// once never meet each other's file. The file, and the private folder with all in it, are
// removed when the object ends, however the step ended.
class TemporaryCsv {
public:
    explicit TemporaryCsv(const std::filesystem::path& preferredFolder);
    ~TemporaryCsv();
    TemporaryCsv(const TemporaryCsv&) = delete;
    TemporaryCsv& operator=(const TemporaryCsv&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path privateFolder_; // empty when the preferred folder is used
    std::filesystem::path path_;
};

// Whether a folder is one only the user can write to: a folder itself (not a link), owned
// by the user, writable by the user and by neither group nor others.
bool onlyUserCanWrite(const std::filesystem::path& folder);

// Ministry workbook: deletes the kyak rows of the edition date, converts the workbook into
// a temporary CSV of the step's own (TemporaryCsv, preferably in csvFolder), inserts one
// row per line after the four heading lines, and removes the temporary CSV before
// returning, whether it succeeded or failed. Returns the rows inserted. A workbook without
// a data line whose code (field 0) holds a code fails, as an empty Y file does.
std::int64_t Ins_ETC(db::Connection& connection, const std::string& path, ProgressSink* progress,
    const WorkbookConverter& convert = {}, const std::filesystem::path& csvFolder = programFolder());

} // namespace qorvel::claimintake
