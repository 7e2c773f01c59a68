#include "compress/flush_bound.h"

#include <cmath>

namespace zov {

namespace {

// Far more than the rounding can take: each of the few thousand divisions
// and multiplications of a window is off by at most 2^-53 of its value, and
// the logarithm by an ulp.
constexpr double ROUNDING_MARGIN = 0x1p-20;

}  // namespace

CostBounds windowCost(const QuickBits& bits, std::uint64_t ranges) {
    // The mantissa's slack, 0.0861 bits at most, and the rounding of the
    // three conversions, below 10^-6 bits: 0.0863 bits a range.
    const double slack = 0.0863 * static_cast<double>(ranges);
    return {static_cast<double>(bits.least) * 0x1p-23 - slack, static_cast<double>(bits.most) * 0x1p-23 + slack};
}

CostBounds windowCost(const WindowBits& bits) {
    return {std::log2(bits.least) + static_cast<double>(bits.scaledOutOfLeast) - ROUNDING_MARGIN,
            std::log2(bits.most) + static_cast<double>(bits.scaledOutOfMost) + ROUNDING_MARGIN};
}

FigureGrowth figureGrowth(const CostBounds& cost, bool fromStart) {
    // Whole settled bits: the change of width adds up to 2 bits either way.
    std::int64_t settledLeast = static_cast<std::int64_t>(std::floor(cost.least)) - 2;
    if (settledLeast < 0) settledLeast = 0;
    const std::int64_t settledMost = static_cast<std::int64_t>(std::ceil(cost.most)) + 2;
    // Whole bytes of them, and a byte either way for the split between the
    // emitted and the deferred bits at both ends.
    FigureGrowth growth{settledLeast / 8 - 1, (settledMost + 7) / 8 + 1};
    if (growth.least < 0) growth.least = 0;
    if (fromStart) {
        growth.least += 12;
        growth.most += 12;
    }
    return growth;
}

}  // namespace zov
