/*
 * Turns a line into cells and finds the separator a user's file was written with. split() walks
 * the line from left to right and returns views, copying only quoted fields with a doubled quote
 * into unquoted_. userFileCells() cleans such fields, and separatorOf() splits one line by tab and
 * by comma and lets the caller's test choose.
 */
#include "shared/core/fields.h"

#include "shared/core/db.h"
#include "shared/core/gridtext.h"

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
                // A doubled quote is stepped over as a pair, so "a""b" closes at its last quote
                // and yields a"b.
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
            // Scanning resumes right after the closing quote: "ab"x,c gives ab, x and c.
            i = close == std::string_view::npos ? n : close + 1;
        } else {
            std::size_t sep = line.find(separator, i);
            if (sep == std::string_view::npos)
                sep = n;
            fields_.push_back(line.substr(i, sep - i));
            i = sep;
        }
        // A separator in last place adds the empty field that the loop would end too early to see:
        // a, gives two fields, and a lone comma gives two empty ones.
        if (i < n && line[i] == separator) {
            if (i + 1 == n)
                fields_.emplace_back();
            ++i;
        }
    }
    return fields_;
}

std::vector<std::string_view> userFileCells(const std::vector<std::string_view>& fields)
{
    std::vector<std::string_view> cells;
    cells.reserve(fields.size());
    // The end is cut first, so cellFromSpreadsheet() gets the field without trailing blanks.
    for (std::string_view field : fields)
        cells.push_back(cellFromSpreadsheet(db::trimBoundText(field)));
    return cells;
}

std::optional<char> separatorOf(std::string_view line, const ExpectedCells& expected)
{
    // Two splitters, because a second split() on the same one would overwrite the fields of the
    // first.
    FieldSplitter byTab, byComma;
    const std::vector<std::string_view>& tabFields = byTab.split(line, kTab);
    const std::vector<std::string_view>& commaFields = byComma.split(line, kComma);
    auto holdsText = [](const std::vector<std::string_view>& fields) {
        for (std::string_view field : fields)
            for (char c : field)
                if (static_cast<unsigned char>(c) > 0x20)
                    return true;
        return false;
    };
    if (!holdsText(tabFields) && !holdsText(commaFields))
        return std::nullopt;
    const bool tab = expected(tabFields), comma = expected(commaFields);
    if (tab != comma)
        return tab ? kTab : kComma;
    // Both or neither fitted. A line with one cell either way counts 1 against 1 and so falls to
    // the comma.
    return tabFields.size() > commaFields.size() ? kTab : kComma;
}

} // namespace qorvel::text
