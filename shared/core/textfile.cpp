#include "textfile.h"

#include <cerrno>
#include <sys/mman.h>

#include "causes.h"
#include "inputfile.h"

namespace qorvel::text {

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugePagesFrom = std::size_t(16) << 20;
} // namespace

TextFile::TextFile(const std::string& path, Unmarked unmarked) : path_(path)
{
    InputFile input(path);
    size_ = input.size();
    if (size_ > 0) {
        // An anonymous mapping in huge pages where the system has them, filled at once:
        // touching a large buffer 4 KiB page by page costs more than reading the file,
        // and, unlike mapping the file itself, a private copy is safe when another program
        // shortens the file while it is read.
        const std::size_t mapped = (size_ + kHugePage - 1) / kHugePage * kHugePage;
        void* mem = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            throw InputError(causes::text(causes::Cause::CannotRead, {path, causes::systemReason(errno)}));
        bytes_.data = static_cast<char*>(mem);
        bytes_.size = mapped;
#ifdef MADV_HUGEPAGE
        // Only where it pays: finding a huge page can take the system a while.
        if (size_ >= kHugePagesFrom)
            ::madvise(mem, mapped, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
        ::madvise(mem, mapped, MADV_POPULATE_WRITE);
#endif
    }
    // The line breaks are counted piece by piece as the file arrives.
    LineBreakCount breaks;
    input.readAll(bytes_.data, [&](std::string_view piece) { breaks.add(piece); });

    const std::string_view all(bytes_.data ? bytes_.data : "", size_);
    const ByteOrderMark mark = byteOrderMark(all);
    text_ = all.substr(mark.length);
    if (mark.encoding == Encoding::Utf16LE || mark.encoding == Encoding::Utf16BE) {
        try {
            utf16Text_ = decodeUtf16(text_, mark.encoding, mark.length);
        } catch (const InputError& e) {
            throw InputError(causes::text(causes::Cause::InFile, {path, e.what()}));
        }
        text_ = utf16Text_;
    }
    lineEncoding_ = mark.encoding == Encoding::Cp932 ? Encoding::Cp932 : Encoding::Utf8;
    if (mark.encoding == Encoding::Cp932 && unmarked == Unmarked::Utf8WhenValid) {
        try {
            checkUtf8(text_, 0);
            lineEncoding_ = Encoding::Utf8;
        } catch (const InputError&) {
            // code page 932, as without the choice
        }
    }
    // A mark holds no line break; a UTF-16 text is counted again once decoded.
    lineCount_ = utf16Text_.empty() ? breaks.lines(text_) : countLines(text_);
    cutter_ = LineCutter(text_);
}

TextFile::Mapping::~Mapping()
{
    if (data)
        ::munmap(data, size);
}

void TextFile::skipLines(std::size_t count)
{
    std::string_view raw;
    for (; count > 0 && cutter_.next(raw); --count)
        ++lineNumber_;
}

bool TextFile::nextLine(std::string_view& line, std::string& buffer)
{
    std::string_view raw;
    if (!cutter_.next(raw))
        return false;
    ++lineNumber_;
    // Offsets in messages count from the start of the file (of the decoded text for UTF-16).
    const std::size_t base = utf16Text_.empty() ? static_cast<std::size_t>(raw.data() - bytes_.data)
                                                : static_cast<std::size_t>(raw.data() - utf16Text_.data());
    try {
        if (lineEncoding_ == Encoding::Utf8) {
            checkUtf8(raw, base);
            line = raw;
        } else {
            line = decodeCp932(raw, buffer, base);
        }
        return true;
    } catch (const InputError& e) {
        throw InputError(causes::text(causes::Cause::AtLine, {path_, std::to_string(lineNumber_), e.what()}));
    }
}

} // namespace qorvel::text
