// Ordinary workbooks through the result workbooks' writer; the workbooks built to exhaust a
// converter by hand, part by part (the seven parts a spreadsheet program needs to open one
// sheet), zipped with libzip, as no writer of workbooks would make them.
#include "tests/support/xlsxwriter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <zip.h>

#include "shared/core/fields.h"
#include "shared/core/gridtext.h"
#include "shared/xlsx/resultbook.h"
#include "tests/support/wholefile.h"

namespace qorvel::fixtures {

namespace {

// The part names declared here must match the entry names writeHostileWorkbook gives the archive,
// each with a leading slash added.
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

// The way in: a reader follows this relationship from the package root to xl/workbook.xml.
constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// The sheet's r:id is looked up in kWorkbookRels, where rId1 leads to worksheets/sheet1.xml;
// change the two together.
constexpr const char* kWorkbook =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<bookViews><workbookView activeTab="0"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

// Targets are relative to xl/, the folder of the workbook part, so styles.xml means xl/styles.xml.
constexpr const char* kWorkbookRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Holds a single cell format, index 0, so a sheet whose cells say s="1" needs a style part of its
// own, as LongNumberFormat has.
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

namespace {

// Reads a pieced part to libzip, piece by piece.
class PieceReader {
public:
    // Keeps a reference to the part, not a copy, and adds up the unpacked size beforehand: the
    // pieces {"ab", 3} and {"c", 1} make 2 * 3 + 1 = 7 bytes. read must deliver exactly as many.
    explicit PieceReader(const PiecedPart& part) : part_(part)
    {
        zip_error_init(&error_);
        for (const Piece& piece : part)
            size_ += piece.text.size() * piece.times;
    }

    // libzip drives the reader through this one function, with state being the reader itself.
    // Results are never negative except for the -1 of an unsupported command, whose cause libzip
    // then fetches with ZIP_SOURCE_ERROR.
    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<PieceReader*>(state);
        switch (command) {
        // Opening rewinds to the first byte, so the source can be read more than once.
        case ZIP_SOURCE_OPEN: self->piece_ = 0, self->time_ = 0, self->offset_ = 0; return 0;
        case ZIP_SOURCE_READ: return static_cast<zip_int64_t>(self->read(static_cast<char*>(data), length));
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = self->size_;
            // Only the fields flagged as valid count for libzip; the size is the one thing known
            // here.
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error_, data, length);
        case ZIP_SOURCE_FREE:
            // The last command a source gets: the reader deletes itself, so nothing may touch self
            // afterwards.
            zip_error_fini(&self->error_);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // The list ends at -1. Seeking is not offered, so a part is read from front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

private:
    // Fills out with up to length bytes and remembers where it stopped. With {"ab", 3} and {"c",
    // 1} and a length of 4, the first call gives "abab", the second "abc" and the third 0 bytes,
    // which tells libzip that the part has ended.
    std::size_t read(char* out, std::size_t length)
    {
        std::size_t done = 0;
        while (done < length && piece_ < part_.size()) {
            const Piece& piece = part_[piece_];
            // Moves on when a piece is used up or was to be written zero times. An empty text is
            // passed over at once; otherwise the loop would count through all its times without
            // producing a byte.
            if (time_ >= piece.times || piece.text.empty()) {
                ++piece_, time_ = 0, offset_ = 0;
                continue;
            }
            // Bounded by the room left in out and by the rest of the current copy. Both are above
            // zero here, so each pass makes progress.
            const std::size_t n = std::min(length - done, piece.text.size() - offset_);
            std::memcpy(out + done, piece.text.data() + offset_, n);
            done += n;
            offset_ += n;
            // A finished copy resets the offset at once, which keeps offset_ below the text's
            // length whenever a copy begins or resumes.
            if (offset_ == piece.text.size())
                ++time_, offset_ = 0;
        }
        return done;
    }

    const PiecedPart& part_;
    std::uint64_t size_ = 0;
    std::size_t piece_ = 0;
    // Copies of the current piece already written out in full; offset_ counts the bytes of the one
    // begun.
    std::uint64_t time_ = 0;
    std::size_t offset_ = 0;
    zip_error_t error_{};
};

} // namespace

// Adding a part only registers its source; the bytes are pulled through PieceReader and compressed
// inside zip_close. ZIP_TRUNCATE drops the contents of an archive already at path. Every failure
// after opening discards the archive, which also frees the sources it has taken over.
void writeZipPieces(const std::string& path, const std::vector<std::pair<std::string, PiecedPart>>& parts)
{
    int err = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) {
        // Without an archive there is no handle to ask for the message, so it is made from the
        // error code, and copied before zip_error_fini releases it.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        std::string msg = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw std::runtime_error("cannot write " + path + ": " + msg);
    }
    for (const auto& [name, part] : parts) {
        // The pieces live in parts until zip_close has written them.
        auto* reader = new PieceReader(part);
        // From here on the source owns the reader and deletes it through ZIP_SOURCE_FREE; only
        // when no source was made is it deleted by hand.
        zip_source_t* src = zip_source_function(zip, &PieceReader::callback, reader);
        if (!src)
            delete reader;
        // A successful add passes the source to the archive. After a failed one it still belongs
        // to this function and must be freed here, which deletes its reader too.
        if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            if (src)
                zip_source_free(src);
            // Copied first, because the text belongs to the archive that zip_discard destroys.
            std::string msg = zip_strerror(zip);
            zip_discard(zip);
            throw std::runtime_error("cannot write " + path + ": " + msg);
        }
    }
    if (zip_close(zip) != 0) {
        std::string msg = zip_strerror(zip);
        // A failed zip_close leaves the archive open, so it has to be discarded to release it.
        zip_discard(zip);
        throw std::runtime_error("cannot write " + path + ": " + msg);
    }
}

// Turns each content into a part of one piece written once. The copies in pieced outlive the call
// below, as the readers refer to them.
void writeZipParts(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts)
{
    std::vector<std::pair<std::string, PiecedPart>> pieced;
    for (const auto& [name, content] : parts)
        pieced.push_back({name, {{content, 1}}});
    writeZipPieces(path, pieced);
}

void writeWorkbook(const std::string& path, const SheetRows& rows)
{
    // One untitled table of text columns: each non-empty text a shared string in its cell.
    TextGrid table;
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.size());
        GridRow& cells = table.rows.emplace_back();
        for (const std::string& text : row)
            cells.push_back(text);
    }
    // As many columns as the longest row has: rows of 1 and 3 texts give 3. Shorter rows are not
    // padded.
    table.columns.resize(width);
    xlsx::writeBook(path, {{"Sheet1", {}, {table}}});
}

namespace {

// text written count times over, as pieces of some kilobytes.
PiecedPart repeated(const std::string& text, std::uint64_t count)
{
    // The text must not be empty, as its length is the divisor. "<si/>" has 5 bytes, so a block
    // holds 4096 / 5 = 819 copies; a text longer than 4096 bytes still gets one copy a block.
    const std::uint64_t perBlock = std::max<std::uint64_t>(1, 4096 / text.size());
    std::string block;
    for (std::uint64_t i = 0; i < perBlock; ++i)
        block += text;
    std::string rest;
    for (std::uint64_t i = 0; i < count % perBlock; ++i)
        rest += text;
    // With 819 copies a block, a count of 2000 gives 2 blocks and a rest of 362 copies. A count
    // below 819 leaves the block with zero times, and an even multiple leaves the rest empty;
    // PieceReader skips both.
    return {{block, count / perBlock}, {rest, 1}};
}

// Chains the parts in the order given, so a head, a repeated middle and a tail become one part.
PiecedPart joined(std::initializer_list<PiecedPart> parts)
{
    PiecedPart all;
    for (const PiecedPart& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

} // namespace

std::size_t writeMinistryWorkbook(const std::string& path, const std::string& listCsv)
{
    // The third heading row is a single empty text, so it shows as a blank row and the CSV begins
    // in row 4.
    SheetRows rows = {{"後発医薬品に関する情報"}, {"令和7年7月16日適用"}, {""}};
    text::FieldSplitter splitter;
    for (const std::string& line : readUtf8Lines(listCsv)) {
        const auto& fields = splitter.split(line, text::kComma);
        rows.emplace_back(fields.begin(), fields.end());
    }
    writeWorkbook(path, rows);
    // Takes off the three heading rows; the CSV's own header line stays counted.
    return rows.size() - 3;
}

// Starts from a plain, empty sheet with matching strings and styles, and lets each kind replace
// just the parts it strains. What size counts depends on the kind: bytes, strings or rows.
void writeHostileWorkbook(const std::string& path, HostileWorkbook kind, std::uint64_t size)
{
    const std::string xmlHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                "\n";
    const std::string mainNs = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    const std::string sheetHead = xmlHead + "<worksheet " + mainNs + "><sheetData>";
    const std::string sheetTail = "</sheetData></worksheet>";
    // A column of 40 cells with the given type and style attributes and value.
    auto column = [](const std::string& attributes, const std::string& value) {
        std::string rows;
        for (int r = 1; r <= 40; ++r)
            rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"" + attributes + "><v>"
                    + value + "</v></c></row>";
        return rows;
    };
    PiecedPart sheet{{sheetHead + sheetTail}};
    PiecedPart strings{{xmlHead + "<sst " + mainNs + "/>"}};
    PiecedPart styles{{kStyles}};
    switch (kind) {
    case HostileWorkbook::HugeSharedString:
        // With t="s" the value is an index into the shared strings, so all 40 cells point at
        // string 0. A size of 1000000 stores the text once but shows 40000000 bytes.
        sheet = {{sheetHead + column(" t=\"s\"", "0") + sheetTail}};
        strings = joined({{{xmlHead + "<sst " + mainNs + " count=\"40\" uniqueCount=\"1\"><si><t>"}},
            repeated("a", size), {{"</t></si></sst>"}}});
        break;
    case HostileWorkbook::ManySharedStrings:
        sheet = {{sheetHead + R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)" + sheetTail}};
        // Each string takes 5 bytes of XML, and all but the first are unused by the sheet.
        strings = joined({{{xmlHead + "<sst " + mainNs + ">"}}, repeated("<si/>", size), {{"</sst>"}}});
        break;
    case HostileWorkbook::WideRows: {
        // Built whole in memory, since the row numbers differ and no piece can be repeated. XFD is
        // column 16384, the last a sheet may have: 1000 rows store 2000 cells but span 16384000
        // positions.
        std::string rows;
        for (std::uint64_t r = 1; r <= size; ++r) {
            const std::string n = std::to_string(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>1</v></c><c r=\"XFD" + n + "\"><v>2</v></c></row>";
        }
        sheet = {{sheetHead + rows + sheetTail}};
        break;
    }
    case HostileWorkbook::LongAttribute:
        // The attribute stands in the root's start tag, so a parser must get through all of it
        // before it meets the first row.
        sheet = joined({{{xmlHead + "<worksheet " + mainNs + " filler=\""}}, repeated("a", size),
            {{"\"><sheetData>" + column("", "1") + sheetTail}}});
        break;
    case HostileWorkbook::LongNumberFormat:
        // A date format whose bulk is colour sections, which show nothing: each cell shows
        // a short date, and only reading the code costs.
        sheet = {{sheetHead + column(" s=\"1\"", "45000") + sheetTail}};
        styles = joined({{{xmlHead + "<styleSheet " + mainNs
                             + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy/m/d"}},
            repeated("[Red]", size / 5),
            {{"\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
              "</cellXfs></styleSheet>"}}});
        break;
    }
    // The entry names must agree with the content types and relationship targets above. The list
    // lives until the call returns, and so through zip_close, when the pieces are read.
    writeZipPieces(path, {
                             {"[Content_Types].xml", {{kContentTypes}}},
                             {"_rels/.rels", {{kRootRels}}},
                             {"xl/workbook.xml", {{kWorkbook}}},
                             {"xl/_rels/workbook.xml.rels", {{kWorkbookRels}}},
                             {"xl/worksheets/sheet1.xml", sheet},
                             {"xl/sharedStrings.xml", strings},
                             {"xl/styles.xml", styles},
                         });
}

} // namespace qorvel::fixtures
