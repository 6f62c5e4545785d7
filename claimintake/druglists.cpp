#include "druglists.h"

#include <cstdlib>
#include <string.h>
#include <system_error>
#include <unistd.h>

#include "causes.h"
#include "claimfile.h"
#include "fields.h"
#include "text.h"
#include "xlsxcsv.h"

namespace qorvel::claimintake {

namespace {

const char* const kDeleteYak = "delete from yak where ymd = :ymd";
// A Y file line needs fields 0 to 31.
constexpr std::size_t kYFieldCount = 32;

const char* const kDeleteKyak = "delete from kyak where ymd = :ymd";
// The CSV of a ministry workbook starts with four heading lines; a data line needs
// fields 0 to 6, field 7 is optional.
constexpr std::size_t kEtcHeadingLines = 4;
constexpr std::size_t kEtcFieldCount = 7;

const char* const kTemporaryCsvName = "qorvelexport.csv";

// Runs a bound insert; an engine error names the file and line it came from.
void insertRow(db::Statement& insert, const std::string& file, std::size_t lineNumber)
{
    try {
        insert.step();
    } catch (const db::Error& e) {
        throw atLine(e, file, lineNumber);
    }
    insert.reset();
}

void deleteDate(db::Connection& connection, const char* sql, const std::string& ymd)
{
    db::Statement del(connection, sql);
    del.bindText(":ymd", ymd);
    del.run();
}

// The temporary CSV belongs to one step: a stale copy is removed before the conversion,
// and whatever the conversion left is removed when the step ends, however it ends.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFile()
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // A missing file is no error; one that cannot be removed is, since the step would
    // otherwise risk reading an old list as the new one.
    void removeStale() const
    {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec)
            throw text::InputError(
                causes::text(causes::Cause::CannotRemoveTemporary, {path_.string(), causes::systemReason(ec.value())}));
    }

private:
    std::filesystem::path path_;
};

// A folder of the user's own, for when the program's folder is read-only (an installed
// program usually is). The shared temporary folder itself will not do: another user could
// read the list there or plant a file or link under the fixed name before the step writes
// it. $XDG_RUNTIME_DIR is private to the user by definition; otherwise mkdtemp makes a
// folder with mode 0700, once per process, removed at exit when it is empty again.
class PrivateFolder {
public:
    PrivateFolder()
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && access(runtime, W_OK) == 0) {
            path_ = runtime;
            return;
        }
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec)
            base = "/tmp";
        std::string pattern = (base / "qorvel-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw text::InputError(causes::text(causes::Cause::CannotMakeFolder, {pattern, causes::systemReason(errno)}));
        path_ = pattern;
        owned_ = true;
    }
    ~PrivateFolder()
    {
        std::error_code ec;
        if (owned_)
            std::filesystem::remove(path_, ec); // only when empty
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool owned_ = false;
};

std::filesystem::path programFolder()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

} // namespace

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

void Ins_Y(db::Connection& connection, const std::string& path, const std::string& importDate,
           ProgressSink* progress)
{
    deleteDate(connection, kDeleteYak, importDate);

    const auto whole = readTextFile(path, progress);
    text::TextFile& file = *whole;

    db::Statement insert(connection, kYakInsertSql);
    const int ymd = insert.index(":ymd");
    const int yjcode = insert.index(":yjcode");
    const int name = insert.index(":name");
    const int yakcode = insert.index(":yakcode");

    text::FieldSplitter splitter;
    ThrottledProgress report(progress);
    const std::size_t n = file.lineCount();
    text::DecodedLines lines(file);
    std::string_view line; // the bound values point into it until the next line
    for (std::size_t i = 0; i < n; ++i) {
        report.line(static_cast<std::int64_t>(n), static_cast<std::int64_t>(i + 1));
        lines.next(line);
        const auto& fields = splitter.split(line, text::kComma);
        if (fields.size() < kYFieldCount)
            throw shortLine(path, i + 1, fields.size(), kYFieldCount);
        insert.bindTextRef(ymd, importDate);
        insert.bindTextRef(yjcode, fields[2]);
        insert.bindTextRef(name, fields[4]);
        insert.bindTextRef(yakcode, fields[31]);
        insertRow(insert, path, i + 1);
    }
}

std::filesystem::path temporaryCsvPath()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path program = programFolder();
        if (!program.empty() && access(program.c_str(), W_OK) == 0)
            return program;
        static const PrivateFolder fallback;
        return fallback.path();
    }();
    return folder / kTemporaryCsvName;
}

void Ins_ETC(db::Connection& connection, const std::string& path, ProgressSink* progress,
             const WorkbookConverter& convert, const std::filesystem::path& csvPath)
{
    const std::string edition = editionDate(path);
    TemporaryFile csvFile(csvPath);

    deleteDate(connection, kDeleteKyak, edition);

    csvFile.removeStale();
    try {
        // One long call: on a thread of its own while the window processes its input.
        keepResponsive(progress, [&] {
            if (convert)
                convert(path, csvPath.string(), kCsvUtf8Format);
            else
                ConvertExcelFile(path, csvPath.string(), kCsvUtf8Format);
        });
    } catch (const std::exception& e) {
        const std::string cause = e.what();
        throw ConvertError(cause.find(path) == std::string::npos ? causes::text(causes::Cause::InFile, {path, cause})
                                                                 : cause);
    }

    const auto whole = readTextFile(csvPath.string(), progress);
    text::TextFile& file = *whole;

    db::Statement insert(connection, kKyakInsertSql);
    const int ymd = insert.index(":ymd");
    // Fields 0 to 6 go to code .. bikou3 in this order, field 7 to bikou4.
    const int columns[] = {insert.index(":code"),   insert.index(":seibunmei"), insert.index(":hinmei"),
                           insert.index(":flg"),    insert.index(":bikou1"),    insert.index(":bikou2"),
                           insert.index(":bikou3")};
    const int bikou4 = insert.index(":bikou4");

    // Errors name the workbook; its CSV is gone by the time anyone reads the message.
    const std::string source = path + " (CSV)";
    text::FieldSplitter splitter;
    ThrottledProgress report(progress);
    const std::size_t n = file.lineCount();
    file.skipLines(kEtcHeadingLines); // the headings are not read
    text::DecodedLines lines(file);
    std::string_view line; // the bound values point into it until the next line
    for (std::size_t i = kEtcHeadingLines; i < n; ++i) {
        report.line(static_cast<std::int64_t>(n), static_cast<std::int64_t>(i + 1));
        lines.next(line);
        const auto& fields = splitter.split(line, text::kComma);
        if (fields.size() < kEtcFieldCount)
            throw shortLine(source, i + 1, fields.size(), kEtcFieldCount);
        insert.bindTextRef(ymd, edition);
        for (std::size_t f = 0; f < kEtcFieldCount; ++f)
            insert.bindTextRef(columns[f], fields[f]);
        insert.bindTextRef(bikou4, fields.size() > kEtcFieldCount ? fields[kEtcFieldCount] : std::string_view());
        insertRow(insert, source, i + 1);
    }
}

} // namespace qorvel::claimintake
