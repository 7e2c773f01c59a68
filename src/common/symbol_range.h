// The slice of a context's total that one symbol or escape occupies: the
// half-open range [low, high) out of total. The model hands one to the coder
// for every coded symbol and every escape; the model keeps
// 0 <= low < high <= total < MAX_TOTAL.
#ifndef ZOV_COMMON_SYMBOL_RANGE_H
#define ZOV_COMMON_SYMBOL_RANGE_H

#include <cstdint>

namespace zov {

constexpr std::uint16_t MAX_TOTAL = 0x3FFF;

struct SymbolRange {
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    std::uint16_t total = 0;
};

}  // namespace zov

#endif
