#include "shared/core/fields.h"

namespace qorvel::text {

const std::vector<std::string_view>& FieldSplitter::split(std::string_view line, char separator)
{
    fields_.clear();
    unquoted_.clear();
    // Reserved up front so that views into it survive later appends of the same line.
    if (unquoted_.capacity() < line.size())
        unquoted_.reserve(line.size());
    const std::size_t n = line.size();
    std::size_t i = 0;
    while (i < n) {
        if (line[i] == '"') {
            const std::size_t start = ++i;
            bool doubled = false;
            std::size_t close = std::string_view::npos;
            while (i < n) {
                std::size_t q = line.find('"', i);
                if (q == std::string_view::npos)
                    break;
                if (q + 1 < n && line[q + 1] == '"') {
                    doubled = true;
                    i = q + 2;
                    continue;
                }
                close = q;
                break;
            }
            const std::size_t stop = close == std::string_view::npos ? n : close;
            std::string_view raw = line.substr(start, stop - start);
            if (doubled) {
                const std::size_t from = unquoted_.size();
                for (std::size_t k = 0; k < raw.size(); ++k) {
                    unquoted_.push_back(raw[k]);
                    if (raw[k] == '"')
                        ++k; // the second of a doubled pair
                }
                fields_.emplace_back(unquoted_.data() + from, unquoted_.size() - from);
            } else {
                fields_.push_back(raw);
            }
            i = close == std::string_view::npos ? n : close + 1;
        } else {
            std::size_t sep = line.find(separator, i);
            if (sep == std::string_view::npos)
                sep = n;
            fields_.push_back(line.substr(i, sep - i));
            i = sep;
        }
        if (i < n && line[i] == separator) {
            if (i + 1 == n)
                fields_.emplace_back();
            ++i;
        }
    }
    return fields_;
}

} // namespace qorvel::text
