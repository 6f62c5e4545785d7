// The CSV as it is written: counted as it grows and refused the moment it passes its
// limit, handed to the sink in pieces of about a megabyte; fields quoted by the one rule
// for delimited text (gridtext.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shared/core/causes.h"
#include "shared/core/gridtext.h"
#include "shared/xlsx/partvalues.h"

namespace qorvel::claimintake::detail {

// The byte-order mark the CSV starts with.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The CSV as it is written: counted as it grows and refused the moment it passes its
// limit, handed to the sink in pieces of about a megabyte.
class CsvWriter {
public:
    using Sink = std::function<void(std::string_view)>;

    CsvWriter(std::uint64_t limit, Sink sink);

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

    void finish();

private:
    static constexpr std::size_t kPiece = 1 << 20;

    void count(std::uint64_t bytes)
    {
        written_ += bytes;
        if (written_ > limit_)
            fail(causes::text(causes::Cause::CsvPastLimit, {std::to_string(limit_)}));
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

} // namespace qorvel::claimintake::detail
