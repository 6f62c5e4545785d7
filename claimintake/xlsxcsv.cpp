// The workbook converter: libzip opens the container, expat streams each XML part, and
// the active sheet's rows are collected as CSV text, then written in one pass with the
// padding that the last used column asks for.
//
// What is shown for a cell:
// - shared and inline strings as they stand (rich-text runs joined, phonetic runs
//   skipped, _xHHHH_ escapes decoded), formula strings and error texts as cached;
// - booleans as TRUE/FALSE;
// - numbers through the number format of the cell's style (numberformat.h).
// A cell counts as used when it holds a value; cells that carry only a style do not
// widen or lengthen the CSV.
#include "claimintake/xlsxcsv.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include "shared/core/causes.h"
#include "shared/core/gridtext.h"
#include "claimintake/numberformat.h"
#include "shared/core/outputfile.h"
#include "shared/core/text.h"
#include "shared/core/utf8.h"

namespace qorvel::claimintake {

namespace {

using causes::Cause;

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384; // XFD
constexpr char kNsSep = '|';
constexpr std::string_view kBom = "\xEF\xBB\xBF";

[[noreturn]] void fail(const std::string& reason)
{
    throw ConvertError(reason);
}

std::string_view localName(const XML_Char* name)
{
    std::string_view n(name);
    auto pos = n.rfind(kNsSep);
    return pos == std::string_view::npos ? n : n.substr(pos + 1);
}

// An attribute without namespace (r, t, s, activeTab, ...).
const char* attr(const XML_Char** atts, std::string_view name)
{
    for (; *atts; atts += 2)
        if (name == atts[0])
            return atts[1];
    return nullptr;
}

// The relationship id attribute (r:id), whatever its prefix.
const char* relIdAttr(const XML_Char** atts)
{
    for (; *atts; atts += 2) {
        std::string_view n(atts[0]);
        auto pos = n.rfind(kNsSep);
        if (pos != std::string_view::npos && n.substr(pos + 1) == "id" && n.substr(0, pos).ends_with("relationships"))
            return atts[1];
    }
    return nullptr;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view s)
{
    s = trim(s);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

std::optional<double> parseNumber(std::string_view s)
{
    s = trim(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Cell texts escape characters that XML cannot carry as _xHHHH_ (and a literal "_x" as
// _x005F_x); the cell shows the character.
void decodeEscapes(std::string& s, std::size_t from = 0)
{
    if (s.find("_x", from) == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size() - from);
    for (std::size_t i = from; i < s.size();) {
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 2; k < 6; ++k) {
                int h = hexValue(s[i + k]);
                ok = ok && h >= 0;
                v = v * 16 + std::max(h, 0);
            }
            if (ok && !(v >= 0xD800 && v <= 0xDFFF)) {
                appendUtf8(out, static_cast<std::uint32_t>(v));
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    s.resize(from);
    s += out;
}

std::string columnName(std::uint32_t col)
{
    std::string name;
    for (; col > 0; col = (col - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (col - 1) % 26));
    return name;
}

std::string cellName(std::uint32_t row, std::uint32_t col)
{
    return columnName(col) + std::to_string(row);
}

// "AB12" -> column 28, row 12. Refuses letters beyond XFD, rows beyond 1048576, and
// anything that is not a cell reference.
std::pair<std::uint32_t, std::uint32_t> parseCellRef(std::string_view ref)
{
    std::uint64_t col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) {
        col = col * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
        if (col > kMaxColumns)
            fail(causes::text(Cause::ColumnBeyondXfd, {ref.substr(0, 20)}));
    }
    std::uint64_t row = 0;
    std::size_t digits = 0;
    for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i, ++digits) {
        row = row * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        if (row > kMaxRows)
            fail(causes::text(Cause::RowBeyondLimit, {ref.substr(0, 20)}));
    }
    if (col == 0 || digits == 0 || row == 0 || i != ref.size())
        fail(causes::text(Cause::MalformedCellReference, {ref.substr(0, 20)}));
    return {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)};
}

// ---------------------------------------------------------------------------------------
// Streaming XML with expat: handlers get local names; a handler's failure stops the parse
// and is reported instead of expat's own error.

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const XML_Char** atts) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) { }
};

class XmlParser {
public:
    XmlParser(std::string part, XmlHandler& handler, std::uint64_t tokenLimit)
        : part_(std::move(part)), handler_(handler), tokenLimit_(tokenLimit)
    {
        parser_ = XML_ParserCreateNS(nullptr, kNsSep);
        if (!parser_)
            throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlParser::onStart, &XmlParser::onEnd);
        XML_SetCharacterDataHandler(parser_, &XmlParser::onText);
        // Workbook parts never carry a document type; refusing one keeps entity
        // expansion and external entities out.
        XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::onDoctype);
    }
    ~XmlParser() { XML_ParserFree(parser_); }
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Hands bytes to expat, which scans a token that the bytes so far leave unfinished again
    // from its start each time it is given more: fed in small pieces, a long token would
    // cost time growing with the square of its length. So the bytes go over in pieces at
    // least as long as the unfinished token, which keeps the scanning within a few times
    // the part's size; a token of which more than the limit has come unfinished is
    // refused. (A token is a tag with its attributes, a comment, a declaration or a
    // processing instruction; text and CDATA reach the handler in pieces as they come.)
    void feed(const char* data, std::size_t size, bool final)
    {
        constexpr std::size_t kPiece = 64 << 10;
        for (;;) {
            const std::size_t n = std::min(size, kPiece);
            pending_.append(data, n);
            data += n;
            size -= n;
            const bool last = final && size == 0;
            if (!last && pending_.size() < std::max<std::uint64_t>(kPiece, unfinished_)) {
                if (size == 0)
                    return;
                continue;
            }
            if (XML_Parse(parser_, pending_.data(), static_cast<int>(pending_.size()), last) != XML_STATUS_OK)
                raise();
            fed_ += pending_.size();
            pending_.clear();
            if (last)
                return;
            // Where expat stands: the start of the token it could not finish yet.
            const XML_Index at = XML_GetCurrentByteIndex(parser_);
            unfinished_ = at < 0 ? 0 : fed_ - std::min(fed_, static_cast<std::uint64_t>(at));
            if (unfinished_ > tokenLimit_)
                fail(causes::text(Cause::TokenTooLong, {part_, std::to_string(tokenLimit_)}));
            if (size == 0)
                return;
        }
    }

private:
    [[noreturn]] void raise()
    {
        if (!error_.empty())
            fail(causes::text(Cause::InPart, {part_, error_}));
        fail(causes::text(Cause::MalformedXml,
            {part_, std::to_string(XML_GetCurrentLineNumber(parser_)),
                std::to_string(XML_GetCurrentColumnNumber(parser_)),
                causes::xmlReason(XML_GetErrorCode(parser_), XML_ErrorString(XML_GetErrorCode(parser_)))}));
    }

    template <typename F>
    static void guarded(void* self, F&& f)
    {
        auto* p = static_cast<XmlParser*>(self);
        if (!p->error_.empty())
            return;
        try {
            f(p->handler_);
        } catch (const std::exception& e) {
            p->error_ = *e.what() ? causes::exceptionText(e) : causes::text(Cause::ConversionFailed);
            XML_StopParser(p->parser_, XML_FALSE);
        }
    }
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** atts)
    {
        guarded(self, [&](XmlHandler& h) { h.start(localName(name), atts); });
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name)
    {
        guarded(self, [&](XmlHandler& h) { h.end(localName(name)); });
    }
    static void XMLCALL onText(void* self, const XML_Char* s, int len)
    {
        guarded(self, [&](XmlHandler& h) { h.text(std::string_view(s, static_cast<std::size_t>(len))); });
    }
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        guarded(self, [](XmlHandler&) { fail(causes::text(Cause::DoctypeNotAllowed)); });
    }

    std::string part_;
    XmlHandler& handler_;
    std::uint64_t tokenLimit_;
    XML_Parser parser_;
    std::string error_;
    std::string pending_;          // bytes not yet handed to expat
    std::uint64_t fed_ = 0;        // bytes handed to expat
    std::uint64_t unfinished_ = 0; // of those, the ones of a token not yet complete
};

void parseXml(const std::string& part, std::string_view xml, std::uint64_t tokenLimit, XmlHandler& handler)
{
    XmlParser parser(part, handler, tokenLimit);
    parser.feed(xml.data(), xml.size(), true);
}

// ---------------------------------------------------------------------------------------
// The zip container.

class Zip {
public:
    // tokenLimit: the longest XML token a part may hold (XmlParser).
    Zip(const std::string& path, std::uint64_t tokenLimit) : tokenLimit_(tokenLimit)
    {
        // Opened here, so that what is not a regular file is refused without blocking and
        // a failed open gives the system's cause; the archive then owns the descriptor.
        int fd = -1;
        try {
            fd = text::openRegularFile(path);
        } catch (const text::InputError& e) {
            // The conversion's message names the file already.
            std::string cause = e.what();
            if (cause.starts_with(path + ": "))
                cause.erase(0, path.size() + 2);
            fail(cause);
        }
        int err = 0;
        zip_ = zip_fdopen(fd, 0, &err);
        if (!zip_) {
            ::close(fd);
            if (err == ZIP_ER_NOZIP)
                fail(causes::text(Cause::NotAZipArchive));
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            const std::string msg = causes::archiveReason(err, zip_error_strerror(&ze));
            zip_error_fini(&ze);
            if (err == ZIP_ER_READ)
                fail(causes::text(Cause::CannotOpenWorkbook, {msg}));
            fail(causes::text(Cause::DamagedArchive, {msg}));
        }
    }
    ~Zip() { zip_discard(zip_); }
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool has(const std::string& name) const { return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE) >= 0; }

    // Streams the inflated entry to sink, refusing it when its declared size or the bytes
    // actually inflated pass limit.
    template <typename Sink>
    void read(const std::string& name, std::uint64_t limit, Sink&& sink) const
    {
        zip_int64_t index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0)
            fail(causes::text(Cause::MissingPart, {name}));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0)
            fail(causes::text(Cause::CannotReadPart, {name, reason(zip_get_error(zip_))}));
        if ((st.valid & ZIP_STAT_SIZE) && st.size > limit)
            fail(causes::text(Cause::PartTooLarge, {name, std::to_string(st.size), std::to_string(limit)}));
        zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
        if (!file)
            fail(causes::text(Cause::CannotReadPart, {name, reason(zip_get_error(zip_))}));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, &zip_fclose);
        std::vector<char> buffer(1 << 16);
        std::uint64_t total = 0;
        for (;;) {
            zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0)
                fail(causes::text(Cause::CannotReadPart, {name, reason(zip_file_get_error(file))}));
            total += static_cast<std::uint64_t>(n);
            if (total > limit)
                fail(causes::text(Cause::PartInflatesPastLimit, {name, std::to_string(limit)}));
            sink(buffer.data(), static_cast<std::size_t>(n), n == 0);
            if (n == 0)
                break;
        }
    }

    void parse(const std::string& name, std::uint64_t limit, XmlHandler& handler) const
    {
        XmlParser parser(name, handler, tokenLimit_);
        read(name, limit, [&](const char* data, std::size_t n, bool final) { parser.feed(data, n, final); });
    }

private:
    // The library's reason for an error, its code in Japanese in front.
    static std::string reason(zip_error_t* error)
    {
        return causes::archiveReason(zip_error_code_zip(error), zip_error_strerror(error));
    }

    zip_t* zip_ = nullptr;
    std::uint64_t tokenLimit_;
};

// ---------------------------------------------------------------------------------------
// Workbook, relationships.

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
            sheetIds.emplace_back(id ? id : "");
            sheetNames.emplace_back(sheetName ? sheetName : "");
        } else if (name == "workbookView" && !sawView_) {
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
        if (id && target)
            byId[id] = {type ? type : "", target, mode && std::string_view(mode) == "External"};
    }
    void end(std::string_view) override { }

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

// ---------------------------------------------------------------------------------------
// Shared strings: one buffer, one offset per string.

// Shared strings: one buffer, one offset per string. A string longer than a cell can hold
// is refused as it grows.
class SharedStrings : public XmlHandler {
public:
    explicit SharedStrings(std::uint64_t textLimit) : textLimit_(textLimit) { }

    std::size_t size() const { return offsets_.size() - 1; }
    std::string_view at(std::size_t i) const
    {
        return std::string_view(chars_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
    }

    void start(std::string_view name, const XML_Char**) override
    {
        if (name == "si") {
            inSi_ = true;
            chars_.resize(offsets_.back()); // a string left open by a malformed part
        } else if (inSi_ && name == "rPh") {
            ++phonetic_;
        } else if (inSi_ && name == "t" && phonetic_ == 0) {
            inT_ = true;
        }
    }
    void end(std::string_view name) override
    {
        if (name == "si" && inSi_) {
            decodeEscapes(chars_, offsets_.back());
            if (chars_.size() > std::numeric_limits<std::uint32_t>::max())
                fail(causes::text(Cause::SharedStringsPastLimit));
            offsets_.push_back(static_cast<std::uint32_t>(chars_.size()));
            inSi_ = false;
        } else if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            inT_ = false;
        }
    }
    void text(std::string_view s) override
    {
        if (!inT_)
            return;
        if (chars_.size() - offsets_.back() + s.size() > textLimit_)
            fail(causes::text(Cause::SharedStringTooLong, {std::to_string(size() + 1), std::to_string(textLimit_)}));
        chars_ += s;
    }

private:
    std::uint64_t textLimit_;
    std::string chars_;
    std::vector<std::uint32_t> offsets_{0}; // four bytes a string: an empty one, <si/>, takes five in the part
    bool inSi_ = false;
    bool inT_ = false;
    int phonetic_ = 0;
};

struct Styles : XmlHandler {
    std::unordered_map<std::uint64_t, std::string> customFormats;
    std::vector<std::uint64_t> xfFormat; // numFmtId of each cell style

    void start(std::string_view name, const XML_Char** atts) override
    {
        if (name == "numFmt") {
            const char* id = attr(atts, "numFmtId");
            const char* code = attr(atts, "formatCode");
            if (id && code)
                if (auto v = parseUnsigned(id))
                    customFormats[*v] = code;
        } else if (name == "cellXfs") {
            inCellXfs_ = true;
        } else if (name == "xf" && inCellXfs_) {
            const char* id = attr(atts, "numFmtId");
            auto v = id ? parseUnsigned(id) : std::optional<std::uint64_t>(0);
            xfFormat.push_back(v.value_or(0));
        }
    }
    void end(std::string_view name) override
    {
        if (name == "cellXfs")
            inCellXfs_ = false;
    }

    // How each cell style shows a number; the styles of one format share it.
    std::vector<std::shared_ptr<const NumberFormat>> formats() const
    {
        std::unordered_map<std::uint64_t, std::shared_ptr<const NumberFormat>> byId;
        std::vector<std::shared_ptr<const NumberFormat>> result;
        result.reserve(xfFormat.size());
        for (auto id : xfFormat) {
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

private:
    bool inCellXfs_ = false;
};

// ---------------------------------------------------------------------------------------
// The worksheet, read twice: once to find how far its used cells reach, which every line
// is padded to, then to write the CSV as the rows stream by. Nothing grows with the sheet:
// a cell's text is written where the cell stands, straight from the shared strings.

// The CSV as it is written: counted as it grows and refused the moment it passes its
// limit, handed to the sink in pieces of about a megabyte.
class CsvWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    CsvWriter(std::uint64_t limit, Sink sink) : limit_(limit), sink_(std::move(sink)) { buffer_.reserve(kPiece); }

    void put(std::string_view text)
    {
        count(text.size());
        buffer_ += text;
        flushWhenFull();
    }

    void repeat(char c, std::uint64_t times)
    {
        count(times);
        while (times > 0) {
            const std::size_t n = std::min<std::uint64_t>(times, kPiece);
            buffer_.append(n, c);
            times -= n;
            flushWhenFull();
        }
    }

    // A field, by the one rule for delimited text (gridtext.h).
    void field(std::string_view text)
    {
        const std::size_t before = buffer_.size();
        appendDelimitedField(buffer_, text, ',');
        count(buffer_.size() - before);
        flushWhenFull();
    }

    void finish()
    {
        sink_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kPiece = 1 << 20;

    void count(std::uint64_t bytes)
    {
        written_ += bytes;
        if (written_ > limit_)
            fail(causes::text(Cause::CsvPastLimit, {std::to_string(limit_)}));
    }
    void flushWhenFull()
    {
        if (buffer_.size() >= kPiece)
            finish();
    }

    std::uint64_t limit_;
    Sink sink_;
    std::string buffer_;
    std::uint64_t written_ = 0;
};

using NumberFormats = std::vector<std::shared_ptr<const NumberFormat>>;

class SheetReader : public XmlHandler {
public:
    // Without a writer, the reader only measures: lastColumn(), refusing the
    // sheet as soon as its lines' separators alone pass the CSV's limit. With one, it
    // writes every line up to the last used row, padded to width fields.
    SheetReader(const SharedStrings& strings, const NumberFormats& formats, bool date1904,
        const detail::ConvertLimits& limits, CsvWriter* out = nullptr, std::uint32_t width = 0)
        : strings_(strings), formats_(formats), date1904_(date1904), limits_(limits), out_(out), width_(width)
    {
    }

    std::uint32_t lastColumn() const { return lastColumn_; }

    void start(std::string_view name, const XML_Char** atts) override
    {
        if (name == "sheetData") {
            inSheetData_ = true;
        } else if (!inSheetData_) {
            return;
        } else if (name == "row") {
            startRow(atts);
        } else if (name == "c" && inRow_) {
            startCell(atts);
        } else if (!inCell_) {
            return;
        } else if (name == "v") {
            inV_ = true;
            value_.clear();
        } else if (name == "is") {
            inIs_ = true;
            value_.clear();
        } else if (name == "rPh" && inIs_) {
            ++phonetic_;
        } else if (name == "t" && inIs_ && phonetic_ == 0) {
            inT_ = true;
        }
    }

    void end(std::string_view name) override
    {
        if (!inSheetData_)
            return;
        if (name == "sheetData") {
            inSheetData_ = false;
        } else if (name == "row" && inRow_) {
            endRow();
        } else if (name == "c" && inCell_) {
            endCell();
        } else if (!inCell_) {
            return;
        } else if (name == "v" && inV_) {
            inV_ = false;
            hasValue_ = true;
        } else if (name == "is" && inIs_) {
            inIs_ = false;
            hasValue_ = true;
        } else if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            inT_ = false;
        }
    }

    void text(std::string_view s) override
    {
        // Measuring needs no values.
        if (!out_ || !(inV_ || inT_))
            return;
        if (value_.size() + s.size() > limits_.cellTextBytes)
            fail(
                causes::text(Cause::CellTextTooLong, {cellName(row_, column_), std::to_string(limits_.cellTextBytes)}));
        value_ += s;
    }

private:
    void startRow(const XML_Char** atts)
    {
        std::uint64_t number = row_ + 1;
        if (const char* r = attr(atts, "r")) {
            auto v = parseUnsigned(r);
            if (!v || *v == 0)
                fail(causes::text(Cause::MalformedRowNumber, {std::string(r).substr(0, 20)}));
            number = *v;
        }
        if (number > kMaxRows)
            fail(causes::text(Cause::RowNumberTooLarge, {std::to_string(number)}));
        if (number <= row_)
            fail(causes::text(Cause::RowsOutOfOrder, {std::to_string(number), std::to_string(row_)}));
        row_ = static_cast<std::uint32_t>(number);
        inRow_ = true;
        column_ = 0;
        fields_ = 0;
    }

    void endRow()
    {
        inRow_ = false;
        if (fields_ == 0)
            return;
        lastRow_ = row_;
        lastColumn_ = std::max(lastColumn_, fields_);
        if (out_) {
            out_->repeat(',', width_ - fields_);
            out_->put("\r\n");
            nextLine_ = row_ + 1;
            return;
        }
        // Every line so far holds at least its separators and its line break.
        const std::uint64_t least = kBom.size() + std::uint64_t{lastRow_} * (lastColumn_ + 1);
        if (least > limits_.csvBytes)
            fail(causes::text(Cause::CsvAtLeastPastLimit, {std::to_string(least), std::to_string(limits_.csvBytes)}));
    }

    void startCell(const XML_Char** atts)
    {
        std::uint32_t column = column_ + 1;
        if (const char* r = attr(atts, "r"))
            column = parseCellRef(r).second;
        else if (column > kMaxColumns)
            fail(causes::text(Cause::CellBeyondXfd, {std::to_string(row_)}));
        if (column <= column_)
            fail(causes::text(Cause::CellsOutOfOrder, {cellName(row_, column), cellName(row_, column_)}));
        column_ = column;
        const char* t = attr(atts, "t");
        type_ = t ? t : "n";
        style_ = 0;
        if (const char* s = attr(atts, "s"))
            style_ = parseUnsigned(s).value_or(0);
        inCell_ = true;
        hasValue_ = false;
        value_.clear();
        phonetic_ = 0;
    }

    void endCell()
    {
        inCell_ = inV_ = inIs_ = inT_ = false;
        if (!hasValue_)
            return;
        if (out_) {
            if (fields_ == 0) {
                // The rows without values before this one are lines of empty fields.
                for (; nextLine_ < row_; ++nextLine_) {
                    out_->repeat(',', width_ - 1);
                    out_->put("\r\n");
                }
            }
            // Separators up to this column: the cells in between are empty.
            out_->repeat(',', column_ - fields_ - (fields_ == 0 ? 1 : 0));
            display();
        }
        fields_ = column_;
    }

    void display()
    {
        if (type_ == "s") {
            auto index = parseUnsigned(value_);
            if (!index || *index >= strings_.size())
                fail(causes::text(Cause::UnknownSharedString,
                    {cellName(row_, column_), value_.substr(0, 20), std::to_string(strings_.size())}));
            out_->field(strings_.at(*index));
        } else if (type_ == "inlineStr" || type_ == "str") {
            decodeEscapes(value_);
            out_->field(value_);
        } else if (type_ == "b") {
            auto v = trim(value_);
            out_->field(v == "0" || v == "false" ? "FALSE" : "TRUE");
        } else if (type_ == "e" || type_ == "d") {
            // Error texts (#N/A) as they stand; ISO dates (t="d") as written.
            out_->field(trim(value_));
        } else if (type_ == "n") {
            auto number = parseNumber(value_);
            if (!number)
                fail(causes::text(Cause::NotANumber, {cellName(row_, column_), value_.substr(0, 20)}));
            const NumberFormat* format = style_ < formats_.size() ? formats_[style_].get() : nullptr;
            out_->field(format ? format->show(*number, date1904_) : formatGeneral(*number));
        } else {
            fail(causes::text(Cause::UnknownCellType, {cellName(row_, column_), type_.substr(0, 20)}));
        }
    }

    const SharedStrings& strings_;
    const NumberFormats& formats_;
    bool date1904_;
    const detail::ConvertLimits& limits_;
    CsvWriter* out_;
    std::uint32_t width_;

    std::uint32_t lastRow_ = 0, lastColumn_ = 0;
    std::uint32_t nextLine_ = 1; // the next line to write

    bool inSheetData_ = false, inRow_ = false, inCell_ = false, inV_ = false, inIs_ = false, inT_ = false;
    int phonetic_ = 0;
    std::uint32_t row_ = 0, column_ = 0, fields_ = 0;
    std::string type_;
    std::uint64_t style_ = 0;
    bool hasValue_ = false;
    std::string value_;
};

// The CSV of a sheet, given a way to stream the sheet's part through a handler: every line
// from row 1 to the last used row, padded to the last used column, each ended by CR LF --
// the last line too, as the spreadsheet's CSV save ends its file with a line break. A
// sheet without values gives the mark alone.
void writeSheetCsv(const std::function<void(XmlHandler&)>& parseSheet, const SharedStrings& strings,
    const NumberFormats& formats, bool date1904, const detail::ConvertLimits& limits, const CsvWriter::Sink& sink)
{
    SheetReader extent(strings, formats, date1904, limits);
    parseSheet(extent);
    CsvWriter csv(limits.csvBytes, sink);
    csv.put(kBom);
    SheetReader writer(strings, formats, date1904, limits, &csv, extent.lastColumn());
    parseSheet(writer);
    csv.finish();
}

struct Parts {
    std::string sheet;
    std::string sharedStrings; // empty when the workbook has none
    std::string styles;
    bool date1904 = false;
};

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
    if (workbook.activeTab >= workbook.sheetIds.size())
        fail(causes::text(
            Cause::NoSuchSheetNumber, {std::to_string(workbook.activeTab), std::to_string(workbook.sheetIds.size())}));

    Relationships rels;
    zip.parse("xl/_rels/workbook.xml.rels", limits.otherPartBytes, rels);
    const std::string& id = workbook.sheetIds[workbook.activeTab];
    const std::string& sheetName = workbook.sheetNames[workbook.activeTab];
    auto rel = rels.byId.find(id);
    if (id.empty() || rel == rels.byId.end() || rel->second.external)
        fail(causes::text(Cause::SheetWithoutPart, {sheetName}));
    if (!rel->second.type.ends_with("/worksheet"))
        fail(causes::text(Cause::NotAWorksheet, {sheetName}));

    Parts parts;
    parts.sheet = resolveTarget(rel->second.target);
    parts.date1904 = workbook.date1904;
    auto companion = [&](std::string_view typeSuffix, const char* fallback) {
        if (const Relationship* r = rels.ofType(typeSuffix))
            return resolveTarget(r->target);
        return zip.has(fallback) ? std::string(fallback) : std::string();
    };
    parts.sharedStrings = companion("/sharedStrings", "xl/sharedStrings.xml");
    parts.styles = companion("/styles", "xl/styles.xml");
    return parts;
}

} // namespace

namespace detail {

std::string convertParts(std::string_view sheetXml, std::string_view sharedStringsXml, std::string_view stylesXml,
    bool date1904, const ConvertLimits& limits)
{
    if (sheetXml.size() > limits.sheetBytes)
        fail(causes::text(Cause::SheetPartTooLarge, {std::to_string(limits.sheetBytes)}));
    SharedStrings strings(limits.cellTextBytes);
    if (!sharedStringsXml.empty())
        parseXml("shared strings", sharedStringsXml, limits.tokenBytes, strings);
    Styles styles;
    if (!stylesXml.empty())
        parseXml("styles", stylesXml, limits.tokenBytes, styles);
    std::string csv;
    writeSheetCsv([&](XmlHandler& sheet) { parseXml("sheet", sheetXml, limits.tokenBytes, sheet); }, strings,
        styles.formats(), date1904, limits, [&](std::string_view chunk) { csv += chunk; });
    return csv;
}

void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format, const ConvertLimits& limits)
{
    if (format != kCsvUtf8Format)
        throw ConvertError(
            causes::text(Cause::UnknownCsvFormat, {excelFile, std::to_string(format), std::to_string(kCsvUtf8Format)}));
    try {
        Zip zip(excelFile, limits.tokenBytes);
        Parts parts = locateParts(zip, limits);
        SharedStrings strings(limits.cellTextBytes);
        if (!parts.sharedStrings.empty())
            zip.parse(parts.sharedStrings, limits.sharedStringsBytes, strings);
        Styles styles;
        if (!parts.styles.empty())
            zip.parse(parts.styles, limits.otherPartBytes, styles);
        // Written beside outFile and renamed onto it once complete (text::OutputFile).
        std::optional<text::OutputFile> out;
        writeSheetCsv([&](XmlHandler& sheet) { zip.parse(parts.sheet, limits.sheetBytes, sheet); }, strings,
            styles.formats(), parts.date1904, limits,
            [&](std::string_view chunk) {
                if (!out)
                    out.emplace(outFile); // once the sheet has been measured
                out->write(chunk);
            });
        if (!out)
            out.emplace(outFile);
        out->commit();
    } catch (const std::exception& e) {
        throw ConvertError(causes::text(Cause::CannotConvert, {excelFile, causes::exceptionText(e)}));
    }
}

} // namespace detail

void ConvertExcelFile(const std::string& excelFile, const std::string& outFile, int format)
{
    detail::ConvertExcelFile(excelFile, outFile, format, detail::ConvertLimits{});
}

} // namespace qorvel::claimintake
