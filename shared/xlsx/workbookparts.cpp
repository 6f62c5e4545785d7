// Workbook, relationships (workbookparts.h): the sheets in tab order with the active one,
// the relationships' targets, and the parts they lead to.
#include "shared/xlsx/workbookparts.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/core/causes.h"
#include "shared/xlsx/partvalues.h"
#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake::detail {

namespace {

using causes::Cause;

// The two vectors grow together, so one index reaches a sheet's relationship id and its name;
// activeTab is that index, counted from 0.
struct WorkbookInfo : XmlHandler {
    std::vector<std::string> sheetIds; // r:id of each sheet, in tab order
    std::vector<std::string> sheetNames;
    std::uint64_t activeTab = 0;
    bool date1904 = false;

    void start(std::string_view name, const XML_Char** atts) override
    {
        if (name == "sheet") {
            const char* id = relIdAttr(atts);
            const char* sheetName = attr(atts, "name");
            // A missing attribute is kept as empty text: skipping the sheet would move the later
            // tabs away from the numbers that activeTab uses.
            sheetIds.emplace_back(id ? id : "");
            sheetNames.emplace_back(sheetName ? sheetName : "");
        } else if (name == "workbookView" && !sawView_) {
            // The first view alone decides, even when it has no activeTab; the tab then stays 0.
            sawView_ = true;
            if (const char* a = attr(atts, "activeTab")) {
                auto v = parseUnsigned(a);
                if (!v)
                    fail(causes::text(Cause::ActiveTabNotANumber, {std::string(a).substr(0, 20)}));
                activeTab = *v;
            }
        } else if (name == "workbookPr") {
            if (const char* a = attr(atts, "date1904"))
                date1904 = std::string_view(a) == "1" || std::string_view(a) == "true";
        }
    }
    void end(std::string_view) override { }

private:
    bool sawView_ = false;
};

struct Relationship {
    std::string type;
    std::string target;
    bool external = false;
};

struct Relationships : XmlHandler {
    std::unordered_map<std::string, Relationship> byId;

    void start(std::string_view name, const XML_Char** atts) override
    {
        if (name != "Relationship")
            return;
        const char* id = attr(atts, "Id");
        const char* type = attr(atts, "Type");
        const char* target = attr(atts, "Target");
        const char* mode = attr(atts, "TargetMode");
        // An entry that lacks its id or target is left out, and a repeated id keeps the last one
        // read.
        if (id && target)
            byId[id] = {type ? type : "", target, mode && std::string_view(mode) == "External"};
    }
    void end(std::string_view) override { }

    // Matches the end of the type, since the namespace before it differs between the transitional
    // and strict forms of the format. The pointer leads into byId, so it holds only while the map
    // stands unchanged.
    const Relationship* ofType(std::string_view suffix) const
    {
        for (const auto& [id, rel] : byId)
            if (std::string_view(rel.type).ends_with(suffix) && !rel.external)
                return &rel;
        return nullptr;
    }
};

// A relationship target is relative to the folder of the workbook part (xl/), or absolute
// within the package when it starts with '/'.
std::string resolveTarget(std::string_view target)
{
    // Works segment by segment: "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
    // "../a/b.xml" drops the xl and gives "a/b.xml", and "/xl/styles.xml" gives "xl/styles.xml",
    // without a leading slash like the part names used below.
    std::vector<std::string_view> segments;
    std::string_view rest = target;
    if (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    else
        segments.push_back("xl");
    while (!rest.empty()) {
        auto pos = rest.find('/');
        std::string_view seg = rest.substr(0, pos);
        rest = pos == std::string_view::npos ? std::string_view() : rest.substr(pos + 1);
        if (seg.empty() || seg == ".")
            continue;
        if (seg == "..") {
            // A ".." at the root has nothing to drop and is passed over, so the path cannot climb
            // above the package.
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(seg);
    }
    std::string path;
    for (auto seg : segments) {
        if (!path.empty())
            path += '/';
        path += seg;
    }
    return path;
}

} // namespace

// Finds the active sheet's part and its companions through workbook.xml and its
// relationships.
Parts locateParts(const Zip& zip, const detail::ConvertLimits& limits)
{
    const std::string workbookPart = "xl/workbook.xml";
    if (!zip.has(workbookPart))
        fail(causes::text(Cause::NoWorkbookPart, {workbookPart}));
    WorkbookInfo workbook;
    zip.parse(workbookPart, limits.otherPartBytes, workbook);
    if (workbook.sheetIds.empty())
        fail(causes::text(Cause::NoSheet));
    // With 2 sheets the tabs are 0 and 1, so 2 is refused here; the indexing of both vectors below
    // relies on this check.
    if (workbook.activeTab >= workbook.sheetIds.size())
        fail(causes::text(
            Cause::NoSuchSheetNumber, {std::to_string(workbook.activeTab), std::to_string(workbook.sheetIds.size())}));

    Relationships rels;
    zip.parse("xl/_rels/workbook.xml.rels", limits.otherPartBytes, rels);
    const std::string& id = workbook.sheetIds[workbook.activeTab];
    const std::string& sheetName = workbook.sheetNames[workbook.activeTab];
    auto rel = rels.byId.find(id);
    // An empty id is a sheet that came without a relationship id. The test for end() must stand
    // before the look at external.
    if (id.empty() || rel == rels.byId.end() || rel->second.external)
        fail(causes::text(Cause::SheetWithoutPart, {sheetName}));
    // A chart sheet can be the active tab too, but its relationship type ends otherwise.
    if (!rel->second.type.ends_with("/worksheet"))
        fail(causes::text(Cause::NotAWorksheet, {sheetName}));

    Parts parts;
    parts.sheet = resolveTarget(rel->second.target);
    parts.date1904 = workbook.date1904;
    // The relationship decides when there is one; otherwise the usual name is tried, and empty
    // text tells the caller that there is no such part. Only the fallback is looked up in the
    // archive here.
    auto companion = [&](std::string_view typeSuffix, const char* fallback) {
        if (const Relationship* r = rels.ofType(typeSuffix))
            return resolveTarget(r->target);
        return zip.has(fallback) ? std::string(fallback) : std::string();
    };
    parts.sharedStrings = companion("/sharedStrings", "xl/sharedStrings.xml");
    parts.styles = companion("/styles", "xl/styles.xml");
    return parts;
}

} // namespace qorvel::claimintake::detail
