// Cutting a text into lines, and counting them without cutting: the two must agree, as the
// progress of a file step counts on it.
#pragma once

#include <cstddef>
#include <string_view>

namespace qorvel::text {

// Cuts a text into lines one at a time: at CR LF, lone LF and lone CR. The text after the
// last break is a line only when it is not empty, so a final break adds no line; every
// other empty line is kept.
class LineCutter {
public:
    explicit LineCutter(std::string_view text);
    bool next(std::string_view& line);

private:
    const char* p_;
    const char* end_;
    const char* nextLf_;
    const char* nextCr_;
};

// Counts the line breaks of a text given in pieces, so that a large file can be counted
// while it is read; lines() then gives the number of lines LineCutter cuts from the text
// given so far.
class LineBreakCount {
public:
    void add(std::string_view bytes);
    std::size_t lines() const;

private:
    std::size_t lf_ = 0, cr_ = 0, pairs_ = 0;
    char last_ = '\n'; // the last byte given; a text not yet begun ends as after a break
};

// The number of lines LineCutter cuts from a text, counted without cutting them.
std::size_t countLines(std::string_view text);

} // namespace qorvel::text
