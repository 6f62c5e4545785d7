#include "claimintake/pickcheck.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "shared/core/fields.h"
#include "shared/core/months.h"
#include "shared/core/textfile.h"

namespace qorvel::claimintake {

namespace {

// The shape of a claims file's lines.
enum class Shape { Unknown, EFile, FFile, CommaList, Workbook };

// E and F files: fields a line has at least; the date performed is the E line's 18th.
constexpr std::size_t kEFields = 25, kFFields = 19, kDatePerformed = 17;

bool isDate(std::string_view text)
{
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Look {
    Shape shape = Shape::Unknown;
    std::size_t fields = 0;            // of the lines of that shape, the most common count
    std::map<std::string, int> months; // an E file's dates performed, per "yyyymm"
};

// The key counted most often.
template <typename Key>
Key mostCommon(const std::map<Key, int>& counts)
{
    return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
    })->first;
}

Shape shapeOf(const std::vector<std::string_view>& fields, std::string_view line)
{
    if (fields.size() >= kEFields && isDate(fields[kDatePerformed]))
        return Shape::EFile;
    if (fields.size() >= kFFields)
        return Shape::FFile;
    if (fields.size() == 1 && std::count(line.begin(), line.end(), ',') >= 2)
        return Shape::CommaList;
    return Shape::Unknown;
}

// Whether a file begins as a workbook (a zip archive) does.
bool isWorkbook(const std::string& path)
{
    text::InputFile file(path); // a regular file, opened without waiting, or refused
    char head[4] = {};
    return file.size() >= sizeof head && file.readAt(head, 0, sizeof head) == sizeof head
           && std::string_view(head, sizeof head) == std::string_view("PK\x03\x04", 4);
}

// The first lines of a file: the shape most of them have. Nothing when it cannot be read
// (nor what is not a regular file, which is never opened: the step says why).
std::optional<Look> lookAt(const std::string& path)
{
    try {
        if (isWorkbook(path))
            return Look{Shape::Workbook, 0, {}};
        text::TextFile file(path);
        text::FieldSplitter splitter;
        std::string buffer;
        std::string_view line;
        std::map<Shape, int> shapes;
        std::map<std::size_t, int> counts[5];
        Look look;
        for (std::size_t n = 0; n < kPickCheckLines && file.nextLine(line, buffer); ++n) {
            if (line.empty())
                continue;
            const auto& fields = splitter.split(line, text::kTab);
            const Shape shape = shapeOf(fields, line);
            ++shapes[shape];
            ++counts[static_cast<int>(shape)][fields.size()];
            if (shape == Shape::EFile)
                ++look.months[std::string(fields[kDatePerformed].substr(0, 6))];
        }
        if (shapes.empty())
            return std::nullopt;
        look.shape = mostCommon(shapes);
        look.fields = mostCommon(counts[static_cast<int>(look.shape)]);
        return look;
    } catch (const std::exception&) {
        return std::nullopt; // the step reads it and says what is wrong
    }
}

// "Eファイル(入院)" for the box of a step.
std::string boxName(FileStep step)
{
    std::string name = fileStepInfo(step).statusText;
    const std::string wideSpace = "\u3000";
    while (name.size() >= wideSpace.size()
           && name.compare(name.size() - wideSpace.size(), wideSpace.size(), wideSpace) == 0)
        name.erase(name.size() - wideSpace.size());
    return name;
}

} // namespace

std::vector<std::string> pickedFileFindings(
    const std::array<FileInput, kFileStepCount>& inputs, const std::string& yymm)
{
    std::vector<std::string> findings;
    for (FileStep step : {FileStep::EN, FileStep::FN, FileStep::EG, FileStep::FG}) {
        const FileInput& input = inputs[static_cast<int>(step)];
        if (!input.on || input.path.empty())
            continue;
        const std::optional<Look> look = lookAt(input.path);
        if (!look)
            continue;
        const bool wantsE = step == FileStep::EN || step == FileStep::EG;
        const std::string named =
            boxName(step) + "に選んだ " + std::filesystem::path(input.path).filename().string() + " ";
        switch (look->shape) {
        case Shape::EFile:
            if (!wantsE)
                findings.push_back(named + "はEファイルの形です（" + std::to_string(look->fields) + "項目）。");
            else if (!look->months.empty() && !look->months.contains(yymm)) {
                findings.push_back(named + "の日付は" + monthCaption(mostCommon(look->months)) + "です。");
            }
            break;
        case Shape::FFile:
            if (wantsE)
                findings.push_back(named + "はFファイルの形です（" + std::to_string(look->fields) + "項目）。");
            break;
        case Shape::CommaList: findings.push_back(named + "はカンマ区切りの一覧（Yファイルなど）の形です。"); break;
        case Shape::Workbook: findings.push_back(named + "はExcelブックです。"); break;
        case Shape::Unknown: break;
        }
    }
    return findings;
}

std::string pickedFileQuestion(const std::vector<std::string>& findings, const std::string& yymm)
{
    std::string question;
    for (const std::string& finding : findings)
        question += finding + "\n";
    return question + "\n" + monthCaption(yymm) + "として取り込みますか？";
}

} // namespace qorvel::claimintake
