#include "claimintake/druglists.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "shared/core/causes.h"
#include "shared/core/fields.h"
#include "claimintake/rowloader.h"
#include "shared/core/text.h"
#include "shared/xlsx/xlsxcsv.h"

namespace qorvel::claimintake {

namespace {

const char* const kDeleteYak = "delete from yak where ymd = :ymd";
// A Y file line needs fields 0 to 31.
const RowRule kYRows{text::kComma, 32};

const char* const kDeleteKyak = "delete from kyak where ymd = :ymd";
// The CSV of a ministry workbook starts with four heading lines; a data line needs
// fields 0 to 6, field 7 is optional.
constexpr std::size_t kEtcFieldCount = 7;
const RowRule kEtcRows{text::kComma, kEtcFieldCount, 4};

// The temporary CSV's name: the prefix, six random characters, the suffix.
constexpr const char* kTemporaryCsvPattern = "qorvelexport-XXXXXX.csv";
constexpr int kTemporaryCsvSuffixLength = 4; // ".csv"

// Whether a code field holds a code: a character other than the blanks a bound text loses
// at its end.
bool holdsCode(std::string_view field)
{
    return std::any_of(field.begin(), field.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

// A list without a single drug row (no line, or none whose code field holds a code) would
// replace the list of its day with nothing, and every month would then read 0: it fails
// the step, whose rollback keeps the rows its delete took.
void requireDrugRows(std::int64_t drugRows, const std::string& file)
{
    if (drugRows == 0)
        throw text::InputError(causes::text(causes::Cause::NoDrugRows, {file}));
}

void deleteDate(db::Connection& connection, const char* sql, const std::string& ymd)
{
    db::Statement del(connection, sql);
    del.bindText(":ymd", ymd);
    del.run();
}

} // namespace

std::filesystem::path programFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

bool onlyUserCanWrite(const std::filesystem::path& folder)
{
    struct stat st { };
    return !folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

TemporaryCsv::TemporaryCsv(const std::filesystem::path& preferredFolder)
{
    std::filesystem::path folder = preferredFolder;
    if (!onlyUserCanWrite(folder)) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "qorvel-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw text::InputError(
                causes::text(causes::Cause::CannotMakeFolder, {pattern, causes::systemReason(errno)}));
        privateFolder_ = folder = pattern;
    }
    // Created exclusively: an existing name, a link among them, makes mkostemps try another.
    std::string name = (folder / kTemporaryCsvPattern).string();
    const int fd = ::mkostemps(name.data(), kTemporaryCsvSuffixLength, O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        std::error_code ec;
        if (!privateFolder_.empty())
            std::filesystem::remove(privateFolder_, ec);
        throw text::InputError(causes::text(causes::Cause::CannotCreateTemporary, {name, causes::systemReason(error)}));
    }
    ::close(fd);
    path_ = name;
}

TemporaryCsv::~TemporaryCsv()
{
    std::error_code ec;
    if (!privateFolder_.empty())
        std::filesystem::remove_all(privateFolder_, ec); // links in it are removed, not followed
    else
        std::filesystem::remove(path_, ec);
}

bool pathHasInvalidCharacters(std::string_view path)
{
    // Bytes of multi-byte UTF-8 characters are all 0x80 or above, so a byte test suffices.
    for (unsigned char c : path) {
        if (c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|')
            return true;
    }
    return false;
}

std::string_view fileNamePart(std::string_view path)
{
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string editionDate(std::string_view path)
{
    // Counted in characters, not bytes: a name may hold Japanese text.
    const std::string_view name = fileNamePart(path);
    auto startsCharacter = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    std::size_t begin = name.size(), end = name.size();
    int character = 0; // 1-based number of the character that starts at i
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!startsCharacter(name[i]))
            continue;
        ++character;
        if (character == 3)
            begin = i;
        if (character == 11) {
            end = i;
            break;
        }
    }
    return std::string(name.substr(begin, end - begin));
}

std::int64_t Ins_Y(
    db::Connection& connection, const std::string& path, const std::string& importDate, ProgressSink* progress)
{
    deleteDate(connection, kDeleteYak, importDate);

    RowLoader rows(connection, path, kYakInsertSql, kYRows, progress);
    db::Statement& insert = rows.insert();
    const int ymd = insert.index(":ymd");
    const int yjcode = insert.index(":yjcode");
    const int name = insert.index(":name");
    const int yakcode = insert.index(":yakcode");
    std::int64_t drugRows = 0;
    const std::int64_t stored = rows.load(path, [&](const Fields& fields) {
        drugRows += holdsCode(fields[2]);
        insert.bindTextRef(ymd, importDate);
        insert.bindTextRef(yjcode, fields[2]);
        insert.bindTextRef(name, fields[4]);
        insert.bindTextRef(yakcode, fields[31]);
    });
    requireDrugRows(drugRows, path);
    return stored;
}

std::int64_t Ins_ETC(db::Connection& connection, const std::string& path, ProgressSink* progress,
    const WorkbookConverter& convert, const std::filesystem::path& csvFolder)
{
    const std::string edition = editionDate(path);
    const TemporaryCsv csv(csvFolder);
    const std::string csvPath = csv.path().string();

    deleteDate(connection, kDeleteKyak, edition);

    try {
        // One long call: on a thread of its own while the window processes its input.
        keepResponsive(progress, [&] {
            if (convert)
                convert(path, csvPath, kCsvUtf8Format);
            else
                ConvertExcelFile(path, csvPath, kCsvUtf8Format);
        });
    } catch (const std::exception& e) {
        const std::string cause = causes::exceptionText(e);
        throw ConvertError(
            cause.find(path) == std::string::npos ? causes::text(causes::Cause::InFile, {path, cause}) : cause);
    }

    RowLoader rows(connection, csvPath, kKyakInsertSql, kEtcRows, progress);
    db::Statement& insert = rows.insert();
    const int ymd = insert.index(":ymd");
    // Fields 0 to 6 go to code .. bikou3 in this order, field 7 to bikou4.
    const int columns[] = {insert.index(":code"), insert.index(":seibunmei"), insert.index(":hinmei"),
        insert.index(":flg"), insert.index(":bikou1"), insert.index(":bikou2"), insert.index(":bikou3")};
    const int bikou4 = insert.index(":bikou4");
    // Errors name the workbook; its CSV is gone by the time anyone reads the message.
    std::int64_t drugRows = 0;
    const std::int64_t stored = rows.load(path + " (CSV)", [&](const Fields& fields) {
        drugRows += holdsCode(fields[0]);
        insert.bindTextRef(ymd, edition);
        for (std::size_t f = 0; f < kEtcFieldCount; ++f)
            insert.bindTextRef(columns[f], fields[f]);
        insert.bindTextRef(bikou4, fields.size() > kEtcFieldCount ? fields[kEtcFieldCount] : std::string_view());
    });
    requireDrugRows(drugRows, path);
    return stored;
}

} // namespace qorvel::claimintake
