// Symbol probabilities, the parts off the common path: exclusion over large
// contexts, and the two fixed contexts, which are computed rather than stored.
// The order -1 context lists every byte value with count 1 in ascending
// order; the order -2 context holds {2, 1} (SYMBOL_FLUSH) then {1, 1}
// (SYMBOL_EOF), and the exclusion flags are not consulted there.
#include <bit>
#include <cstring>

#include "model/context_model.h"

namespace zov::model {

namespace detail {

const std::uint8_t* maskExcluded(ContextModel& model, const ContextNode& node) {
    const BlockView view = blockView(model, node);
    std::uint8_t* masked = model.masked;
    const int n = node.nonzero;
    std::memcpy(masked, view.counts, static_cast<std::size_t>(n));
    if (view.nonzeroSet) {
        for (int w = 0; w < 4; ++w) {
            std::uint64_t bits = model.exclusion[w] & view.nonzeroSet[w];
            while (bits) {
                const unsigned s = static_cast<unsigned>(w * 64 + std::countr_zero(bits));
                masked[view.position[s]] = 0;
                bits &= bits - 1;
            }
        }
    } else {
        for (int i = 0; i < n; ++i)
            if (testBit(model.exclusion, view.symbols[i])) masked[i] = 0;
    }
    return masked;
}

void markLargeContext(ContextModel& model, const ContextNode& node, int limit) {
    const BlockView view = blockView(model, node);
    std::uint64_t bits[4] = {view.nonzeroSet[0], view.nonzeroSet[1], view.nonzeroSet[2], view.nonzeroSet[3]};
    if (limit < node.nonzero) clearBit(bits, view.symbols[node.length - 1]);
    for (int w = 0; w < 4; ++w) model.exclusion[w] |= bits[w];
}

namespace {

inline unsigned excludedValues(const ContextModel& model) {
    if (model.exclusionEmpty) return 0;
    unsigned k = 0;
    for (int w = 0; w < 4; ++w) k += (popcount64(model.exclusion[w]));
    return k;
}

// In the order -1 context the entry of byte value v is at index v, so the
// range of v starts at the number of counted (not excluded) values above v.
inline unsigned countedAbove(const ContextModel& model, unsigned v) {
    const unsigned word = v >> 6;
    const unsigned bit = v & 63;
    const std::uint64_t above = bit == 63 ? 0 : (~std::uint64_t{0} << (bit + 1));
    unsigned n = (popcount64(~model.exclusion[word] & above));
    for (unsigned w = word + 1; w < 4; ++w) n += (popcount64(~model.exclusion[w]));
    return n;
}

struct ByteCounts {
    std::uint8_t value[256];
    constexpr ByteCounts() : value() {
        for (int b = 0; b < 256; ++b) value[b] = static_cast<std::uint8_t>(value[b >> 1] + (b & 1));
    }
};
inline constexpr ByteCounts BITS_IN_BYTE;

// The counted value with exactly `rank` counted values above it: the word
// that holds it, then the byte, then the bit, each from the top down.
inline unsigned countedValueWithRank(const ContextModel& model, unsigned rank) {
    for (int w = 3; w >= 0; --w) {
        const std::uint64_t bits = ~model.exclusion[w];
        const unsigned n = (popcount64(bits));
        if (rank >= n) {
            rank -= n;
            continue;
        }
        for (int b = 7;; --b) {
            unsigned byte = static_cast<unsigned>(bits >> (8 * b)) & 0xFF;
            const unsigned inByte = BITS_IN_BYTE.value[byte];
            if (rank >= inByte) {
                rank -= inByte;
                continue;
            }
            for (; rank > 0; --rank) byte &= ~(0x80u >> (std::countl_zero(byte) - 24));
            return static_cast<unsigned>(w * 64 + b * 8 + 31 - std::countl_zero(byte));
        }
    }
    return 0;  // not reached: the caller checked the rank against the count
}

}  // namespace

int rangeForFixedSymbol(ContextModel& model, int symbol, SymbolRange& range) {
    if (model.currentOrder == -1) {
        const unsigned counted = 256 - excludedValues(model);
        const unsigned total = counted + 1;  // escape count 1: L = 255
        if (counted == 0) {
            setRange(range, 0, 1, 1);
        } else if (symbol >= 0) {
            const unsigned low = countedAbove(model, static_cast<unsigned>(symbol));
            setRange(range, low, low + 1, total);
            model.codedIndex = symbol;
            return 0;
        } else {
            setRange(range, counted, total, total);
        }
        // Marks made here would only reach the order -2 context, which does
        // not look at them.
        --model.currentOrder;
        return 1;
    }
    // Order -2: SYMBOL_EOF [0, 1), SYMBOL_FLUSH [1, 2), escape [2, 3).
    if (symbol == SYMBOL_EOF) {
        setRange(range, 0, 1, 3);
        return 0;
    }
    if (symbol == SYMBOL_FLUSH) {
        setRange(range, 1, 2, 3);
        return 0;
    }
    // A byte value never gets here: every byte is coded at order -1 at the
    // latest. Answer a zero-cost range rather than loop.
    setRange(range, 0, 1, 1);
    return 0;
}

void buildFixedTable(ContextModel& model, SymbolRange& range) {
    unsigned sum = 2;
    unsigned total = 3;
    if (model.currentOrder == -1) {
        sum = 256 - excludedValues(model);
        total = sum == 0 ? 1 : sum + 1;
    }
    model.tableSum = sum;
    model.tableTotal = total;
    range.total = static_cast<std::uint16_t>(total);
}

int decodeFixedSymbol(ContextModel& model, std::uint16_t target, SymbolRange& range) {
    const unsigned sum = model.tableSum;
    const unsigned total = model.tableTotal;
    if (model.currentOrder == -1) {
        if (target < sum) {
            const unsigned value = countedValueWithRank(model, target);
            setRange(range, target, target + 1u, total);
            model.codedIndex = static_cast<int>(value);
            return static_cast<int>(value);
        }
        setRange(range, sum, total, total);
        --model.currentOrder;
        return ESCAPE;
    }
    if (target == 0) {
        setRange(range, 0, 1, 3);
        return SYMBOL_EOF;
    }
    if (target == 1) {
        setRange(range, 1, 2, 3);
        return SYMBOL_FLUSH;
    }
    // An escape out of order -2: there is no lower context. Only a damaged
    // body leads here.
    setRange(range, 2, 3, 3);
    model.currentOrder = -3;
    return DAMAGED;
}

}  // namespace detail

int buildCumulativeTable(ContextModel& model, std::uint16_t table[258]) {
    const int order = model.currentOrder;
    SymbolRange range;
    buildCurrentTable(model, range);
    table[0] = range.total;
    if (order < 0) {
        const int last = order == -1 ? 255 : 1;
        unsigned s = 0;
        table[last + 2] = 0;
        for (int i = last; i >= 0; --i) {
            if (order == -2 || !testBit(model.exclusion, static_cast<unsigned>(i))) s += 1;
            table[i + 1] = static_cast<std::uint16_t>(s);
        }
        if (order == -1)
            for (int i = 0; i < 255; ++i) setBit(model.exclusion, static_cast<unsigned>(i));
        if (order == -2) setBit(model.exclusion, 2);
        model.exclusionEmpty = false;
        return last;
    }
    const ContextNode& node = model.nodes[model.current[order]];
    const BlockView view = blockView(model, node);
    const int last = node.length - 1;
    unsigned s = 0;
    table[last + 2] = 0;
    for (int i = last; i >= 0; --i) {
        const unsigned c = view.counts[i];
        if (c != 0 && !testBit(model.exclusion, view.symbols[i])) s += c;
        table[i + 1] = static_cast<std::uint16_t>(s);
    }
    detail::markEscapedContext(model, node, view.symbols);
    return last;
}

}  // namespace zov::model
