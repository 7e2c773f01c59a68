// The interval update that the encoder and the decoder share. Both sides must
// narrow their [low, high] bounds identically for every range, so there is
// exactly one copy of this arithmetic.
#ifndef ZOV_CODER_INTERVAL_H
#define ZOV_CODER_INTERVAL_H

#include <cstdint>

#include "common/symbol_range.h"

namespace zov {

// Bounds are 16-bit and wrap; the width is 1..65536 and the products stay
// below 2^30 because every total is below 0x3FFF, so the quotients are plain
// floor divisions. The new high is formed from the old low, before low moves.
inline void narrowInterval(std::uint16_t& low, std::uint16_t& high, const SymbolRange& range) {
    const std::uint32_t width = static_cast<std::uint32_t>(static_cast<std::uint16_t>(high - low)) + 1;
    const std::uint32_t qHigh = width * range.high / range.total;
    const std::uint32_t qLow = width * range.low / range.total;
    high = static_cast<std::uint16_t>(low + qHigh - 1);
    low = static_cast<std::uint16_t>(low + qLow);
}

// The interval straddles the middle with both bounds in the inner half: bit
// 14 of low set, bit 14 of high clear (and bit 15 differs).
inline bool straddlesMiddle(std::uint16_t low, std::uint16_t high) {
    return (low & 0x4000) != 0 && (high & 0x4000) == 0;
}

}  // namespace zov

#endif
