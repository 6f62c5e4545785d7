// The field rule on arbitrary lines: no crash, and the fields never reach outside the
// line or the splitter's buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/core/fields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static qorvel::text::FieldSplitter splitter;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto& fields = splitter.split(line, FUZZ_SEPARATOR);
    std::size_t total = 0;
    for (auto f : fields)
        total += f.size();
    // Quotes and separators are taken away, never added.
    if (total > size)
        std::abort();
    if (size == 0 && !fields.empty())
        std::abort();
    if (size > 0 && fields.empty())
        std::abort();
    return 0;
}
