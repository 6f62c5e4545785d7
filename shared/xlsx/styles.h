// The styles part: the number format of each cell style (custom format codes by id, the
// numFmtId of every cellXfs entry), and how each style shows a number (numberformat.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/xlsx/numberformat.h"
#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake::detail {

// How each cell style shows a number, by the style's index (a cell's s attribute).
using NumberFormats = std::vector<std::shared_ptr<const NumberFormat>>;

struct Styles : XmlHandler {
    std::unordered_map<std::uint64_t, std::string> customFormats;
    std::vector<std::uint64_t> xfFormat; // numFmtId of each cell style

    void start(std::string_view name, const XML_Char** atts) override;
    void end(std::string_view name) override;

    // How each cell style shows a number; the styles of one format share it.
    std::vector<std::shared_ptr<const NumberFormat>> formats() const;

private:
    bool inCellXfs_ = false;
};

} // namespace qorvel::claimintake::detail
