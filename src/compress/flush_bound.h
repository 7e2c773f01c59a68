// What the model can know of the flush decision without asking the coder.
//
// When the coder runs on a thread of its own, the model is ahead of it and
// does not know the output figure at a check. It does know every range it
// handed over since the last check, and the bits that a range costs are
// nearly fixed by it: the coder narrows its interval of width W (more than
// 2^14 and at most 2^16 between ranges) to
//     w' = floor(W * high / total) - floor(W * low / total),
// which lies within 1 of W * p for p = (high - low) / total, and then settles
// one bit for each doubling that brings w' back above 2^14. Over any run of
// ranges the settled bits add up to the sum of log2(W / w') over the ranges
// plus log2 of the ratio of the final width to the first, which lies within
// 2 bits of 0; and log2(W / w') lies between -log2(p + 1/W) and
// -log2(p - 1/W), that is within a few multiples of 1 / (W * p) of -log2(p).
// The output figure is the header plus the whole bytes of the emitted bits
// plus the whole bytes of the deferred ones, which is within a byte of the
// settled bits in whole bytes.
//
// So a window between two checks bounds the figure's growth from both sides
// to a few bytes, and the decision is known whenever both bounds decide the
// same; only a window whose growth comes within those bytes of the threshold
// needs the coder's exact figures. Every bound is taken so that the true
// figure lies inside it, since a wrong decision would change the output.
#ifndef ZOV_COMPRESS_FLUSH_BOUND_H
#define ZOV_COMPRESS_FLUSH_BOUND_H

#include <cstdint>
#include <cstring>

#include "coder/interval.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "compress/flush_decision.h"

namespace zov {

// The quick bound, which the model takes for every range: the cost of a
// range lies between log2(16386 t / (16386 w + t)) and
// log2(16386 t / (16386 w - t)), for width w and total t (the bounds of
// log2(W / w') at the smallest W, which are the widest). Their logarithms
// come from the bits of the products as floats: exponent and mantissa read
// as one fixed-point number are log2 of the value less 0 to 0.0861, so
// each range adds that much slack to either side. A few integer steps and
// three conversions, nothing that waits long for its result.
struct QuickBits {
    std::int64_t most = 0;   // in units of 2^-23 bits, the slack not included
    std::int64_t least = 0;
};

namespace bound_detail {

// log2(n), less 0 to 0.0861 (and less or more what the float's rounding
// takes, below 2^-23), in units of 2^-23, plus a constant.
ZOV_HOT_INLINE std::int64_t floatLog2(std::uint32_t n) {
    const float value = static_cast<float>(static_cast<std::int32_t>(n));
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace bound_detail

ZOV_HOT_INLINE void addRangeQuickly(QuickBits& bits, const SymbolRange& range) {
    using bound_detail::floatLog2;
    const std::uint32_t width = static_cast<std::uint32_t>(range.high - range.low) * 16386u;
    const std::int64_t total = floatLog2(std::uint32_t{range.total} * 16386u);
    bits.most += total - floatLog2(width - range.total);
    bits.least += total - floatLog2(width + range.total);
}

// The close bound, taken again from the ranges of a window that the quick
// one leaves undecided: the same two logarithms, of products of the ratios
// in doubles (scaled down by powers of two as they grow, which is exact),
// with nothing but the doubles' rounding as slack.
struct WindowBits {
    double most = 1.0;
    double least = 1.0;
    // Powers of two taken out of the products. A ratio is at least
    // 16386 / 16387, so neither product comes near 0.
    std::int64_t scaledOutOfMost = 0;
    std::int64_t scaledOutOfLeast = 0;
};

inline void scaleDown(double& product, std::int64_t& scaledOut) {
    if (product >= 0x1p512) {
        product *= 0x1p-512;
        scaledOut += 512;
    }
}

inline void addRange(WindowBits& bits, const SymbolRange& range) {
    const double total = 16386.0 * range.total;
    const double width = 16386.0 * (range.high - range.low);
    bits.most *= total / (width - range.total);
    bits.least *= total / (width + range.total);
    scaleDown(bits.most, bits.scaledOutOfMost);
    scaleDown(bits.least, bits.scaledOutOfLeast);
}

// The growth of the output figure over a window, at least and at most.
struct FigureGrowth {
    std::int64_t least;
    std::int64_t most;
};

// What the ranges of a window cost together, in bits: for each range,
// log2(W / w') at every width W that the coder may have, summed.
struct CostBounds {
    double least;
    double most;
};
// `ranges`: how many ranges the window had.
CostBounds windowCost(const QuickBits& bits, std::uint64_t ranges);
CostBounds windowCost(const WindowBits& bits);

// `fromStart`: the window starts at the first symbol, where the figure of
// the last check stands at 0 rather than at the 12 header bytes.
FigureGrowth figureGrowth(const CostBounds& cost, bool fromStart);

enum class Foreseen { keep, flush, unknown };

// The decision of a check `inputGrowth` input bytes after the last one, as
// far as the bounds tell it. The decision only grows with the output's
// growth, so the two ends decide for everything between them.
inline Foreseen foreseeFlush(std::int64_t inputGrowth, const FigureGrowth& growth) {
    FlushDecision fromLeast, fromMost;
    const bool least = shouldFlush(fromLeast, inputGrowth, growth.least);
    const bool most = shouldFlush(fromMost, inputGrowth, growth.most);
    if (least != most) return Foreseen::unknown;
    return least ? Foreseen::flush : Foreseen::keep;
}

}  // namespace zov

#endif
