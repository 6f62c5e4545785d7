// Streaming XML with expat (xmlfeed.h): the parser, its feeding and its handlers' guard.
#include "shared/xlsx/xmlfeed.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "shared/core/causes.h"
#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

namespace {

using causes::Cause;

std::string_view localName(const XML_Char* name)
{
    // Expat writes a name as namespace, separator, local name. The last separator counts, as the
    // namespace might hold that character itself; a name without a namespace passes whole.
    std::string_view n(name);
    auto pos = n.rfind(kNsSep);
    return pos == std::string_view::npos ? n : n.substr(pos + 1);
}

} // namespace

const char* relIdAttr(const XML_Char** atts)
{
    for (; *atts; atts += 2) {
        std::string_view n(atts[0]);
        auto pos = n.rfind(kNsSep);
        // Only the end of the namespace is compared, as the transitional and strict forms differ
        // before it. A plain id attribute has no separator and does not match.
        if (pos != std::string_view::npos && n.substr(pos + 1) == "id" && n.substr(0, pos).ends_with("relationships"))
            return atts[1];
    }
    return nullptr;
}

XmlParser::XmlParser(std::string part, XmlHandler& handler, std::uint64_t tokenLimit)
    : part_(std::move(part)), handler_(handler), tokenLimit_(tokenLimit)
{
    parser_ = XML_ParserCreateNS(nullptr, kNsSep);
    if (!parser_)
        throw std::bad_alloc();
    // The callbacks get this pointer back as self, so the object must stay at its address while
    // the parser lives.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlParser::onStart, &XmlParser::onEnd);
    XML_SetCharacterDataHandler(parser_, &XmlParser::onText);
    // Workbook parts never carry a document type; refusing one keeps entity
    // expansion and external entities out.
    XML_SetStartDoctypeDeclHandler(parser_, &XmlParser::onDoctype);
}

XmlParser::~XmlParser()
{
    XML_ParserFree(parser_);
}

void XmlParser::feed(const char* data, std::size_t size, bool final)
{
    constexpr std::size_t kPiece = 64 << 10;
    for (;;) {
        const std::size_t n = std::min(size, kPiece);
        pending_.append(data, n);
        data += n;
        size -= n;
        const bool last = final && size == 0;
        // A 200 KiB tag at the start goes over as 64, 64 and then 128 KiB, so it is scanned three
        // times and not four; the gain grows with the length. Bytes held back wait in pending_ for
        // the next call, so the last call must be the final one.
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
        // With 100000 bytes fed and a token begun at 98000, 2000 are unfinished. The min keeps the
        // unsigned subtraction from wrapping.
        unfinished_ = at < 0 ? 0 : fed_ - std::min(fed_, static_cast<std::uint64_t>(at));
        if (unfinished_ > tokenLimit_)
            fail(causes::text(Cause::TokenTooLong, {part_, std::to_string(tokenLimit_)}));
        if (size == 0)
            return;
    }
}

[[noreturn]] void XmlParser::raise()
{
    // The handler's own error goes first: after XML_StopParser, expat itself would only report an
    // aborted parse.
    if (!error_.empty())
        fail(causes::text(Cause::InPart, {part_, error_}));
    fail(causes::text(Cause::MalformedXml,
        {part_, std::to_string(XML_GetCurrentLineNumber(parser_)),
            std::to_string(XML_GetCurrentColumnNumber(parser_)),
            causes::xmlReason(XML_GetErrorCode(parser_), XML_ErrorString(XML_GetErrorCode(parser_)))}));
}

template <typename F>
void XmlParser::guarded(void* self, F&& f)
{
    auto* p = static_cast<XmlParser*>(self);
    // Expat may still deliver a few callbacks after a stop; they must not reach a handler that has
    // failed.
    if (!p->error_.empty())
        return;
    // An exception must not unwind through expat's C frames, so its text is kept and raise()
    // throws it again once XML_Parse has returned.
    try {
        f(p->handler_);
    } catch (const std::exception& e) {
        // An empty error_ means no failure, so an exception without a message gets a text of its
        // own.
        p->error_ = *e.what() ? causes::exceptionText(e) : causes::text(Cause::ConversionFailed);
        XML_StopParser(p->parser_, XML_FALSE);
    }
}

void XMLCALL XmlParser::onStart(void* self, const XML_Char* name, const XML_Char** atts)
{
    guarded(self, [&](XmlHandler& h) { h.start(localName(name), atts); });
}

void XMLCALL XmlParser::onEnd(void* self, const XML_Char* name)
{
    guarded(self, [&](XmlHandler& h) { h.end(localName(name)); });
}

void XMLCALL XmlParser::onText(void* self, const XML_Char* s, int len)
{
    // Expat may split one run of text over several calls and does not end it with a zero, so a
    // handler has to join the pieces.
    guarded(self, [&](XmlHandler& h) { h.text(std::string_view(s, static_cast<std::size_t>(len))); });
}

void XMLCALL XmlParser::onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    guarded(self, [](XmlHandler&) { fail(causes::text(Cause::DoctypeNotAllowed)); });
}

void parseXml(const std::string& part, std::string_view xml, std::uint64_t tokenLimit, XmlHandler& handler)
{
    XmlParser parser(part, handler, tokenLimit);
    parser.feed(xml.data(), xml.size(), true);
}

} // namespace qorvel::claimintake::detail
