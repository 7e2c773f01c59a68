// Scans over the byte arrays of a symbol list (symbols or counts), sixteen
// bytes at a time where the machine has SSE2.
//
// The wide loads may read up to 15 bytes past the last entry. Every array
// they run over lies inside the model's arena, which keeps ARENA_SLACK spare
// bytes at its end, or in a local buffer with the same slack, or in a copy
// of a list's counts written in whole chunks (CopiedCounts), which holds
// the chunks read; the lanes past the end are masked off and never change a
// result.
#ifndef ZOV_MODEL_BYTE_SCAN_H
#define ZOV_MODEL_BYTE_SCAN_H

#include <bit>
#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zov::model {

constexpr int ARENA_SLACK = 64;

// Bits set in a word. Without a popcount instruction in the target, the
// standard library calls out of line; this is the same count inline.
inline unsigned popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<unsigned>(std::popcount(x));
#else
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
#endif
}

#if defined(__SSE2__)

inline unsigned chunkSum(__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
}

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Zeroes the lanes n.. of a chunk.
inline __m128i keepLanes(__m128i v, int n) {
    alignas(16) static constexpr std::uint8_t ones[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ones + 16 - (n >= 16 ? 16 : n))));
}

// The first position in [0, n) whose lane `hitsOf` marks in its chunk of
// sixteen, or `none`. The lanes past n are left in the hits: a hit there
// comes after every hit inside, so only the first hit is checked against n.
template <class HitsOf>
inline int firstHit(const std::uint8_t* p, int n, int none, HitsOf hitsOf) {
    for (int at = 0; at < n; at += 16) {
        const unsigned hits = hitsOf(load16(p + at));
        if (hits) {
            const int i = at + std::countr_zero(hits);
            return i < n ? i : none;
        }
    }
    return none;
}

// Position of the first byte equal to v among p[0..n), or -1.
inline int findByte(const std::uint8_t* p, int n, unsigned v) {
    const __m128i key = _mm_set1_epi8(static_cast<char>(v));
    return firstHit(p, n, -1, [key](__m128i chunk) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, key)));
    });
}

// Copies p[0..n) to `to`, in whole chunks: up to 15 bytes past n go too, so
// that the scans over the copy read what they would read over p.
inline void copyChunks(std::uint8_t* to, const std::uint8_t* p, int n) {
    for (int at = 0; at < n; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), load16(p + at));
}

// Sum of p[0..n).
inline unsigned sumBytes(const std::uint8_t* p, int n) {
    unsigned sum = 0;
    int at = 0;
    for (; at + 16 <= n; at += 16) sum += chunkSum(load16(p + at));
    if (at < n) sum += chunkSum(keepLanes(load16(p + at), n - at));
    return sum;
}

// Shifts p[0..n) right by `shift` bits (1..7) in place; returns their sum.
inline unsigned shiftBytes(std::uint8_t* p, int n, unsigned shift) {
    const __m128i mask = _mm_set1_epi8(static_cast<char>(0xFFu >> shift));
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
    unsigned sum = 0;
    int at = 0;
    for (; at + 16 <= n; at += 16) {
        const __m128i v = _mm_and_si128(_mm_srl_epi16(load16(p + at), count), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at), v);
        sum += chunkSum(v);
    }
    for (; at < n; ++at) {
        p[at] = static_cast<std::uint8_t>(p[at] >> shift);
        sum += p[at];
    }
    return sum;
}

// The first i in [0, n) with p[i] <= c, or n.
inline int firstAtMost(const std::uint8_t* p, int n, unsigned c) {
    const __m128i bound = _mm_set1_epi8(static_cast<char>(c));
    // v <= c  <=>  min(v, c) == v
    return firstHit(p, n, n, [bound](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, bound), v)));
    });
}

// The first i in [0, n) with p[i] > c, or n.
inline int firstAbove(const std::uint8_t* p, int n, unsigned c) {
    const __m128i bound = _mm_set1_epi8(static_cast<char>(c));
    // v > c  <=>  min(v, c) != v
    return firstHit(p, n, n, [bound](__m128i v) {
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, bound), v))) & 0xFFFFu;
    });
}

// In an array that does not increase up to i, the first position of the
// run of entries equal to p[i]. The run's start is sought from both ends at
// once, a chunk from the front and one back from i each round, since either
// end may be the near one: the run may follow a few larger entries (counts
// of data that compresses) or end a long one (data that does not). The
// search from the front ends by i at the latest, where p[i] itself is no
// larger; a chunk it passes lies wholly before the run, so the chunk back
// from i never starts before p.
inline int runStart(const std::uint8_t* p, int i) {
    const unsigned c = p[i];
    if (i == 0 || p[i - 1] > c) return i;
    const __m128i bound = _mm_set1_epi8(static_cast<char>(c));
    const auto atMost = [bound](__m128i v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, bound), v)));
    };
    for (int front = 0, back = i;; front += 16, back -= 16) {
        const unsigned low = atMost(load16(p + front));
        if (low) return front + std::countr_zero(low);
        assert(back >= 16);
        const unsigned high = ~atMost(load16(p + back - 16)) & 0xFFFFu;
        if (high) return back - 16 + static_cast<int>(std::bit_width(high));
    }
}

// The first i in [0, n) whose running sum p[0] + ... + p[i] reaches `need`;
// `before` receives the sum of p[0..i). Returns n when the sum stays below.
// The chunk where the sum reaches `need` is searched as a whole, its running
// sums in 16-bit lanes, rather than a byte at a time, whose end is a branch
// the processor cannot foresee.
inline int findRunningSum(const std::uint8_t* p, int n, unsigned need, unsigned& before) {
    unsigned sum = 0;
    __m128i v;
    int at = 0;
    for (;; at += 16) {
        if (at >= n) {
            before = sum;
            return n;
        }
        v = load16(p + at);
        if (n - at < 16) v = keepLanes(v, n - at);
        const unsigned s = chunkSum(v);
        if (sum + s >= need) break;
        sum += s;
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_unpacklo_epi8(v, zero);
    __m128i high = _mm_unpackhi_epi8(v, zero);
    low = _mm_add_epi16(low, _mm_slli_si128(low, 2));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 2));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 4));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 4));
    low = _mm_add_epi16(low, _mm_slli_si128(low, 8));
    high = _mm_add_epi16(high, _mm_slli_si128(high, 8));
    high = _mm_add_epi16(high, _mm_shuffle_epi32(_mm_shufflehi_epi16(low, 0xFF), 0xFF));
    // The chunk's sums are at most 16 * 255: signed 16-bit compares hold them.
    const __m128i bound = _mm_set1_epi16(static_cast<short>(need - sum - 1));
    const auto reached = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(low, bound), _mm_cmpgt_epi16(high, bound))));
    assert(reached != 0);
    const int i = std::countr_zero(reached);
    alignas(16) std::uint16_t running[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(running), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(running + 8), high);
    before = sum + running[i] - p[at + i];
    return at + i;
}

#else

inline void copyChunks(std::uint8_t* to, const std::uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) to[i] = p[i];
}

inline int findByte(const std::uint8_t* p, int n, unsigned v) {
    for (int i = 0; i < n; ++i)
        if (p[i] == v) return i;
    return -1;
}

inline unsigned sumBytes(const std::uint8_t* p, int n) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) sum += p[i];
    return sum;
}

inline unsigned shiftBytes(std::uint8_t* p, int n, unsigned shift) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
        p[i] = static_cast<std::uint8_t>(p[i] >> shift);
        sum += p[i];
    }
    return sum;
}

inline int firstAtMost(const std::uint8_t* p, int n, unsigned c) {
    for (int i = 0; i < n; ++i)
        if (p[i] <= c) return i;
    return n;
}

inline int firstAbove(const std::uint8_t* p, int n, unsigned c) {
    for (int i = 0; i < n; ++i)
        if (p[i] > c) return i;
    return n;
}

inline int runStart(const std::uint8_t* p, int i) {
    while (i > 0 && p[i - 1] == p[i]) --i;
    return i;
}

inline int findRunningSum(const std::uint8_t* p, int n, unsigned need, unsigned& before) {
    unsigned sum = 0;
    int at = 0;
    for (; at < n; ++at) {
        if (sum + p[at] >= need) break;
        sum += p[at];
    }
    before = sum;
    return at;
}

#endif

}  // namespace zov::model

#endif
