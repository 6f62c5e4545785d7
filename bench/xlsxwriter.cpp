// A minimal workbook: the seven parts a spreadsheet program needs to open one sheet of
// shared strings, zipped with libzip.
#include "xlsxwriter.h"

#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <zip.h>

namespace qorvel::fixtures {

namespace {

// Column letters count in base 26 without a zero, hence the - 1 at each digit: 26 gives Z, and 27
// gives A, then another A in front, AA. For 0 the loop does not run and the name is empty.
std::string columnName(std::size_t col) // 1-based
{
    std::string name;
    for (; col > 0; col = (col - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
    return name;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// XML text of a cell: markup escaped, CR kept as a character reference, other control
// characters (which XML cannot carry) and literal "_xHHHH_" sequences as _xHHHH_ escapes.
void appendCellText(std::string& out, const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Where char is signed, bytes of 0x80 and above would compare as less than 0x20; as
        // unsigned they pass through, which keeps UTF-8 text whole.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // An XML parser turns a literal CR into LF; the reference survives.
        case '\r': out += "&#13;"; break;
        case '\t': case '\n': out += c; break;
        case '_':
            // Only the underscore is replaced, so the literal text _x0041_ becomes _x005F_x0041_
            // and is read back as it was, not as A. The loop goes on with the next character, so a
            // closing underscore that opens another such sequence is tested in its turn.
            if (i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' && isHex(text[i + 2])
                && isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]))
                out += "_x005F_";
            else
                out += c;
            break;
        default:
            if (u < 0x20) {
                // Two computed digits are enough below 0x20: 0x0B becomes _x000B_.
                out += "_x00";
                out += hex[u >> 4];
                out += hex[u & 15];
                out += '_';
            } else {
                out += c;
            }
        }
    }
}

// The parts under xl/ other than the .rels one have an Override, whose name must be the one
// writeWorkbook gives the part; the two .rels parts are covered by the Default for their
// extension.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(</Types>)";

constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The sheet's r:id refers to the entry with Id rId1 in kWorkbookRels, so the two must change
// together.
constexpr const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView activeTab="0"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

constexpr const char* kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// The cells name no style and so take entry 0 of cellXfs. Two fills are listed because spreadsheet
// programs reserve the first two places for none and gray125. Each count must agree with its list.
constexpr const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

} // namespace

void writeZipParts(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    int err = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("cannot write " + path + ": " + msg);
    }
    for (const auto& [name, content] : parts) {
        // The buffers live in parts until zip_close has written them.
        zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
        // zip_file_add takes over the source when it succeeds; only after a failure is it still
        // ours to free.
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src)
                zip_source_free(src);
            // The message belongs to the archive, so it is copied before zip_discard frees that.
            std::string msg = zip_strerror(zip);
            zip_discard(zip);
            throw std::runtime_error("cannot write " + path + ": " + msg);
        }
    }
    // libzip writes the file here, so a full disk shows up at this call and not at the adds. A
    // failed zip_close leaves the handle open, and zip_discard has to release it.
    if (zip_close(zip) != 0) {
        std::string msg = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("cannot write " + path + ": " + msg);
    }
}

void writeWorkbook(const std::string& path, const SheetRows& rows)
{
    // index numbers the distinct texts and order lists them by number. order can point into index
    // because an unordered_map never moves its elements, even when it grows.
    std::unordered_map<std::string, std::size_t> index;
    std::deque<const std::string*> order;
    std::size_t count = 0;

    std::string sheet;
    sheet.reserve(rows.size() * 256);
    sheet += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
             "\n"
             R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string rowNumber = std::to_string(r + 1);
        bool open = false;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& text = rows[r][c];
            // Empty cells are left out, and so is a row with nothing else in it. Positions hold
            // because each cell carries its own reference: {"a", "", "b"} as the third row gives
            // A3 and C3.
            if (text.empty())
                continue;
            if (!open) {
                sheet += "<row r=\"" + rowNumber + "\">";
                open = true;
            }
            // index.size() is taken before the insertion, so the first text gets 0. Cells a, b, a
            // get 0, 1, 0, with count 3 and two unique strings. These numbers are places in the
            // shared string list, which must therefore be written in the sequence of order.
            auto [it, added] = index.try_emplace(text, index.size());
            if (added)
                order.push_back(&it->first);
            ++count;
            sheet += "<c r=\"";
            sheet += columnName(c + 1);
            sheet += rowNumber;
            sheet += "\" t=\"s\"><v>";
            sheet += std::to_string(it->second);
            sheet += "</v></c>";
        }
        if (open)
            sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    std::string strings;
    strings += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               "\n"
               R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count=")"
               + std::to_string(count) + "\" uniqueCount=\"" + std::to_string(order.size()) + "\">";
    for (const std::string* text : order) {
        // Without xml:space a reader may strip white space at the ends of a text. front() and
        // back() are valid because empty texts never enter index.
        bool edges = text->front() == ' ' || text->back() == ' ' || text->front() == '\t' || text->back() == '\t'
                     || text->front() == '\n' || text->back() == '\n';
        strings += edges ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        appendCellText(strings, *text);
        strings += "</t></si>";
    }
    strings += "</sst>";

    // The list holds copies of sheet and strings that live until writeZipParts returns, as its
    // buffers need. The names must match the relationship targets and the content types above.
    writeZipParts(path, {
                            {"[Content_Types].xml", kContentTypes},
                            {"_rels/.rels", kRootRels},
                            {"xl/workbook.xml", kWorkbook},
                            {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                            {"xl/worksheets/sheet1.xml", sheet},
                            {"xl/sharedStrings.xml", strings},
                            {"xl/styles.xml", kStyles},
                        });
}

} // namespace qorvel::fixtures
