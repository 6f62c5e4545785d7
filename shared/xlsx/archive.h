// The zip container (libzip): a workbook's entries found by name, each streamed inflated
// through an XML handler and refused when its declared size or the bytes actually inflated
// pass the part's limit.
#pragma once

#include <cstdint>
#include <string>

#include <zip.h>

#include "shared/xlsx/xmlfeed.h"

namespace qorvel::claimintake::detail {

class Zip {
public:
    // tokenLimit: the longest XML token a part may hold (XmlParser).
    Zip(const std::string& path, std::uint64_t tokenLimit);
    ~Zip();
    Zip(const Zip&) = delete;
    Zip& operator=(const Zip&) = delete;

    bool has(const std::string& name) const;

    void parse(const std::string& name, std::uint64_t limit, XmlHandler& handler) const;

private:
    // Streams the inflated entry to sink, refusing it when its declared size or the bytes
    // actually inflated pass limit.
    template <typename Sink>
    void read(const std::string& name, std::uint64_t limit, Sink&& sink) const;

    // The library's reason for an error, its code in Japanese in front.
    static std::string reason(zip_error_t* error);

    zip_t* zip_ = nullptr;
    std::uint64_t tokenLimit_;
};

} // namespace qorvel::claimintake::detail
