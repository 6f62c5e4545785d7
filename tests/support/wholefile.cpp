/*
 * Loads a file whole and returns its bytes or its lines as strings of the caller's own. Raw bytes
 * feed the UTF-8 reader, which strips the byte-order mark, decodes or checks the rest and only
 * then cuts it into lines; cutLines alone returns views, so its caller keeps the text alive.
 */
#include "tests/support/wholefile.h"

#include "shared/core/text.h"

namespace qorvel::fixtures {

std::string readFile(const std::string& path)
{
    text::InputFile file(path);
    std::string bytes(file.size(), '\0');
    file.readAll(bytes.data(), [](std::string_view) {});
    return bytes;
}

std::vector<std::string> readTextLines(const std::string& path)
{
    text::TextFile file(path);
    std::vector<std::string> lines;
    lines.reserve(file.lineCount());
    std::string buffer;
    for (std::string_view line; file.nextLine(line, buffer);)
        lines.emplace_back(line);
    return lines;
}

std::vector<std::string> readUtf8Lines(const std::string& path)
{
    const std::string bytes = readFile(path);
    const text::ByteOrderMark mark = text::byteOrderMark(bytes);
    std::string_view body = std::string_view(bytes).substr(mark.length);
    // Declared outside the branch because body views it until the lines are cut.
    std::string decoded;
    if (mark.encoding == text::Encoding::Utf16LE || mark.encoding == text::Encoding::Utf16BE) {
        decoded = text::decodeUtf16(body, mark.encoding, mark.length);
        body = decoded;
    } else {
        text::checkUtf8(body, mark.length);
    }
    std::vector<std::string> lines;
    // Each line is copied, since the views end with the local buffers.
    for (std::string_view line : cutLines(body))
        lines.emplace_back(line);
    return lines;
}

std::vector<std::string_view> cutLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    text::LineCutter cutter(text);
    for (std::string_view line; cutter.next(line);)
        lines.push_back(line);
    return lines;
}

} // namespace qorvel::fixtures
