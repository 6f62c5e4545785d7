// The shared strings part: every string a cell can point to, held in one buffer with one
// offset per string (rich-text runs joined, phonetic runs skipped, _xHHHH_ escapes
// decoded). A string longer than a cell can hold is refused as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake::detail {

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

    void start(std::string_view name, const XML_Char**) override;
    void end(std::string_view name) override;
    void text(std::string_view s) override;

private:
    std::uint64_t textLimit_;
    std::string chars_;
    std::vector<std::uint32_t> offsets_{0}; // four bytes a string: an empty one, <si/>, takes five in the part
    bool inSi_ = false;
    bool inT_ = false;
    int phonetic_ = 0;
};

} // namespace qorvel::claimintake::detail
