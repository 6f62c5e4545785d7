// The reader the programs use on arbitrary bytes: the file is read by TextFile and its
// lines taken through DecodedLines, while a large file is still being counted: an
// InputError, or lines without a line break, as many as the file's line count. The same
// file is read again by a second TextFile, counted first and then read line by line in
// pieces of the usual size: both end with the same InputError or give the same lines,
// wherever the first one's pieces end (a CR LF, a code page 932 or UTF-8 character, a
// UTF-16 code unit or surrogate pair cut in two).
// The first byte steers: it cuts the text into the pieces (0 to 16 bytes) a line count is
// given as a file is counted while it arrives, which must agree with the lines cut; it
// sets the size of the first reader's pieces (1 to 16 bytes, a few thousand for a large
// file); and one value in sixteen repeats the text past the size from which DecodedLines
// decodes on its second thread.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/ownfolder.h"
#include "shared/core/text.h"

namespace {

using qorvel::text::InputError;

bool holdsBreak(std::string_view line)
{
    return line.find_first_of("\r\n") != std::string_view::npos;
}

// The count of a text given in pieces of up to 16 bytes, their lengths drawn from seed.
void countInPieces(std::string_view text, unsigned seed)
{
    std::size_t cut = 0;
    qorvel::text::LineCutter cutter(text);
    for (std::string_view line; cutter.next(line);)
        ++cut;
    qorvel::text::LineBreakCount count;
    for (std::size_t at = 0; at < text.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = (seed >> 16) % 17;
        count.add(text.substr(at, length));
        at += length;
    }
    if (count.lines() != cut || qorvel::text::countLines(text) != cut)
        std::abort();
}

struct Outcome {
    std::vector<std::string> lines;
    std::string error; // empty when every line was read
};

// The lines through DecodedLines in pieces of pieceBytes, the count taken at the end.
Outcome readAhead(const std::string& path, std::size_t pieceBytes)
{
    Outcome outcome;
    try {
        qorvel::text::TextFile file(path, qorvel::text::TextFile::Unmarked::Cp932, pieceBytes);
        qorvel::text::DecodedLines lines(file);
        for (std::string_view line; lines.next(line);) {
            if (holdsBreak(line))
                std::abort();
            outcome.lines.emplace_back(line);
        }
        if (outcome.lines.size() != file.lineCount())
            std::abort();
    } catch (const InputError& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// The lines counted first, then read one by one in the usual pieces.
Outcome readCounted(const std::string& path)
{
    Outcome outcome;
    try {
        qorvel::text::TextFile file(path);
        const std::size_t count = file.lineCount();
        std::string buffer;
        for (std::string_view line; file.nextLine(line, buffer);)
            outcome.lines.emplace_back(line);
        if (outcome.lines.size() != count)
            std::abort();
    } catch (const InputError& e) {
        outcome.error = e.what();
    }
    return outcome;
}

// The same error or the same lines; before an error, the reader that counts first may
// stop sooner (a UTF-16 text that cannot be decoded fails its count), never later, and
// the lines both gave agree.
void read(const std::string& path, std::size_t pieceBytes)
{
    const Outcome ahead = readAhead(path, pieceBytes);
    const Outcome counted = readCounted(path);
    if (ahead.error != counted.error || counted.lines.size() > ahead.lines.size()
        || !std::equal(counted.lines.begin(), counted.lines.end(), ahead.lines.begin())
        || (ahead.error.empty() && ahead.lines != counted.lines))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned steer = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    countInPieces(body, steer);
    std::string bytes(body);
    if (steer % 16 == 1 && !body.empty()) {
        const std::size_t target = qorvel::text::DecodedLines::kThreadFrom + 64;
        bytes.reserve(target + body.size());
        while (bytes.size() < target)
            bytes += body;
    }
    const std::filesystem::path path = ownFolder("fuzz_decode") / "input.txt";
    writeBytes(path, bytes);
    // Pieces of a few bytes over a large file would make one input take seconds.
    const std::size_t pieceBytes = 1 + steer / 16;
    read(path.string(), bytes.size() >= qorvel::text::DecodedLines::kThreadFrom ? 4093 * pieceBytes : pieceBytes);
    return 0;
}
