#include "shared/core/textfile.h"

#include <algorithm>
#include <cstring>

#include "shared/core/causes.h"
#include "shared/core/utf8.h"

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

TextFile::TextFile(const std::string& path, Unmarked unmarked, std::size_t pieceBytes, std::size_t maxLineBytes)
    : path_(path), input_(path), pieceBytes_(std::clamp<std::size_t>(pieceBytes, 1, InputFile::kPieceBytes)),
      maxLineBytes_(maxLineBytes)
{
    const std::size_t size = input_.size();
    char head[4];
    const std::size_t headLength = std::min<std::size_t>(sizeof head, size);
    readPiece(head, 0, headLength);
    mark_ = byteOrderMark(std::string_view(head, headLength));
    if (mark_.encoding == Encoding::Utf32LE || mark_.encoding == Encoding::Utf32BE)
        throw InputError(causes::text(causes::Cause::AtLine, {path, "1", causes::text(causes::Cause::Utf32NotRead)}));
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
    if (size < kCountAsideFrom || utf8WhenValid) {
        count(utf8WhenValid);
        if (longLine_ > 0)
            lineTooLong(longLine_);
    } else
        counter_ = std::thread([this] { count(false); });
}

void TextFile::count(bool checkUtf8)
{
    // Whether the bytes so far are well-formed UTF-8; a sequence cut by the end of a piece
    // waits for the next.
    bool utf8 = checkUtf8;
    std::string unchecked;
    std::size_t uncheckedAt = mark_.length; // where unchecked starts in the file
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
                if (lead >= 0xC0 && whole - (start - 1) < utf8SequenceLength(lead))
                    whole = start - 1;
            }
        }
        const std::string_view checked = std::string_view(unchecked).substr(0, whole);
        const std::size_t wellFormed = wellFormedUtf8Length(checked);
        utf8Before_ = utf8Before_
                      || std::any_of(checked.begin(), checked.begin() + static_cast<std::ptrdiff_t>(wellFormed),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (wellFormed < whole) {
            utf8 = false;
            notUtf8At_ = uncheckedAt + wellFormed;
            return;
        }
        unchecked.erase(0, whole);
        uncheckedAt += whole;
    };
    // The bytes since the last break, against the limit: the line that passes it is the
    // one the count has reached.
    std::size_t lineBytes = 0;
    auto checkLength = [&](LineBreakCount& breaks, std::string_view text) {
        if (maxLineBytes_ == 0 || longLine_ > 0) {
            breaks.add(text);
            return;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            lineBytes = isBreak(text[i]) ? 0 : lineBytes + 1;
            if (lineBytes > maxLineBytes_) {
                breaks.add(text.substr(0, i + 1));
                longLine_ = breaks.lines();
                stopCounting_ = true;
                return;
            }
        }
        breaks.add(text);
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
                checkLength(breaks, std::string_view(piece.data(), got));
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
            checkLength(breaks, decoded);
        }
        if (longLine_ > 0)
            lineTooLong(longLine_);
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

void TextFile::lineTooLong(std::size_t line) const
{
    throw InputError(
        causes::text(causes::Cause::LineTooLong, {path_, std::to_string(line), std::to_string(maxLineBytes_)}));
}

void TextFile::notUtf8()
{
    // The line of the byte: the breaks before it, counted again (this happens once, on
    // the way out).
    LineBreakCount breaks;
    std::string piece(pieceBytes_, '\0');
    for (std::size_t offset = mark_.length; offset < notUtf8At_;) {
        const std::size_t got = std::min(pieceBytes_, notUtf8At_ - offset);
        breaks.add(std::string_view(piece.data(), readPiece(piece.data(), offset, got)));
        offset += got;
    }
    breaks.add("x"); // the byte's own line, begun
    char sequence[4];
    const std::size_t length = std::min<std::size_t>(sizeof sequence, input_.size() - notUtf8At_);
    readPiece(sequence, notUtf8At_, length);
    try {
        checkUtf8(std::string_view(sequence, length), notUtf8At_);
    } catch (const InputError& e) {
        throw InputError(causes::text(causes::Cause::AtLine, {path_, std::to_string(breaks.lines()), e.what()}));
    }
    changed(); // the byte read again is UTF-8 after all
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
    // What stays uncut is the start of one line, after the lines just cut.
    if (maxLineBytes_ > 0 && end_ - cutEnd_ > maxLineBytes_)
        lineTooLong(lineNumber_ + countLines(std::string_view(window_.data() + begin_, cutEnd_ - begin_)) + 1);
    return !allRead_;
}

bool TextFile::nextRaw(std::string_view& raw, std::size_t& offset)
{
    for (;;) {
        if (cutter_.next(raw)) {
            offset = windowStart_ + static_cast<std::size_t>(raw.data() - window_.data());
            ++lineNumber_;
            if (maxLineBytes_ > 0 && raw.size() > maxLineBytes_)
                lineTooLong(lineNumber_);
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
            return true;
        }
        try {
            line = decodeCp932(raw, buffer, base);
            return true;
        } catch (const InputError&) {
            if (!utf8Before_)
                throw;
        }
    } catch (const InputError& e) {
        throw InputError(causes::text(causes::Cause::AtLine, {path_, std::to_string(lineNumber_), e.what()}));
    }
    // Code page 932 failed on a file that is UTF-8 up to a byte further on: that byte is
    // the fault, not this line.
    notUtf8();
}

} // namespace qorvel::text
