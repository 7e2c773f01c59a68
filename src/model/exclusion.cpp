// The scan that meets the exclusion in a wide list (excludedScan,
// model_internal.h), in its two builds.
#include <bit>
#include <cassert>

#include "model/kernel_target.h"
#include "model/model_internal.h"

#if ZOV_V3_KERNEL
#include <immintrin.h>
#endif

namespace zov::model {

namespace {

// Calls hide(at) with the position of every excluded symbol with a count
// above 0 in a wide list. Locals throughout: every store into a byte array
// would otherwise make the compiler read the list's fields again. The walk
// is compiled once for each way of finding a position (the index, or a scan
// of the symbols), so that the choice is made once per list.
template <class Hide, class PositionOf>
ZOV_HOT_INLINE void forEachExcludedAt(const List& list, const Exclusion& exclusion, Hide& hide, PositionOf positionOf) {
    for (int w = 0; w < 4; ++w) {
        std::uint64_t bits = exclusion.bits[w] & list.nonzero[w];
        while (bits) {
            const unsigned s = static_cast<unsigned>(w * 64 + std::countr_zero(bits));
            bits &= bits - 1;
            hide(positionOf(s));
        }
    }
}
template <class Hide>
ZOV_HOT_INLINE void forEachExcluded(const List& list, const Exclusion& exclusion, Hide hide) {
    const std::uint8_t* const symbols = list.symbols;
    const std::uint8_t* const position = list.position;
    const int length = list.length;
    if (position)
        forEachExcludedAt(list, exclusion, hide, [position](unsigned s) { return static_cast<int>(position[s]); });
    else
        forEachExcludedAt(list, exclusion, hide, [symbols, length](unsigned s) { return findByte(symbols, length, s); });
}

// The first count above 0 (the list is sorted), or 0.
unsigned firstCounted(const std::uint8_t* counts, int n) {
    const int i = firstAbove(counts, n, 0);
    return i < n ? counts[i] : 0;
}

// The count of the first entry that the exclusion leaves, the largest it
// leaves (the list is sorted), or 0.
unsigned firstVisibleCount(const List& list, const Exclusion& exclusion) {
    for (int j = 0; j < list.length && list.counts[j] != 0; ++j)
        if (!testBit(exclusion.bits, list.symbols[j])) return list.counts[j];
    return 0;
}

}  // namespace

ExcludedCounts excludedByWalk(const List& list, const Exclusion& exclusion, int at, std::uint8_t* visible) {
    ExcludedCounts seen;
    const std::uint8_t* const counts = list.counts;
    const int length = list.length;
    if (visible == nullptr) {
        unsigned hidden = 0;
        unsigned ahead = 0;
        forEachExcluded(list, exclusion, [&](int p) {
            hidden += counts[p];
            ahead += p < at ? counts[p] : 0;
        });
        seen.hidden = hidden;
        seen.before = ahead;
        seen.largest = firstVisibleCount(list, exclusion);
        return seen;
    }
    copyChunks(visible, counts, length);
    unsigned sum = 0;
    unsigned ahead = 0;
    // Without the index each excluded symbol is sought among the symbols;
    // where many may be excluded, one walk over the entries that tests each
    // is cheaper.
    if (list.position || exclusion.marked <= 4u + static_cast<unsigned>(length) / 2) {
        forEachExcluded(list, exclusion, [&](int p) {
            sum += visible[p];
            ahead += p < at ? visible[p] : 0;
            visible[p] = 0;
        });
    } else {
        const std::uint8_t* const symbols = list.symbols;
        for (int k = 0; k < length && counts[k] != 0; ++k) {
            const unsigned s = symbols[k];
            const unsigned c = counts[k];
            const unsigned excluded = static_cast<unsigned>(exclusion.bits[s >> 6] >> (s & 63)) & 1u;
            sum += c & (0u - excluded);
            ahead += k < at ? c & (0u - excluded) : 0;
            visible[k] = static_cast<std::uint8_t>(c & (excluded - 1u));
        }
    }
    seen.hidden = sum;
    seen.before = ahead;
    seen.largest = firstCounted(visible, length);
    return seen;
}

#if ZOV_V3_KERNEL

namespace {

ZOV_V3_TARGET inline unsigned laneSum(__m256i sums) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si64(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
}

}  // namespace

// Each chunk of 32 symbols is looked up in the set: its byte (s >> 3) by a
// shuffle of one half of the set or the other (the top bit of s picks the
// half), its bit (s & 7) by a shuffle of the eight bits. The lanes past the
// list's end are masked off.
ZOV_V3_TARGET ExcludedCounts excludedByLanes(const List& list, const Exclusion& exclusion, int at,
                                             std::uint8_t* visible) {
    const __m256i set = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(exclusion.bits));
    const __m256i lowHalf = _mm256_permute2x128_si256(set, set, 0x00);
    const __m256i highHalf = _mm256_permute2x128_si256(set, set, 0x11);
    const __m256i bitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                           32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i lane = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    const __m256i low4 = _mm256_set1_epi8(15);
    const __m256i low3 = _mm256_set1_epi8(7);
    const __m256i zero = _mm256_setzero_si256();
    const std::uint8_t* const symbols = list.symbols;
    const std::uint8_t* const counts = list.counts;
    const int n = list.length;
    __m256i hidden = zero;
    __m256i ahead = zero;
    unsigned largest = 0;
    bool found = false;
    for (int k = 0; k < n; k += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + k));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + k));
        const __m256i byteAt = _mm256_and_si256(_mm256_srli_epi16(s, 3), low4);
        const __m256i byte =
            _mm256_blendv_epi8(_mm256_shuffle_epi8(lowHalf, byteAt), _mm256_shuffle_epi8(highHalf, byteAt), s);
        const __m256i bit = _mm256_shuffle_epi8(bitOf, _mm256_and_si256(s, low3));
        const int left = n - k < 32 ? n - k : 32;
        const __m256i inside = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(left)), lane);
        const __m256i excluded = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit), inside);
        const __m256i out = _mm256_and_si256(excluded, c);
        hidden = _mm256_add_epi64(hidden, _mm256_sad_epu8(out, zero));
        if (at > k) {
            const int before = at - k < 32 ? at - k : 32;
            const __m256i first = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(before)), lane);
            ahead = _mm256_add_epi64(ahead, _mm256_sad_epu8(_mm256_and_si256(out, first), zero));
        }
        const __m256i seen = _mm256_andnot_si256(excluded, c);
        if (visible) _mm256_storeu_si256(reinterpret_cast<__m256i*>(visible + k), seen);
        if (!found) {
            const auto counted = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(seen, zero))) &
                                 static_cast<std::uint32_t>(_mm256_movemask_epi8(inside));
            if (counted) {
                largest = counts[k + std::countr_zero(counted)];
                found = true;
            }
        }
    }
    ExcludedCounts result;
    result.hidden = laneSum(hidden);
    result.before = laneSum(ahead);
    result.largest = largest;
    return result;
}

#endif

}  // namespace zov::model
