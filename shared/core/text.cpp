#include "text.h"

#include "causes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace qorvel::text {

namespace {

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string hexByte(unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// offset is within bytes; base is where bytes start in the file, for the message.
[[noreturn]] void undecodable(
    causes::Cause cause, std::size_t offset, std::string_view bytes, std::size_t len, std::size_t base)
{
    std::string seq;
    for (std::size_t i = 0; i < len && offset + i < bytes.size(); ++i)
        seq += (i ? " " : "") + hexByte(static_cast<unsigned char>(bytes[offset + i]));
    throw InputError(causes::text(cause, {std::to_string(base + offset), seq}));
}

// Code page 932 with Windows' table, taken once from glibc's iconv ("CP932"). Each entry
// holds the UTF-16 code unit of a single byte or of a lead/trail pair, or 0 when iconv
// refuses the sequence (no valid multi-byte sequence maps to U+0000).
struct Cp932Table {
    std::array<std::uint16_t, 256> single{}; // 0 also for lead bytes
    std::array<bool, 256> lead{};
    std::vector<std::uint16_t> pair = std::vector<std::uint16_t>(256 * 256, 0);

    Cp932Table()
    {
        iconv_t cd = iconv_open("UTF-16LE", "CP932");
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw InputError(causes::text(causes::Cause::NoCodePage932));
        auto convert = [&](const char* in, std::size_t inLen) -> std::uint32_t {
            char inBuf[2];
            std::memcpy(inBuf, in, inLen);
            char outBuf[8];
            char* ip = inBuf;
            char* op = outBuf;
            std::size_t il = inLen;
            std::size_t ol = sizeof outBuf;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0)
                return 0xFFFFFFFF;
            if (op - outBuf != 2)
                return 0xFFFFFFFF;
            return static_cast<unsigned char>(outBuf[0]) | (static_cast<unsigned char>(outBuf[1]) << 8);
        };
        for (int b = 0; b < 256; ++b) {
            char c = static_cast<char>(b);
            std::uint32_t cp = convert(&c, 1);
            if (cp != 0xFFFFFFFF) {
                single[b] = static_cast<std::uint16_t>(cp);
                continue;
            }
            // Not a character on its own: a lead byte when some trail byte completes it.
            for (int t = 0x40; t < 256; ++t) {
                char two[2] = {c, static_cast<char>(t)};
                std::uint32_t cp2 = convert(two, 2);
                if (cp2 != 0xFFFFFFFF && cp2 != 0) {
                    pair[b * 256 + t] = static_cast<std::uint16_t>(cp2);
                    lead[b] = true;
                }
            }
        }
        iconv_close(cd);
    }
};

const Cp932Table& cp932()
{
    static const Cp932Table table;
    return table;
}

// Appends the UTF-8 form of a BMP code unit at out, returning the new end.
inline char* putUtf8(char* out, std::uint32_t cp)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Decodes code page 932 bytes into buffer (grown as needed, never shrunk) and returns the
// text; bytes without any non-ASCII byte are returned as they stand.
std::string_view decodeCp932(std::string_view bytes, std::string& buffer, std::size_t base)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && p[i] < 0x80)
        ++i;
    if (i == n)
        return bytes;
    // A byte gives at most three UTF-8 bytes (half-width katakana), a pair at most three.
    if (buffer.size() < n * 3)
        buffer.resize(n * 3);
    std::memcpy(buffer.data(), bytes.data(), i);
    char* o = buffer.data() + i;
    const Cp932Table& t = cp932();
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = static_cast<char>(b);
            ++i;
        } else if (t.lead[b]) {
            if (i + 1 >= n)
                undecodable(causes::Cause::LeadByteAlone, i, bytes, 1, base);
            std::uint16_t cp = t.pair[b * 256 + p[i + 1]];
            if (cp == 0)
                undecodable(causes::Cause::NotCodePage932, i, bytes, 2, base);
            o = putUtf8(o, cp);
            i += 2;
        } else {
            std::uint16_t cp = t.single[b];
            if (cp == 0)
                undecodable(causes::Cause::NotCodePage932, i, bytes, 1, base);
            o = putUtf8(o, cp);
            ++i;
        }
    }
    return {buffer.data(), static_cast<std::size_t>(o - buffer.data())};
}

void checkUtf8(std::string_view bytes, std::size_t base)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            undecodable(causes::Cause::NotUtf8, i, bytes, 1, base);
        }
        if (i + len > n)
            undecodable(causes::Cause::Utf8CutShort, i, bytes, n - i, base);
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                undecodable(causes::Cause::NotUtf8, i, bytes, k + 1, base);
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            undecodable(causes::Cause::NotUtf8, i, bytes, len, base);
        i += len;
    }
}

std::string decodeUtf16(std::string_view bytes, bool bigEndian, std::size_t base)
{
    if (bytes.size() % 2 != 0)
        throw InputError(causes::text(causes::Cause::OddUtf16Length, {std::to_string(base + bytes.size() - 1)}));
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i] | p[i + 1] << 8);
    };
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
            std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw InputError(causes::text(causes::Cause::UnpairedSurrogate, {std::to_string(base + i)}));
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

} // namespace

namespace {

// What a file that is not a regular one is, for a message.
const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "名前付きパイプ（FIFO）";
    if (S_ISCHR(mode))
        return "キャラクタデバイス";
    if (S_ISBLK(mode))
        return "ブロックデバイス";
    if (S_ISSOCK(mode))
        return "ソケット";
    return "特殊なファイル";
}

[[noreturn]] void notRegular(const std::string& path, mode_t mode)
{
    if (S_ISDIR(mode))
        throw InputError(causes::text(causes::Cause::IsAFolder, {path}));
    throw InputError(causes::text(causes::Cause::NotARegularFile, {path, kindOf(mode)}));
}

} // namespace

void requireRegularFile(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        throw InputError(causes::text(causes::Cause::CannotOpen, {path, causes::systemReason(errno)}));
    if (!S_ISREG(st.st_mode))
        notRegular(path, st.st_mode);
}

int openRegularFile(const std::string& path)
{
    // Looked at before the open, which has side effects on some devices and blocks on a
    // named pipe until a writer comes; opened without blocking all the same, should
    // something else have taken the path's place in between.
    requireRegularFile(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        throw InputError(causes::text(causes::Cause::CannotOpen, {path, causes::systemReason(errno)}));
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw InputError(causes::text(causes::Cause::CannotRead, {path, causes::systemReason(err)}));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        notRegular(path, st.st_mode);
    }
    // Reads of a regular file never wait for a writer; the flag is dropped all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {

// An open regular file, closed with the object; errors name the path.
class InputFile {
public:
    explicit InputFile(const std::string& path) : path_(path)
    {
        fd_ = openRegularFile(path);
        struct stat st { };
        if (::fstat(fd_, &st) != 0) {
            const int err = errno;
            ::close(fd_);
            throw InputError(causes::text(causes::Cause::CannotRead, {path, causes::systemReason(err)}));
        }
        size_ = static_cast<std::size_t>(st.st_size);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t size() const { return size_; }

    // Reads the whole file into out (size() bytes) in pieces of at most 1 MiB, handing
    // each piece to seen while it is still in the cache.
    template <class Seen>
    void readAll(char* out, Seen&& seen)
    {
        std::size_t done = 0;
        while (done < size_) {
            const std::size_t piece = std::min<std::size_t>(size_ - done, std::size_t(1) << 20);
            const ssize_t got = ::read(fd_, out + done, piece);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                throw InputError(got < 0 ? causes::text(causes::Cause::CannotRead, {path_, causes::systemReason(errno)})
                                         : causes::text(causes::Cause::FileShrank, {path_}));
            seen(std::string_view(out + done, static_cast<std::size_t>(got)));
            done += static_cast<std::size_t>(got);
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

} // namespace

std::string readFile(const std::string& path)
{
    InputFile file(path);
    std::string bytes(file.size(), '\0');
    file.readAll(bytes.data(), [](std::string_view) {});
    return bytes;
}

std::string decode(std::string_view bytes)
{
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF")) {
        checkUtf8(bytes.substr(3), 3);
        return std::string(bytes.substr(3));
    }
    if (starts("\xFF\xFE"))
        return decodeUtf16(bytes.substr(2), false, 2);
    if (starts("\xFE\xFF"))
        return decodeUtf16(bytes.substr(2), true, 2);
    std::string buffer;
    return std::string(decodeCp932(bytes, buffer, 0));
}

std::string loadTextFile(const std::string& path)
{
    std::string bytes = readFile(path);
    try {
        std::string text = decode(bytes);
        return text;
    } catch (const InputError& e) {
        throw InputError(causes::text(causes::Cause::InFile, {path, e.what()}));
    }
}

LineCutter::LineCutter(std::string_view text)
    : p_(text.data()), end_(text.data() + text.size()), nextLf_(nullptr), nextCr_(nullptr)
{
}

bool LineCutter::next(std::string_view& line)
{
    if (p_ >= end_)
        return false;
    auto find = [&](char c) {
        const void* hit = std::memchr(p_, c, static_cast<std::size_t>(end_ - p_));
        return hit ? static_cast<const char*>(hit) : end_;
    };
    // The next LF and the next CR at or after p_ (null: not searched yet); each is searched
    // again only once passed, so a file with one kind of break is scanned once.
    if (!nextLf_ || nextLf_ < p_)
        nextLf_ = find('\n');
    if (!nextCr_ || nextCr_ < p_)
        nextCr_ = find('\r');
    const char* brk = nextLf_ < nextCr_ ? nextLf_ : nextCr_;
    line = std::string_view(p_, static_cast<std::size_t>(brk - p_));
    if (brk == end_)
        p_ = end_;
    else
        p_ = (*brk == '\r' && brk + 1 < end_ && brk[1] == '\n') ? brk + 2 : brk + 1;
    return true;
}

void LineBreakCount::add(std::string_view bytes)
{
    // Every LF is a break, and every CR that no LF follows: LF + CR - (CR LF pairs).
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    if (n == 0)
        return;
    if (lastWasCr_ && p[0] == '\n')
        ++pairs_;
    std::size_t i = 0;
#ifdef __SSE2__
    // Matches are summed per byte lane (at most 255 rounds, so no lane overflows), then
    // added up across the lanes.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i zero = _mm_setzero_si128();
    auto total = [&](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    };
    while (i + 17 <= n) {
        __m128i lfs = zero, crs = zero, pairs = zero;
        for (int round = 0; round < 255 && i + 17 <= n; ++round, i += 16) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            const __m128i isCr = _mm_cmpeq_epi8(here, cr);
            lfs = _mm_sub_epi8(lfs, _mm_cmpeq_epi8(here, lf));
            crs = _mm_sub_epi8(crs, isCr);
            pairs = _mm_sub_epi8(pairs, _mm_and_si128(isCr, _mm_cmpeq_epi8(after, lf)));
        }
        lf_ += total(lfs);
        cr_ += total(crs);
        pairs_ += total(pairs);
    }
#endif
    for (; i < n; ++i) {
        lf_ += p[i] == '\n';
        cr_ += p[i] == '\r';
        if (i + 1 < n)
            pairs_ += (p[i] == '\r') & (p[i + 1] == '\n');
    }
    lastWasCr_ = p[n - 1] == '\r';
}

std::size_t LineBreakCount::lines(std::string_view text) const
{
    // The text after the last break is one more line when it is not empty.
    const bool tail = !text.empty() && text.back() != '\n' && text.back() != '\r';
    return lf_ + cr_ - pairs_ + (tail ? 1 : 0);
}

std::size_t countLines(std::string_view text)
{
    LineBreakCount count;
    count.add(text);
    return count.lines(text);
}

std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    LineCutter cutter(text);
    for (std::string_view line; cutter.next(line);)
        lines.push_back(line);
    return lines;
}

namespace {
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kHugePagesFrom = std::size_t(16) << 20;
} // namespace

TextFile::TextFile(const std::string& path) : path_(path)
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

    std::string_view all(bytes_.data ? bytes_.data : "", size_);
    auto starts = [&](std::string_view mark) { return all.substr(0, mark.size()) == mark; };
    std::string_view text = all;
    if (starts("\xEF\xBB\xBF")) {
        encoding_ = Encoding::Utf8;
        text = all.substr(3);
    } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
        try {
            utf16Text_ = decodeUtf16(all.substr(2), starts("\xFE\xFF"), 2);
        } catch (const InputError& e) {
            throw InputError(causes::text(causes::Cause::InFile, {path, e.what()}));
        }
        encoding_ = Encoding::Utf8;
        text = utf16Text_;
    }
    text_ = text;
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
        if (encoding_ == Encoding::Utf8) {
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

namespace {
// A batch holds about this much decoded text; a few batches are in flight at once.
constexpr std::size_t kBatchBytes = 1 << 20;
constexpr int kBatches = 4;
// Below this size a file is decoded without the second thread.
constexpr std::size_t kThreadFrom = std::size_t(256) << 10;
} // namespace

DecodedLines::DecodedLines(TextFile& file) : file_(file)
{
    if (file.size() < kThreadFrom)
        return;
    for (int i = 0; i < kBatches; ++i) {
        auto batch = std::make_unique<Batch>();
        batch->text.reserve(kBatchBytes + kBatchBytes / 4);
        spare_.push_back(std::move(batch));
    }
    worker_ = std::thread([this] { decodeAhead(); });
}

DecodedLines::~DecodedLines()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void DecodedLines::decodeAhead()
{
    std::string buffer;
    for (;;) {
        std::unique_ptr<Batch> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !spare_.empty(); });
            if (stop_)
                return;
            batch = std::move(spare_.front());
            spare_.pop_front();
        }
        batch->text.clear();
        batch->lines.clear();
        batch->error = nullptr;
        batch->last = false;
        while (batch->text.size() < kBatchBytes) {
            std::string_view line;
            try {
                if (!file_.nextLine(line, buffer)) {
                    batch->last = true;
                    break;
                }
            } catch (...) {
                batch->error = std::current_exception();
                batch->last = true;
                break;
            }
            batch->lines.emplace_back(batch->text.size(), line.size());
            batch->text.append(line);
        }
        const bool last = batch->last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(std::move(batch));
        }
        changed_.notify_all();
        if (last)
            return;
    }
}

bool DecodedLines::next(std::string_view& line)
{
    if (!worker_.joinable())
        return file_.nextLine(line, buffer_);
    for (;;) {
        if (current_) {
            if (position_ < current_->lines.size()) {
                auto [offset, length] = current_->lines[position_++];
                line = std::string_view(current_->text).substr(offset, length);
                return true;
            }
            if (current_->error)
                std::rethrow_exception(current_->error);
            if (current_->last)
                return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                spare_.push_back(std::move(current_));
            }
            changed_.notify_all();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.pop_front();
        position_ = 0;
    }
}

} // namespace qorvel::text
