#include "shared/core/linecut.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qorvel::text {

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
    if (last_ == '\r' && p[0] == '\n')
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
    last_ = p[n - 1];
}

std::size_t LineBreakCount::lines() const
{
    // The text after the last break is one more line when it is not empty.
    const bool tail = last_ != '\n' && last_ != '\r';
    return lf_ + cr_ - pairs_ + (tail ? 1 : 0);
}

std::size_t countLines(std::string_view text)
{
    LineBreakCount count;
    count.add(text);
    return count.lines();
}

} // namespace qorvel::text
