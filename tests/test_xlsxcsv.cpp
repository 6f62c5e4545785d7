// The workbook converter: layout, cell display, active sheet, refusals, and the CSV that a
// real spreadsheet program exports from a workbook it wrote itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/testutil.h"
#include "tests/support/wholefile.h"
#include "shared/xlsx/xlsxcsv.h"
#include "tests/support/xlsxwriter.h"

namespace qorvel {
namespace {

using claimintake::ConvertError;
using claimintake::ConvertExcelFile;
using claimintake::kCsvUtf8Format;
namespace detail = claimintake::detail;

// The UTF-8 form of U+FEFF. Each expected CSV in these tests begins with it, even that of a sheet
// with no values.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kMain = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
const std::string kRel = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Wraps row markup as it stands, with nothing escaped, so a test can pass broken XML or
// out-of-range references as easily as good rows.
std::string sheet(const std::string& sheetData)
{
    return "<worksheet " + kMain + "><sheetData>" + sheetData + "</sheetData></worksheet>";
}

// The position of an <si> among the items is its index, counted from 0: a cell with t="s" and
// <v>1</v> shows the second one.
std::string sst(const std::string& items)
{
    return "<sst " + kMain + ">" + items + "</sst>";
}

// A styles part whose cell style 1 has number format id, with custom codes as given.
std::string styles(int id, const std::string& code = "")
{
    // Without a custom code no <numFmts> is written, so the id has to be known to the converter
    // itself, as 14 is. The code goes into an XML attribute unescaped, so callers write its quotes
    // as &quot;.
    std::string fmts = code.empty() ? ""
                                    : "<numFmts><numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" + code
                                          + "\"/></numFmts>";
    // The <xf> under cellStyleXfs is a decoy. A cell's s counts the entries of cellXfs only, so a
    // reader that counted every <xf> would take s="0" for format 14 and show a date where the
    // plain number is expected.
    return "<styleSheet " + kMain + ">" + fmts
           + "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\""
           + std::to_string(id) + "\"/></cellXfs></styleSheet>";
}

// The parts of a workbook, by name; tests replace or drop parts before zipping them.
using Parts = std::map<std::string, std::string>;

// The sheet is reached in three steps: the workbook part names rId1, the relationships part maps
// rId1 to worksheets/sheet1.xml, and that target is relative to xl/. A test that renames or drops
// one part must keep the others in step, unless the gap is what it tests. There is no styles part.
Parts workbookParts(const std::string& sheetXml, const std::string& sstXml = sst(""))
{
    return {
        {"[Content_Types].xml", R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"xl/workbook.xml", "<workbook " + kMain + " " + kRel
                                + R"(><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
            R"(</Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheetXml},
        {"xl/sharedStrings.xml", sstXml},
    };
}

// The default name means that a second workbook made in the same folder replaces the first. Tests
// that need two in one folder pass their own names.
std::string zipParts(const testing::TempDir& dir, const Parts& parts, const std::string& name = "book.xlsx")
{
    std::string path = dir.file(name);
    fixtures::writeZipParts(path, {parts.begin(), parts.end()});
    return path;
}

// Goes the whole way from a zip on disk to a CSV on disk. The output name is fixed, so a second
// call with the same folder overwrites the first result, which is read back before returning.
std::string convertFile(const testing::TempDir& dir, const std::string& workbook)
{
    std::string out = dir.file("out.csv");
    ConvertExcelFile(workbook, out, kCsvUtf8Format);
    return fixtures::readFile(out);
}

// Skips the zip and the file system and hands the XML of the parts straight to the converter, so a
// failure here lies in parsing or formatting and not in reading the package.
std::string convert(const std::string& sheetData, const std::string& sstXml = "", const std::string& stylesXml = "")
{
    return detail::convertParts(sheet(sheetData), sstXml, stylesXml);
}

struct LayoutCase {
    const char* name;
    std::string sheetData;
    std::string csv; // without the mark
};

// Every line ends with CR LF, the last one too: the spreadsheet's CSV save ends its file
// with a line break.
TEST(XlsxLayout, RowsColumnsAndQuoting)
{
    // The width of every line is that of the rightmost cell with a value in the whole sheet, and
    // lines run from row 1 to the last row with a value. Values in B3 and A5 thus give five lines
    // of two fields, one comma each. A cell without r takes the column after the previous cell, so
    // the one after C1 lands in D. Commas, double quotes, LF and CR call for quoting, while outer
    // blanks and apostrophes do not. The CR is written as &#13; because an XML parser turns a
    // literal one into LF.
    const LayoutCase cases[] = {
        {"plain", R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c></row>)", "1,2\r\n"},
        {"padded to the last used column",
            R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="C2"><v>3</v></c></row>)", "1,,\r\n,,3\r\n"},
        {"missing rows are empty lines, from row 1 on",
            R"(<row r="3"><c r="B3"><v>1</v></c></row><row r="5"><c r="A5"><v>2</v></c></row>)",
            ",\r\n,\r\n,1\r\n,\r\n2,\r\n"},
        {"cells and rows without r follow the previous one",
            R"(<row><c><v>1</v></c><c r="C1"><v>3</v></c><c><v>4</v></c></row><row><c r="B2"><v>5</v></c></row>)",
            "1,,3,4\r\n,5,,\r\n"},
        {"cells with a style only are not used",
            R"(<row r="1"><c r="A1"><v>1</v></c><c r="E1" s="1"/></row><row r="4" s="1"><c r="A4" s="1"/></row>)",
            "1\r\n"},
        {"a sheet without values is the mark alone", R"(<row r="1"><c r="A1" s="1"/></row>)", ""},
        {"quoting",
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a,b</t></is></c><c t="inlineStr"><is><t>say "hi"</t></is></c>)"
            R"(<c t="inlineStr"><is><t>two
lines</t></is></c><c t="inlineStr"><is><t>cr&#13;here</t></is></c><c t="inlineStr"><is><t> blank 'quote' </t></is></c></row>)",
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\", blank 'quote' \r\n"},
        {"an empty text still counts as a value",
            R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1" t="str"><v></v></c></row>)", "1,,\r\n"},
    };
    // EXPECT_EQ does not stop the test, so one run reports every failing layout under its name.
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.sheetData), kBom + c.csv) << c.name;
}

TEST(XlsxCells, StringsBooleansErrorsAndFormulas)
{
    // Indexes 0 to 3, in this order. In the last string _x000D_ becomes a CR and _x005F_ an
    // underscore. That underscore must not join the following x0041_ into a new escape, so
    // decoding is a single pass and the result ends in a literal _x0041_. The phonetic text in the
    // third string sits in its own <t>, which must not be added to the shown text.
    const std::string strings =
        sst("<si><t>plain</t></si>"
            "<si><r><rPr><b/></rPr><t>ri</t></r><r><t xml:space=\"preserve\">ch text</t></r></si>"
            "<si><t>東京</t><rPh sb=\"0\" eb=\"2\"><t>トウキョウ</t></rPh><phoneticPr fontId=\"1\"/></si>"
            "<si><t>a_x000D_b_x005F_x0041_</t></si>");
    // The shown field is the whole line without mark and line break, so it carries quotes where
    // the CSV needs them and the commas of empty cells. A formula without a cached value leaves A1
    // empty, hence ",2" when B1 holds 2.
    struct Case {
        const char* name;
        std::string cell;
        std::string shown;
    } cases[] = {
        {"shared string", R"(<c r="A1" t="s"><v>0</v></c>)", "plain"},
        {"rich-text runs joined", R"(<c r="A1" t="s"><v>1</v></c>)", "rich text"},
        {"phonetic runs skipped", R"(<c r="A1" t="s"><v>2</v></c>)", "東京"},
        {"escapes decoded", R"(<c r="A1" t="s"><v>3</v></c>)", "\"a\rb_x0041_\""},
        {"inline string", R"(<c r="A1" t="inlineStr"><is><t>インライン</t></is></c>)", "インライン"},
        {"inline rich text with phonetic run",
            R"(<c r="A1" t="inlineStr"><is><r><t>大</t></r><r><t>阪</t></r><rPh><t>オオサカ</t></rPh></is></c>)",
            "大阪"},
        {"true", R"(<c r="A1" t="b"><v>1</v></c>)", "TRUE"},
        {"false", R"(<c r="A1" t="b"><v>0</v></c>)", "FALSE"},
        {"error", R"(<c r="A1" t="e"><v>#N/A</v></c>)", "#N/A"},
        {"formula number: cached value", R"(<c r="A1"><f>1/4</f><v>0.25</v></c>)", "0.25"},
        {"formula text: cached value", R"(<c r="A1" t="str"><f>"x"&amp;"y"</f><v>xy</v></c>)", "xy"},
        {"formula not yet calculated", R"(<c r="A1"><f>1+1</f></c><c r="B1"><v>2</v></c>)", ",2"},
        {"prefixed main namespace", R"(<c r="A1" t="s"><v>0</v></c>)", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert("<row r=\"1\">" + c.cell + "</row>", strings), kBom + c.shown + "\r\n") << c.name;

    // Parts written with a namespace prefix read the same.
    std::string prefixed =
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<x:sheetData><x:row r="1"><x:c r="B1" t="s"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>)";
    // The only cell is B1 and it points at string 0, so the line has an empty first field and then
    // "plain". Matching on the literal tag name "row" or "c" would find nothing here.
    EXPECT_EQ(detail::convertParts(prefixed, strings, ""), kBom + ",plain\r\n");
}

// How a number is shown is numberformat's (test_numberformat.cpp); here, that a cell's
// value text is read as the number and shown through the number format of its style.
TEST(XlsxCells, NumbersThroughTheirCellStyles)
{
    // Serial 45383 is 1 April 2024, a Monday, in the 1900 date system. Format 14 shows it as
    // 2024/4/1, while General leaves the number. In the code with three literal sections, the
    // value 0 selects the third one, for zero, and so gives FALSE. Style 7 lies past the two
    // entries that styles() writes and falls back to General instead of being refused.
    struct Case {
        const char* name;
        std::string cell;
        std::string stylesXml;
        const char* shown;
    } cases[] = {
        {"no style: General", R"(<c r="A1"><v>0.30000000000000004</v></c>)", "", "0.3"},
        {"blanks around the value", R"(<c r="A1"><v> 7 </v></c>)", "", "7"},
        {"an exponent with leading zeros", R"(<c r="A1"><v>1E+020</v></c>)", "", "1E+20"},
        {"minus zero", R"(<c r="A1"><v>-0</v></c>)", "", "0"},
        {"style 0 is General", R"(<c r="A1" s="0"><v>45383</v></c>)", styles(14), "45383"},
        {"a built-in date id", R"(<c r="A1" s="1"><v>45383</v></c>)", styles(14), "2024/4/1"},
        {"a custom code with entities", R"(<c r="A1" s="1"><v>45383</v></c>)",
            styles(164, "yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;(aaa)"), "2024年4月1日(月)"},
        {"a custom code of literal sections", R"(<c r="A1" s="1"><v>0</v></c>)",
            styles(164, "&quot;TRUE&quot;;&quot;TRUE&quot;;&quot;FALSE&quot;"), "FALSE"},
        {"a shown date with a comma is quoted", R"(<c r="A1" s="1"><v>45383</v></c>)", styles(164, "dddd, mmmm d"),
            "\"Monday, April 1\""},
        {"a style the part does not have: General", R"(<c r="A1" s="7"><v>45383</v></c>)", styles(14), "45383"},
    };
    // These cells hold no shared strings, so that argument stays empty and only the styles part
    // differs from case to case.
    for (const auto& c : cases)
        EXPECT_EQ(convert("<row r=\"1\">" + c.cell + "</row>", "", c.stylesXml), kBom + c.shown + "\r\n") << c.name;

    // The workbook's 1904 date system reaches the format.
    EXPECT_EQ(detail::convertParts(sheet(R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)"), "", styles(14), true),
        kBom + "1904/1/1\r\n");
}

// Builds a workbook in which names and order give no hint of the right sheet. The first sheet uses
// rId7 and sheet9.xml, the second rId3 and data.xml, and the relationships list rId3 first. Only
// following the ids from the workbook part leads to the expected text.
std::string twoSheetWorkbook(const testing::TempDir& dir, const char* bookViews, const std::string& name)
{
    Parts parts = workbookParts("", sst("<si><t>first</t></si><si><t>second</t></si>"));
    // Without this the package would still hold a sheet under the customary name, and a converter
    // that went for that name would find a part to read.
    parts.erase("xl/worksheets/sheet1.xml");
    parts["xl/workbook.xml"] =
        "<workbook " + kMain + " " + kRel + ">" + bookViews
        + R"(<sheets><sheet name="One" sheetId="1" r:id="rId7"/><sheet name="Two" sheetId="2" r:id="rId3"/></sheets></workbook>)";
    // One target is absolute, starting at the package root, and the other is relative to xl/ with
    // a "." segment in it. Both have to resolve to the exact part names stored below.
    parts["xl/_rels/workbook.xml.rels"] =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/data.xml"/>)"
        R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/./sheet9.xml"/>)"
        R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(</Relationships>)";
    // Sheet "One" shows string 0 and sheet "Two" string 1, so the converted text tells which sheet
    // was read.
    parts["xl/worksheets/sheet9.xml"] = sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)");
    parts["xl/worksheets/data.xml"] = sheet(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)");
    return zipParts(dir, parts, name);
}

TEST(XlsxWorkbook, ConvertsTheActiveSheetFoundThroughTheRelationships)
{
    testing::TempDir dir;
    // activeTab counts from 0 in the order of the <sheets> list, so 1 is sheet "Two". Neither the
    // sheetId nor the number in the relationship id plays a part.
    EXPECT_EQ(
        convertFile(dir, twoSheetWorkbook(dir, R"(<bookViews><workbookView activeTab="1"/></bookViews>)", "a.xlsx")),
        kBom + "second\r\n");
    // With no bookViews there is no activeTab, and the first sheet is taken.
    EXPECT_EQ(convertFile(dir, twoSheetWorkbook(dir, "", "b.xlsx")), kBom + "first\r\n");
}

// Our writer's workbook read back: every kind of text survives, empty cells stay empty.
TEST(XlsxWorkbook, ReadsWhatTheFixtureWriterWrites)
{
    testing::TempDir dir;
    std::string path = dir.file("w.xlsx");
    // The third row is the widest with six cells, so the first row is padded with three empty
    // fields and the empty second row becomes five commas. The control character cannot stand raw
    // in XML 1.0 and has to travel as an escape. The text _x0041_ looks like such an escape and
    // must still come back unchanged.
    fixtures::writeWorkbook(
        path, {
                  {"コード", "a,b", "say \"hi\""},
                  {},
                  {"", "line\nbreak", " edges ", "cr\r\nlf", std::string("ctl\x01") + "x", "_x0041_"},
              });
    EXPECT_EQ(convertFile(dir, path), kBom
                                          + "コード,\"a,b\",\"say \"\"hi\"\"\",,,\r\n"
                                            ",,,,,\r\n"
                                            ",\"line\nbreak\", edges ,\"cr\r\nlf\",ctl\x01x,_x0041_\r\n");
}

// A workbook of many megabytes of blanks that deflate to a few kilobytes.
std::string bigSheet(std::size_t bytes)
{
    // The blanks stand after the row but inside sheetData, so the part remains valid XML with one
    // cell, and its size is the only thing to object to.
    return sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)" + std::string(bytes, ' '));
}

// Lowers the uncompressed size that the zip records for its entries whose name ends with
// suffix, in the local and the central headers, so that only counting catches the entry.
void understateSize(const std::string& path, const std::string& suffix, std::uint32_t size)
{
    std::string bytes = fixtures::readFile(path);
    // The three numbers are offsets from the signature: of the uncompressed size, of the name's
    // length and of the name itself. The size sits two bytes further in the central header than in
    // the local one, and the name 16 bytes further.
    auto patch = [&](const char* signature, std::size_t sizeAt, std::size_t nameLenAt, std::size_t nameAt) {
        // The patch overwrites bytes in place and never changes the length, so positions stay
        // valid and the search can go on just behind the signature it found.
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            // Zip fields are little-endian. The casts to unsigned char keep a byte of 0x80 or more
            // from being sign-extended into a wrong length.
            auto u16 = [&](std::size_t o) {
                return static_cast<std::size_t>(
                    static_cast<unsigned char>(bytes[at + o]) | (static_cast<unsigned char>(bytes[at + o + 1]) << 8));
            };
            std::string name = bytes.substr(at + nameAt, u16(nameLenAt));
            if (!name.ends_with(suffix))
                continue;
            // Writes the low byte first: 1000, which is 0x3E8, is stored as E8 03 00 00.
            for (int k = 0; k < 4; ++k)
                bytes[at + sizeAt + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
        }
    };
    patch("PK\x03\x04", 22, 26, 30);
    patch("PK\x01\x02", 24, 28, 46);
    testing::writeFile(path, bytes);
}

// The workbook is described by a function and not by a path, because its folder is created only
// when the case runs.
struct Refusal {
    const char* name;
    std::function<std::string(const testing::TempDir&)> make; // the workbook's path
    std::string because;                                      // part of the message
    // Cases that leave this out run under the converter's default limits. The others lower a
    // single limit, so that a small workbook is enough to cross it.
    detail::ConvertLimits limits = {};
};

TEST(XlsxRefusals, NameTheFileAndTheCauseAndWriteNothing)
{
    const std::string row = R"(<row r="1"><c r="A1"><v>1</v></c></row>)";
    // The returned function runs long after this call has ended, so it captures the XML by value.
    // References to the parameters would dangle by then.
    auto withSheet = [](std::string sheetXml, std::string sstXml = sst("")) {
        return [=](const testing::TempDir& d) { return zipParts(d, workbookParts(sheetXml, sstXml)); };
    };
    detail::ConvertLimits small;
    small.sheetBytes = 1 << 20;
    // Declared outside the table because the pipe has to exist after make() has returned, while
    // the conversion runs. It lives until the end of the test, longer than the folder it was made
    // in.
    std::optional<testing::Fifo> fifo;
    detail::ConvertLimits csvOf1000;
    csvOf1000.csvBytes = 1000;
    detail::ConvertLimits tokensOf4096;
    tokensOf4096.tokenBytes = 4096;
    // Each case has one thing wrong, and its text is the part of the message that names it. XFD is
    // column 16384 and XFE the next. A single value in XFD1048576 would need 16383 commas on each
    // of 1048576 lines, about 17 GB of CSV. The long shared string has runs of 200 and 100 KiB,
    // each below the 256 KiB limit, so only their sum is refused. In the 1000-byte case a 600-byte
    // string is used twice and crosses the limit with the second cell.
    const Refusal cases[] = {
        {"not a zip",
            [](const testing::TempDir& d) {
                testing::writeFile(d.file("book.xlsx"), "品名,数量\r\n");
                return d.file("book.xlsx");
            },
            "zip形式のファイルではありません"},
        {"missing file", [](const testing::TempDir& d) { return d.file("none.xlsx"); },
            "ファイルを開けません（ファイルまたはフォルダがありません: No such file or directory）"},
        {"a named pipe, never opened",
            [&](const testing::TempDir& d) { return fifo.emplace(d.file("pipe.xlsx")).path(); },
            "通常のファイルではないため読み込めません（名前付きパイプ（FIFO））"},
        {"a folder", [](const testing::TempDir& d) { return d.path().string(); }, "ファイルではなくフォルダです"},
        {"zip without workbook",
            [](const testing::TempDir& d) {
                // A readable zip with a document of another kind inside: the refusal has to come
                // from the absent workbook part and not from the zip format.
                return zipParts(d, {{"word/document.xml", "<document/>"}});
            },
            "xl/workbook.xml がありません"},
        {"missing sheet part",
            [&](const testing::TempDir& d) {
                Parts p = workbookParts(sheet(row));
                // The relationship to the sheet stays, so the converter knows the name of the part
                // and can report it.
                p.erase("xl/worksheets/sheet1.xml");
                return zipParts(d, p);
            },
            "ブックの部品 xl/worksheets/sheet1.xml がありません"},
        {"missing relationships",
            [&](const testing::TempDir& d) {
                Parts p = workbookParts(sheet(row));
                p.erase("xl/_rels/workbook.xml.rels");
                return zipParts(d, p);
            },
            "ブックの部品 xl/_rels/workbook.xml.rels がありません"},
        {"active sheet out of range",
            [&](const testing::TempDir& d) {
                Parts p = workbookParts(sheet(row));
                // The only sheet has index 0, so 3 is out of range. It is refused and does not
                // fall back to the first sheet.
                p["xl/workbook.xml"] =
                    "<workbook " + kMain + " " + kRel
                    + R"(><bookViews><workbookView activeTab="3"/></bookViews><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
                return zipParts(d, p);
            },
            "表示中のシートの番号 3 が"},
        {"malformed sheet XML",
            withSheet(
                "<worksheet " + kMain + "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</c></row></sheetData></worksheet>"),
            "xl/worksheets/sheet1.xml の1行"},
        {"malformed shared strings", withSheet(sheet(row), "<sst><si><t>x</si></sst>"), "xl/sharedStrings.xml の1行"},
        {"document type declaration", withSheet(R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa">]><worksheet/>)"),
            "文書型宣言（DOCTYPE）を含むXMLは読み込めません"},
        {"column beyond XFD", withSheet(sheet(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)")),
            "最終列 XFD を超えています"},
        {"cell row beyond 1048576", withSheet(sheet(R"(<row><c r="A1048577"><v>1</v></c></row>)")),
            "最終行 1048576 を超えています"},
        {"row beyond 1048576", withSheet(sheet(R"(<row r="1048577"><c><v>1</v></c></row>)")),
            "行 1048577 は最終行 1048576 を超えています"},
        {"column beyond XFD without references",
            withSheet(sheet(R"(<row r="1"><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)")),
            "最終列 XFD を超えています"},
        {"rows out of order", withSheet(sheet(R"(<row r="2"/><row r="1"/>)")), "行の順序が正しくありません"},
        {"malformed reference", withSheet(sheet(R"(<row r="1"><c r="1A"><v>1</v></c></row>)")),
            "セル参照「1A」が正しくありません"},
        {"shared string out of range", withSheet(sheet(R"(<row r="1"><c r="B1" t="s"><v>5</v></c></row>)")),
            "セル B1 が共有文字列「5」を参照しています"},
        {"not a number", withSheet(sheet(R"(<row r="1"><c r="A1"><v>12abc</v></c></row>)")),
            "セル A1 の値「12abc」が数値ではありません"},
        {"a CSV too large to write", withSheet(sheet(R"(<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>)")),
            "CSVが"},
        {"zip bomb: declared size", withSheet(bigSheet(8 << 20)), "展開すると", small},
        {"zip bomb: understated size",
            [](const testing::TempDir& d) {
                std::string path = zipParts(d, workbookParts(bigSheet(8 << 20)));
                // The recorded 1000 bytes pass a check against the 1 MiB limit, although 8 MiB
                // come out. The excess shows only by counting while inflating, so the case asks
                // just for the part's name in the message.
                understateSize(path, "sheet1.xml", 1000);
                return path;
            },
            "xl/worksheets/sheet1.xml", small},
        {"an inline text longer than a cell can hold",
            withSheet(sheet(R"(<row r="1"><c r="B1" t="inlineStr"><is><t>)" + std::string((256 << 10) + 1, 'a')
                            + "</t></is></c></row>")),
            "xl/worksheets/sheet1.xml: セル B1 の文字列がセルに入る長さ（262144バイト）を超えます"},
        {"a shared string longer than a cell can hold",
            withSheet(sheet(row), sst("<si><t>a</t></si><si><r><t>" + std::string(200 << 10, 'b') + "</t></r><r><t>"
                                      + std::string(100 << 10, 'c') + "</t></r></si>")),
            "xl/sharedStrings.xml: 共有文字列 2 がセルに入る長さ（262144バイト）を超えます"},
        {"a number longer than a cell can hold",
            withSheet(sheet(R"(<row r="1"><c r="C1"><v>)" + std::string((256 << 10) + 1, '1') + "</v></c></row>")),
            "セル C1 の文字列がセルに入る長さ"},
        {"a CSV that grows past its limit",
            withSheet(sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c></row>)"),
                sst("<si><t>" + std::string(600, 'x') + "</t></si>")),
            "CSVが上限の1000バイトを超えます", csvOf1000},
        {"a long comment in the shared strings", withSheet(sheet(row), sst("<!--" + std::string(100000, 'c') + "-->")),
            "xl/sharedStrings.xml: XMLのタグ・コメント・宣言が上限の4096バイトを超えます", tokensOf4096},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that files left by one conversion cannot be mistaken for
        // those of the next.
        testing::TempDir dir;
        std::string workbook = c.make(dir);
        std::string out = dir.file("out.csv");
        // The output exists beforehand with known content. After a refusal it has to be unchanged,
        // which would fail if the converter opened it for writing before it had accepted the whole
        // workbook.
        testing::writeFile(out, "before");
        try {
            // The overload that takes limits. The public one has no such parameter.
            detail::ConvertExcelFile(workbook, out, kCsvUtf8Format, c.limits);
            ADD_FAILURE() << c.name << ": converted";
        } catch (const ConvertError& e) {
            std::string what = e.what();
            // The message has to carry the full path of the workbook as well as the cause, since a
            // user may be converting several files.
            EXPECT_NE(what.find(workbook), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.because), std::string::npos) << c.name << ": " << what;
        }
        EXPECT_EQ(fixtures::readFile(out), "before") << c.name;
        // Nothing else may remain in the folder, so a temporary file used for the CSV must be gone
        // after a refusal too. The pipe is allowed because the test made it.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_TRUE(entry.path() == out || entry.path() == workbook || entry.path().filename() == "pipe.xlsx")
                << c.name << ": left " << entry.path();
    }
}

// Tokens and texts up to their limits convert as they stand, however the bytes arrive:
// the parts are inflated and handed on in pieces much shorter than these.
TEST(XlsxWorkbook, LongTokensAndTextsWithinTheirLimits)
{
    testing::TempDir dir;
    // 900 KiB is 921600 bytes, below the token limit of 1048576, and the cell text is 10 bytes
    // short of its limit of 262144. The attribute is one the converter has no use for, yet it must
    // be read past without harm to the cells that follow.
    const std::string attribute(900 << 10, 'a');
    const std::string text((256 << 10) - 10, 'b');
    const std::string workbook =
        zipParts(dir, workbookParts(sheet(R"(<row r="1" x=")" + attribute
                                          + R"("><c r="A1" t="s"><v>0</v></c>)"
                                            R"(<c r="B1" t="inlineStr"><is><t>c,d</t></is></c></row>)"),
                          sst("<!--" + std::string(900 << 10, 'c') + "--><si><t>" + text + "</t></si>")));
    // The second cell also shows that parsing goes on correctly behind the long text, with quoting
    // decided for each field on its own.
    EXPECT_EQ(convertFile(dir, workbook), kBom + text + ",\"c,d\"\r\n");
}

// Converts a workbook in a child process whose address space is capped at capBytes, so
// that a conversion whose memory grows with what the workbook asks for fails there and
// not on the machine. Gives "converted", "refused: " and the message, or how it died.
// g++ says __SANITIZE_ADDRESS__, clang 14 only __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QORVEL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QORVEL_ADDRESS_SANITIZER
#define QORVEL_ADDRESS_SANITIZER 0
#endif

// The child sends its outcome through a pipe, since its memory and exceptions are lost to the
// parent. The parent first reads to the end of the pipe and only then waits, so a long message
// cannot leave the child stuck on a full pipe.
std::string convertInCappedChild(const std::string& workbook, const std::string& out, rlim_t capBytes)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
#if !QORVEL_ADDRESS_SANITIZER
        // (The address sanitizer reserves far more address space than it uses.)
        const rlimit cap{capBytes, capBytes};
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        std::string result;
        // Catches std::exception and not only ConvertError, so running out of memory is reported
        // as well. Its text differs from the expected refusal, and the comparison in the test
        // fails.
        try {
            ConvertExcelFile(workbook, out, kCsvUtf8Format);
            result = "converted";
        } catch (const std::exception& e) {
            result = std::string("refused: ") + e.what();
        }
        // _exit ends the child without running destructors or exit handlers. A normal return would
        // carry on with the parent's tests in a second process and remove the parent's temporary
        // folder.
        const ssize_t written = ::write(channel[1], result.data(), result.size());
        ::_exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string result;
    char buffer[4096];
    // A result of 0 means that every write end is closed, which is why the parent closes its own
    // copy first. Otherwise this loop would never end, even after the child had gone.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal takes precedence over any text received, so a crash after a partial
    // message is not taken for a refusal.
    if (WIFSIGNALED(status))
        return "died of signal " + std::to_string(WTERMSIG(status));
    return result;
}

// Small files whose parts ask for gigabytes or hours are refused early, naming what they
// ask for, within a fixed allowance of memory.
TEST(XlsxHostile, WorkbooksBuiltToExhaustAreRefusedNamingTheCause)
{
    using fixtures::HostileWorkbook;
    // The sizes in the messages can be checked by hand. 200 MiB is 209715200 bytes, and the part's
    // markup adds 176. The 53 million empty strings take 5 bytes each, 265000000, plus 133 around
    // them. Across XFD, 200,000 rows would need about 3.3 GB for the commas alone, yet the
    // reported CSV size is only 16384 bytes past the 1 GiB limit: it is the size reached at the
    // refusal, not the total.
    const struct {
        const char* what;
        HostileWorkbook kind;
        std::uint64_t size;
        std::string because;
    } cases[] = {
        {"a shared string of 200 MB in 40 cells", HostileWorkbook::HugeSharedString, 200u << 20,
            "ブックの部品 xl/sharedStrings.xml は展開すると209715376バイトになり、上限の67108864バイトを超えます"},
        {"53 million empty shared strings", HostileWorkbook::ManySharedStrings, 53000000,
            "ブックの部品 xl/sharedStrings.xml は展開すると265000133バイトになり、上限の67108864バイトを超えます"},
        {"cells in columns A and XFD over 200,000 rows", HostileWorkbook::WideRows, 200000,
            "xl/worksheets/sheet1.xml: CSVが少なくとも1073758208バイトになり、上限の1073741824バイトを超えます"},
        {"an attribute of 25 MB", HostileWorkbook::LongAttribute, 25u << 20,
            "xl/worksheets/sheet1.xml: XMLのタグ・コメント・宣言が上限の1048576バイトを超えます"},
        {"a number format of 50 MB", HostileWorkbook::LongNumberFormat, 50u << 20,
            "xl/styles.xml: XMLのタグ・コメント・宣言が上限の1048576バイトを超えます"},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const std::string workbook = dir.file("hostile.xlsx");
        fixtures::writeHostileWorkbook(workbook, c.kind, c.size);
        // Guards the premise of the test: the file itself is under 2 MiB, so a check of the file
        // size alone could not refuse it.
        ASSERT_LT(std::filesystem::file_size(workbook), 2u << 20) << c.what << ": a small file";
        // Compares the whole message, so a crash, a failed allocation or a refusal for another
        // reason does not pass. The cap is 512 MiB.
        EXPECT_EQ(convertInCappedChild(workbook, dir.file("out.csv"), rlim_t(512) << 20),
            "refused: " + workbook + " を変換できません: " + c.because)
            << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << c.what;
    }
}

TEST(XlsxRefusals, OnlyTheCsvUtf8Format)
{
    testing::TempDir dir;
    // The workbook itself converts without trouble, so the format number is the only possible
    // cause of the refusal.
    std::string workbook = zipParts(dir, workbookParts(sheet(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")));
    try {
        ConvertExcelFile(workbook, dir.file("out.csv"), 6);
        ADD_FAILURE() << "converted";
    } catch (const ConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("ファイル形式 6 には対応していません"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
}

// tests/data/lo-active-second.xlsx was written by LibreOffice Calc, and
// lo-active-second.csv is that program's own CSV export of its active (second) sheet
// (scripts/make-xlsx-fixture.sh). LibreOffice writes no byte-order mark and ends its lines
// with LF, we write the mark and CR LF: the lines are compared, so only the mark and the
// kind of line break are set aside. A line break inside a quoted cell is LF in both.
TEST(XlsxWorkbook, MatchesTheSpreadsheetProgramsOwnExport)
{
    testing::TempDir dir;
    std::string ours = convertFile(dir, QORVEL_TEST_DATA "/lo-active-second.xlsx");
    // This has to stop the test on failure, because the next line removes three bytes without
    // looking at them.
    ASSERT_TRUE(ours.starts_with(kBom));
    ours.erase(0, kBom.size());
    std::string theirs = fixtures::readFile(QORVEL_TEST_DATA "/lo-active-second.csv");
    auto ourLines = fixtures::cutLines(ours);
    auto theirLines = fixtures::cutLines(theirs);
    // Also stops the test, since the loop below uses one index for both lists.
    ASSERT_EQ(ourLines.size(), theirLines.size()) << ours;
    for (std::size_t i = 0; i < ourLines.size(); ++i)
        EXPECT_EQ(ourLines[i], theirLines[i]) << "line " << i + 1;
    // The comparison by lines sets the kind of line break aside, so the CR LF at the end of our
    // file is checked separately.
    EXPECT_TRUE(ours.ends_with("\r\n"));
}

} // namespace
} // namespace qorvel
