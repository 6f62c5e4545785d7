// The styles part, read (styles.h).
#include "shared/xlsx/styles.h"

#include <optional>

#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

void Styles::start(std::string_view name, const XML_Char** atts)
{
    if (name == "numFmt") {
        const char* id = attr(atts, "numFmtId");
        const char* code = attr(atts, "formatCode");
        if (id && code)
            if (auto v = parseUnsigned(id))
                customFormats[*v] = code;
    } else if (name == "cellXfs") {
        // xf elements also stand in cellStyleXfs, which cells do not index; the flag keeps those
        // out.
        inCellXfs_ = true;
    } else if (name == "xf" && inCellXfs_) {
        const char* id = attr(atts, "numFmtId");
        // A missing or unreadable numFmtId counts as 0. An entry is pushed either way, since a
        // cell finds its style by position and a skipped xf would shift the ones after it.
        auto v = id ? parseUnsigned(id) : std::optional<std::uint64_t>(0);
        xfFormat.push_back(v.value_or(0));
    }
}

void Styles::end(std::string_view name)
{
    if (name == "cellXfs")
        inCellXfs_ = false;
}

std::vector<std::shared_ptr<const NumberFormat>> Styles::formats() const
{
    std::unordered_map<std::uint64_t, std::shared_ptr<const NumberFormat>> byId;
    std::vector<std::shared_ptr<const NumberFormat>> result;
    result.reserve(xfFormat.size());
    for (auto id : xfFormat) {
        // A new id gets an empty pointer here, so its format is built once: ids 0, 14, 0 give
        // three entries but two formats, the first and last entry sharing one.
        auto& format = byId[id];
        if (!format) {
            auto custom = customFormats.find(id);
            format = std::make_shared<const NumberFormat>(
                custom != customFormats.end() ? NumberFormat::custom(custom->second) : NumberFormat::builtin(id));
        }
        result.push_back(format);
    }
    return result;
}

} // namespace qorvel::claimintake::detail
