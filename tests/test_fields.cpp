/*
 * Checks how a line is split into fields: quoting, doubled quotes, empty fields and unclosed
 * quotes. A table written with commas is run as it stands and again with tabs put in, and a last
 * test mixes both characters in one line.
 */
#include <gtest/gtest.h>

#include "shared/core/fields.h"

using qorvel::text::FieldSplitter;

namespace {
std::vector<std::string> split(FieldSplitter& splitter, const std::string& line, char sep)
{
    std::vector<std::string> out;
    for (auto f : splitter.split(line, sep))
        out.emplace_back(f);
    return out;
}
} // namespace

// The same rule serves tabs and commas; every case runs with both separators.
TEST(FieldRule, CasesForTabAndComma)
{
    using V = std::vector<std::string>;
    // An empty line has no fields, yet "," has two empty ones. A closing quote ends its field even
    // without a separator, so "ab"cd,e gives ab, cd and e.
    struct Case {
        std::string line; // written with ',' as the separator
        V fields;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b,c", {"a", "b", "c"}},
        {"a,,c", {"a", "", "c"}},
        {"a,", {"a", ""}},
        {"a,b,", {"a", "b", ""}},
        {",", {"", ""}},
        {",,", {"", "", ""}},
        {" a , b ", {" a ", " b "}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"a\"\"b\",c", {"a\"b", "c"}},
        {"\"\"\"\"", {"\""}},
        {"\"\"", {""}},
        {"\"\",x", {"", "x"}},
        {"\"ab\"cd,e", {"ab", "cd", "e"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"\"ab\",", {"ab", ""}},
        {"\"unclosed,x", {"unclosed,x"}},
        {"\"unclosed\"\"", {"unclosed\""}},
        {"x\"y\",z", {"x\"y\"", "z"}},
        {"a,\"b\"\"c\"\"d\",\"e\"\"\"", {"a", "b\"c\"d", "e\""}},
        {"\xE3\x80\x80全角\xE3\x80\x80,x", {"\xE3\x80\x80全角\xE3\x80\x80", "x"}},
    };
    // One splitter takes every line in turn, so anything an unclosed quote left behind would show
    // in the next case.
    FieldSplitter splitter;
    for (char sep : {',', '\t'}) {
        for (const auto& c : cases) {
            std::string line = c.line;
            V expected = c.fields;
            if (sep == '\t') {
                for (auto& ch : line)
                    if (ch == ',')
                        ch = '\t';
                // Quoted separators are part of the expected text, so "a,b" must become a, tab, b
                // here too.
                for (auto& f : expected)
                    for (auto& ch : f)
                        if (ch == ',')
                            ch = '\t';
            }
            EXPECT_EQ(split(splitter, line, sep), expected) << "[" << line << "]";
        }
    }
}

TEST(FieldRule, TheOtherSeparatorIsAnOrdinaryCharacter)
{
    FieldSplitter splitter;
    EXPECT_EQ(split(splitter, "a,b\tc", '\t'), (std::vector<std::string>{"a,b", "c"}));
    EXPECT_EQ(split(splitter, "a\tb,c", ','), (std::vector<std::string>{"a\tb", "c"}));
    // The quoted tab stays, the doubled quote becomes one, and only the last tab splits.
    EXPECT_EQ(split(splitter, "\"a\tb\"\"x\"\tc", '\t'), (std::vector<std::string>{"a\tb\"x", "c"}));
}
