// The interval update that the encoder and the decoder share. Both sides must
// narrow their [low, high] bounds identically for every range, so there is
// exactly one copy of this arithmetic.
#ifndef ZOV_CODER_INTERVAL_H
#define ZOV_CODER_INTERVAL_H

#include <bit>
#include <cstdint>

#include "common/hot_inline.h"
#include "common/symbol_range.h"

namespace zov {

// Division by a total, exact for every numerator below 2^30 and every total
// below 2^14: floor(x / d) = floor(x * ceil(2^44 / d) / 2^44). The multiplier
// exceeds 2^44 / d by less than 1, so the product exceeds x / d by less than
// x / 2^44 < 1 / d, which is less than the distance from x / d to the next
// integer; the floor is unchanged. One table lookup and a multiplication cost
// less than a hardware divide, and every range needs two of them.
struct TotalReciprocals {
    std::uint64_t value[MAX_TOTAL + 1];
    constexpr TotalReciprocals() : value() {
        for (std::uint64_t d = 1; d <= MAX_TOTAL; ++d) value[d] = ((std::uint64_t{1} << 44) + d - 1) / d;
    }
};
inline constexpr TotalReciprocals TOTAL_RECIPROCALS;

// WebAssembly has no 64 x 64 -> 128-bit multiplication (it would call
// __multi3 twice a symbol); its 32-bit division is one instruction there.
ZOV_HOT_INLINE std::uint32_t divideByTotal(std::uint32_t x, std::uint16_t total) {
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(x) * TOTAL_RECIPROCALS.value[total]) >> 44);
#else
    return x / total;
#endif
}

// Bounds are 16-bit and wrap; the width is 1..65536 and the products stay
// below 2^30 because every total is below 0x3FFF, so the quotients are plain
// floor divisions. The new high is formed from the old low, before low moves.
ZOV_HOT_INLINE void narrowInterval(std::uint16_t& low, std::uint16_t& high, const SymbolRange& range) {
    const std::uint32_t width = static_cast<std::uint32_t>(static_cast<std::uint16_t>(high - low)) + 1;
    const std::uint32_t qHigh = divideByTotal(width * range.high, range.total);
    const std::uint32_t qLow = divideByTotal(width * range.low, range.total);
    high = static_cast<std::uint16_t>(low + qHigh - 1);
    low = static_cast<std::uint16_t>(low + qLow);
}

// Leading zero bits of a word known not to be 0 (which spares the test for 0
// that std::countl_zero needs on processors without a count instruction).
ZOV_HOT_INLINE int leadingZeros(std::uint32_t nonzero) {
#if defined(__GNUC__)
    return __builtin_clz(nonzero);
#else
    return std::countl_zero(nonzero);
#endif
}

// After narrowing, the bits that have become certain come in two groups:
// the leading bits where low and high agree (the encoder emits them), then
// the bits where the interval straddles the middle with both bounds in the
// inner half, bit 14 of low set and of high clear (the encoder defers them).
// Each settled bit doubles the width. A deferred bit is the doubling of both
// bounds' distance from the middle, after which their top bits differ again,
// so no agreeing bit can follow it: one count of each group settles all, as
// a loop over single bits would. Bounds after settling: low < 0x8000 <= high,
// and not both in the inner half.
//
// Whether no bit is certain: the top bits differ and the interval does not
// lie within the inner half. Symbols that are nearly certain narrow the
// interval so little that this is the usual case for them.
ZOV_HOT_INLINE bool settlesNothing(std::uint32_t low, std::uint32_t high) {
    return ((low ^ high) & 0x8000) != 0 && (low & ~high & 0x4000) == 0;
}

// The number of agreeing bits (0..16), and the bounds after shifting them out.
ZOV_HOT_INLINE int agreeingBits(std::uint32_t low, std::uint32_t high) {
    return leadingZeros(((low ^ high) << 16) | 0x8000u);
}

ZOV_HOT_INLINE void shiftOutAgreeing(std::uint32_t& low, std::uint32_t& high, int agreeing) {
    low = (low << agreeing) & 0xFFFF;
    high = ((high << agreeing) | ((1u << agreeing) - 1)) & 0xFFFF;
}

// Then the deferred bits (0..15; with the agreeing ones at most 16 in all):
// their number, and the bounds after them.
ZOV_HOT_INLINE int settleDeferred(std::uint32_t& low, std::uint32_t& high) {
    const int deferred = leadingZeros(~((low & ~high) << 17));
    low = (low << deferred) & 0x7FFF;
    high = ((high << deferred) | ((1u << deferred) - 1) | 0x8000) & 0xFFFF;
    return deferred;
}

}  // namespace zov

#endif
