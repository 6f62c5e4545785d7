// Decoding and line cutting on arbitrary bytes: either a clean error or valid lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        std::string text = qorvel::text::decode(bytes);
        std::size_t total = 0;
        for (auto line : qorvel::text::splitLines(text)) {
            if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
                std::abort();
            total += line.size();
        }
        if (total > text.size())
            std::abort();
    } catch (const qorvel::text::InputError&) {
    }
    return 0;
}
