// Streaming XML with expat: handlers get local names; a handler's failure stops the parse
// and is reported instead of expat's own error. Bytes go to expat in pieces at least as
// long as the token it has not finished, and a token longer than its limit is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <expat.h>

namespace qorvel::claimintake::detail {

// What separates a name's namespace from its local name, as expat is told to write it.
constexpr char kNsSep = '|';

// An attribute without namespace (r, t, s, activeTab, ...).
inline const char* attr(const XML_Char** atts, std::string_view name)
{
    for (; *atts; atts += 2)
        if (name == atts[0])
            return atts[1];
    return nullptr;
}

// The relationship id attribute (r:id), whatever its prefix.
const char* relIdAttr(const XML_Char** atts);

class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, const XML_Char** atts) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) { }
};

class XmlParser {
public:
    XmlParser(std::string part, XmlHandler& handler, std::uint64_t tokenLimit);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // Hands bytes to expat, which scans a token that the bytes so far leave unfinished again
    // from its start each time it is given more: fed in small pieces, a long token would
    // cost time growing with the square of its length. So the bytes go over in pieces at
    // least as long as the unfinished token, which keeps the scanning within a few times
    // the part's size; a token of which more than the limit has come unfinished is
    // refused. (A token is a tag with its attributes, a comment, a declaration or a
    // processing instruction; text and CDATA reach the handler in pieces as they come.)
    void feed(const char* data, std::size_t size, bool final);

private:
    [[noreturn]] void raise();

    template <typename F>
    static void guarded(void* self, F&& f);
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** atts);
    static void XMLCALL onEnd(void* self, const XML_Char* name);
    static void XMLCALL onText(void* self, const XML_Char* s, int len);
    static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int);

    std::string part_;
    XmlHandler& handler_;
    std::uint64_t tokenLimit_;
    XML_Parser parser_;
    std::string error_;
    std::string pending_;          // bytes not yet handed to expat
    std::uint64_t fed_ = 0;        // bytes handed to expat
    std::uint64_t unfinished_ = 0; // of those, the ones of a token not yet complete
};

// A part held in memory, streamed through handler.
void parseXml(const std::string& part, std::string_view xml, std::uint64_t tokenLimit, XmlHandler& handler);

} // namespace qorvel::claimintake::detail
