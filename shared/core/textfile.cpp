#include "textfile.h"

#include <algorithm>
#include <cstring>

#include "causes.h"

namespace qorvel::text {

namespace {

bool isUtf16(Encoding encoding)
{
    return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
}

bool isBreak(char c)
{
    return c == '\n' || c == '\r';
}

} // namespace

TextFile::TextFile(const std::string& path, Unmarked unmarked, std::size_t pieceBytes)
    : path_(path), input_(path), pieceBytes_(std::clamp<std::size_t>(pieceBytes, 1, InputFile::kPieceBytes))
{
    const std::size_t size = input_.size();
    char head[3];
    const std::size_t headLength = std::min<std::size_t>(sizeof head, size);
    readPiece(head, 0, headLength);
    mark_ = byteOrderMark(std::string_view(head, headLength));
    lineEncoding_ = mark_.encoding == Encoding::Cp932 ? Encoding::Cp932 : Encoding::Utf8;
    fileRead_ = mark_.length;
    // Offsets in messages count from the start of the file, for UTF-16 from the start of
    // the decoded text.
    windowStart_ = isUtf16(mark_.encoding) ? 0 : mark_.length;
    if (isUtf16(mark_.encoding)) {
        // Known from the size alone, and reported first, as when the text is decoded whole.
        if ((size - mark_.length) % 2 != 0)
            throw InputError(causes::text(causes::Cause::InFile,
                {path, causes::text(causes::Cause::OddUtf16Length, {std::to_string(size - 1)})}));
        utf16_ = std::make_unique<Utf16Pieces>(mark_.encoding, mark_.length);
    }

    const bool utf8WhenValid = mark_.encoding == Encoding::Cp932 && unmarked == Unmarked::Utf8WhenValid;
    if (size < kCountAsideFrom || utf8WhenValid)
        count(utf8WhenValid);
    else
        counter_ = std::thread([this] { count(false); });
}

void TextFile::count(bool checkUtf8)
{
    // Whether the bytes so far are well-formed UTF-8; a sequence cut by the end of a piece
    // waits for the next.
    bool utf8 = checkUtf8;
    std::string unchecked;
    auto checkPiece = [&](std::string_view bytes, bool last) {
        unchecked.append(bytes);
        std::size_t whole = unchecked.size();
        if (!last) {
            // Back to the start of the last sequence; it waits unless it is complete.
            std::size_t start = whole;
            while (start > 0 && whole - start < 4 && (static_cast<unsigned char>(unchecked[start - 1]) & 0xC0) == 0x80)
                --start;
            if (start > 0) {
                const auto lead = static_cast<unsigned char>(unchecked[start - 1]);
                const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (lead >= 0xC0 && whole - (start - 1) < length)
                    whole = start - 1;
            }
        }
        try {
            text::checkUtf8(std::string_view(unchecked).substr(0, whole), 0);
            unchecked.erase(0, whole);
        } catch (const InputError&) {
            utf8 = false;
        }
    };

    // The line breaks counted piece by piece, a UTF-16 text once decoded.
    try {
        const std::size_t size = input_.size();
        LineBreakCount breaks;
        std::string piece(std::min(pieceBytes_, size), '\0');
        std::string decoded;
        std::unique_ptr<Utf16Pieces> decoder =
            utf16_ ? std::make_unique<Utf16Pieces>(mark_.encoding, mark_.length) : nullptr;
        for (std::size_t offset = mark_.length; offset < size && !stopCounting_;) {
            const std::size_t got = readPiece(piece.data(), offset, std::min(pieceBytes_, size - offset));
            offset += got;
            if (!decoder) {
                breaks.add(std::string_view(piece.data(), got));
                if (utf8)
                    checkPiece(std::string_view(piece.data(), got), offset == size);
                continue;
            }
            decoded.clear();
            try {
                decoder->decode(std::string_view(piece.data(), got), offset == size, decoded);
            } catch (const InputError& e) {
                throw InputError(causes::text(causes::Cause::InFile, {path_, e.what()}));
            }
            breaks.add(decoded);
        }
        lineCount_ = breaks.lines();
        if (utf8)
            lineEncoding_ = Encoding::Utf8;
    } catch (...) {
        countError_ = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(countMutex_);
        counted_.store(true, std::memory_order_release);
    }
    countDone_.notify_all();
}

std::size_t TextFile::lineCount()
{
    if (!lineCountKnown()) {
        std::unique_lock<std::mutex> lock(countMutex_);
        countDone_.wait(lock, [this] { return lineCountKnown(); });
    }
    if (countError_)
        std::rethrow_exception(countError_);
    return lineCount_;
}

TextFile::~TextFile()
{
    stopCounting_ = true;
    if (counter_.joinable())
        counter_.join();
}

std::size_t TextFile::readPiece(char* out, std::size_t offset, std::size_t count)
{
    for (std::size_t done = 0; done < count;)
        done += input_.readAt(out + done, offset + done, count - done);
    return count;
}

void TextFile::changed() const
{
    throw InputError(causes::text(causes::Cause::FileChanged, {path_}));
}

bool TextFile::readMore()
{
    // What is left uncut (part of a line) moves to the front of the window.
    const std::size_t left = end_ - cutEnd_;
    std::memmove(window_.data(), window_.data() + cutEnd_, left);
    windowStart_ += cutEnd_;
    begin_ = 0;
    end_ = left;

    const std::size_t size = input_.size();
    if (fileRead_ < size) {
        const std::size_t want = std::min(pieceBytes_, size - fileRead_);
        if (!utf16_) {
            if (window_.size() < end_ + want)
                window_.resize(end_ + want);
            end_ += readPiece(window_.data() + end_, fileRead_, want);
            fileRead_ += want;
        } else {
            piece_.resize(want);
            readPiece(piece_.data(), fileRead_, want);
            fileRead_ += want;
            window_.resize(end_);
            try {
                utf16_->decode(piece_, fileRead_ == size, window_);
            } catch (const InputError& e) {
                throw InputError(causes::text(causes::Cause::InFile, {path_, e.what()}));
            }
            end_ = window_.size();
        }
    }
    allRead_ = fileRead_ == size;

    // A CR ended the text cut before: an LF that starts this piece completes its break.
    if (lfMayFollow_ && end_ > 0) {
        if (window_[0] == '\n')
            begin_ = 1;
        lfMayFollow_ = false;
    }
    // Whole lines are cut: up to the last break, or everything once the file is read. What
    // was left had no break, so only the new text is searched.
    if (allRead_) {
        cutEnd_ = end_;
    } else {
        std::size_t last = end_;
        const std::size_t searchFrom = std::max(begin_, left);
        while (last > searchFrom && !isBreak(window_[last - 1]))
            --last;
        cutEnd_ = last > searchFrom ? last : begin_;
        if (cutEnd_ > begin_)
            lfMayFollow_ = cutEnd_ == end_ && window_[cutEnd_ - 1] == '\r';
    }
    cutter_ = LineCutter(std::string_view(window_.data() + begin_, cutEnd_ - begin_));
    return !allRead_;
}

bool TextFile::nextRaw(std::string_view& raw, std::size_t& offset)
{
    for (;;) {
        if (cutter_.next(raw)) {
            offset = windowStart_ + static_cast<std::size_t>(raw.data() - window_.data());
            ++lineNumber_;
            if (lineCountKnown() && lineNumber_ > lineCount())
                changed();
            return true;
        }
        if (allRead_)
            return false;
        readMore();
    }
}

void TextFile::skipLines(std::size_t count)
{
    std::string_view raw;
    std::size_t offset = 0;
    for (; count > 0 && nextRaw(raw, offset); --count) { }
}

bool TextFile::nextLine(std::string_view& line, std::string& buffer)
{
    std::string_view raw;
    std::size_t base = 0;
    if (!nextRaw(raw, base)) {
        // What was read is what was counted, and the file is as it was when opened.
        if (lineNumber_ != lineCount())
            changed();
        input_.requireUnchanged();
        return false;
    }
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
