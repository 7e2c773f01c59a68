// Symbol probabilities: the cumulative counts of a context under exclusion,
// the escape count, and the range of a symbol or of the escape.
//
// The format defines a full table of suffix sums per visit: entry i + 1 is
// the sum of the counted entries from i on, entry 0 the total. Only a few of
// its words are ever used, so they are computed directly:
// - the counted sum S (entry 1): the context's running sum of counts, less
//   the counts of excluded entries; with no exclusion it is the sum itself;
// - the largest counted count m: the lists are sorted by count, so it is the
//   count of the first counted entry;
// - a symbol at index i gets [S - (counted sum of entries 0..i), that + c_i),
//   which equals [entry i + 2, entry i + 1) and needs only the entries up to
//   i, which sit at the front where the frequent symbols are;
// - entries past the leading run of nonzero counts never count, so no scan
//   goes beyond it.
// Exclusion marks only matter to the next table build of the same symbol,
// which happens only after an escape, so they are set only when escaping.
// The order -1 context (every byte value with count 1) and the order -2
// context (two control symbols with count 1) are computed, not stored.
#include <bit>
#include <cstring>

#include "model/byte_scan.h"
#include "model/context_storage.h"

namespace zov::model {

namespace {

inline bool excluded(const ContextModel& model, unsigned s) { return testBit(model.exclusion, s); }

// What a table build yields for one context: the counts to code with (the
// list's own, or a copy with the excluded entries set to 0), the counted sum
// S, the largest counted count m, and the total.
struct ContextTable {
    const std::uint8_t* counts;
    unsigned sum;
    unsigned total;
};

// The escape count: ((L * (256 - L)) >> 8) / m + 1, L the last index of the
// whole list (counted or not). All terms are non-negative, so the format's
// signed 16-bit product, arithmetic shift and truncating division are floors.
// The division is a multiplication by ceil(2^16 / m): the first term is at
// most 64, which keeps the product's error below the smallest fraction 1/m
// can leave, so the floor comes out exact.
struct EscapeTables {
    std::uint8_t spread[256];
    std::uint32_t reciprocal[256];
    constexpr EscapeTables() : spread(), reciprocal() {
        for (int last = 0; last < 256; ++last) spread[last] = static_cast<std::uint8_t>((last * (256 - last)) >> 8);
        for (unsigned m = 1; m < 256; ++m) reciprocal[m] = (65536u + m - 1) / m;
    }
};
constexpr EscapeTables ESCAPE_TABLES;

inline unsigned escapeCount(int lastIndex, unsigned max) {
    return ((ESCAPE_TABLES.spread[lastIndex] * ESCAPE_TABLES.reciprocal[max]) >> 16) + 1;
}

// A copy of the leading nonzero counts with the excluded entries set to 0,
// in the model's scratch buffer.
inline const std::uint8_t* maskExcluded(ContextModel& model, const ContextNode& node, const BlockView& view) {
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
            if (excluded(model, view.symbols[i])) masked[i] = 0;
    }
    return masked;
}

inline unsigned firstNonzero(const std::uint8_t* counts, int n) {
    for (int i = 0; i < n; ++i)
        if (counts[i] != 0) return counts[i];
    return 0;
}

// Catches up on pending halvings, then builds the table of the context of
// `order`, halving the context while the total is HALVING_TOTAL or more. The
// total is the one under the present exclusion, as the format requires.
inline ContextTable buildContext(ContextModel& model, int order) {
    ContextNode& node = model.nodes[model.table[order]];
    const bool children = hasChildren(order);
    syncContext(model, node, children);
    for (;;) {
        const BlockView view = blockView(model, node, children);
        if (node.nonzero == 0) return {view.counts, 0, 1};
        ContextTable table{view.counts, node.sum, 0};
        unsigned max = view.counts[0];
        if (!model.exclusionEmpty) {
            table.counts = maskExcluded(model, node, view);
            table.sum = sumBytes(table.counts, node.nonzero);
            max = firstNonzero(table.counts, node.nonzero);
            if (max == 0) return {table.counts, 0, 1};
        }
        table.total = table.sum + escapeCount(node.length - 1, max);
        if (table.total < HALVING_TOTAL) return table;
        shiftCounts(model, node, children, 1);  // halveContext
    }
}

// Exclusion marking after an escape: every entry but the last with a count
// above 0. The last entry is never marked, whatever its count.
inline void markEscapedContext(ContextModel& model, const ContextNode& node, const BlockView& view) {
    int limit = node.nonzero;
    if (limit == node.length) --limit;
    if (limit <= 0) return;
    if (view.nonzeroSet && limit > 16) {
        std::uint64_t bits[4] = {view.nonzeroSet[0], view.nonzeroSet[1], view.nonzeroSet[2],
                                 view.nonzeroSet[3]};
        if (node.nonzero == node.length) clearBit(bits, view.symbols[node.length - 1]);
        for (int w = 0; w < 4; ++w) model.exclusion[w] |= bits[w];
    } else {
        for (int i = 0; i < limit; ++i) setBit(model.exclusion, view.symbols[i]);
    }
    model.exclusionEmpty = false;
}

inline unsigned excludedValues(const ContextModel& model) {
    if (model.exclusionEmpty) return 0;
    unsigned k = 0;
    for (int w = 0; w < 4; ++w) k += static_cast<unsigned>(std::popcount(model.exclusion[w]));
    return k;
}

// In the order -1 context the entry of byte value v is at index v, so the
// range of v starts at the number of counted (not excluded) values above v.
inline unsigned countedAbove(const ContextModel& model, unsigned v) {
    const unsigned word = v >> 6;
    const unsigned bit = v & 63;
    const std::uint64_t above = bit == 63 ? 0 : (~std::uint64_t{0} << (bit + 1));
    unsigned n = static_cast<unsigned>(std::popcount(~model.exclusion[word] & above));
    for (unsigned w = word + 1; w < 4; ++w) n += static_cast<unsigned>(std::popcount(~model.exclusion[w]));
    return n;
}

// The counted value with exactly `rank` counted values above it.
inline unsigned countedValueWithRank(const ContextModel& model, unsigned rank) {
    for (int w = 3; w >= 0; --w) {
        std::uint64_t bits = ~model.exclusion[w];
        const unsigned n = static_cast<unsigned>(std::popcount(bits));
        if (rank >= n) {
            rank -= n;
            continue;
        }
        for (; rank > 0; --rank) bits &= ~(std::uint64_t{1} << (63 - std::countl_zero(bits)));
        return static_cast<unsigned>(w * 64 + 63 - std::countl_zero(bits));
    }
    return 0;  // not reached: the caller checked the rank against the count
}

inline void setRange(SymbolRange& range, unsigned low, unsigned high, unsigned total) {
    range.low = static_cast<std::uint16_t>(low);
    range.high = static_cast<std::uint16_t>(high);
    range.total = static_cast<std::uint16_t>(total);
}

}  // namespace

int rangeForSymbol(ContextModel& model, int symbol, SymbolRange& range) {
    const int order = model.currentOrder;
    if (order >= 0) {
        const ContextTable table = buildContext(model, order);
        const ContextNode& node = model.nodes[model.table[order]];
        const BlockView view = blockView(model, node, hasChildren(order));
        if (symbol >= 0 && table.sum != 0) {
            // Only the leading nonzero entries can hold the symbol's range.
            const int i = view.position ? findSymbol(node, view, static_cast<unsigned>(symbol))
                                        : findByte(view.symbols, node.nonzero, static_cast<unsigned>(symbol));
            if (i >= 0 && i < node.nonzero && table.counts[i] != 0) {
                // [S - (counted sum of entries 0..i), S - (counted sum of 0..i-1))
                const unsigned high = table.sum - sumBytes(table.counts, i);
                setRange(range, high - table.counts[i], high, table.total);
                model.codedIndex = i;
                return 0;
            }
        }
        setRange(range, table.sum, table.total, table.total);
        markEscapedContext(model, node, view);
        --model.currentOrder;
        return 1;
    }
    if (order == -1) {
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
    // latest. Answer the symbol's own (zero-cost) range rather than loop.
    setRange(range, 0, 1, 1);
    return 0;
}

void buildCurrentTable(ContextModel& model, SymbolRange& range) {
    const int order = model.currentOrder;
    unsigned total = 1;
    unsigned sum = 0;
    if (order >= 0) {
        const ContextTable table = buildContext(model, order);
        sum = table.sum;
        total = table.total;
        model.tableCounts = table.counts;
    } else if (order == -1) {
        sum = 256 - excludedValues(model);
        total = sum == 0 ? 1 : sum + 1;
    } else {
        sum = 2;
        total = 3;
    }
    model.tableSum = sum;
    model.tableTotal = total;
    range.total = static_cast<std::uint16_t>(total);
}

int decodeSymbol(ContextModel& model, std::uint16_t target, SymbolRange& range) {
    const int order = model.currentOrder;
    const unsigned sum = model.tableSum;
    const unsigned total = model.tableTotal;
    if (order >= 0) {
        const ContextNode& node = model.nodes[model.table[order]];
        const BlockView view = blockView(model, node, hasChildren(order));
        if (target < sum) {
            // The symbol whose slice [entry i + 2, entry i + 1) holds the
            // target: the first i whose counted sum over entries 0..i reaches
            // S - target.
            unsigned before = 0;
            const int i = findRunningSum(model.tableCounts, node.nonzero, sum - target, before);
            const unsigned high = sum - before;
            setRange(range, high - model.tableCounts[i], high, total);
            model.codedIndex = i;
            return view.symbols[i];
        }
        setRange(range, sum, total, total);
        markEscapedContext(model, node, view);
        --model.currentOrder;
        return ESCAPE;
    }
    if (order == -1) {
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

int buildCumulativeTable(ContextModel& model, std::uint16_t table[258]) {
    const int order = model.currentOrder;
    SymbolRange range;
    buildCurrentTable(model, range);
    table[0] = range.total;
    if (order < 0) {
        // The fixed contexts: order -1 lists the byte values in ascending
        // order, order -2 the entries {2, 1} and {1, 1}.
        const int last = order == -1 ? 255 : 1;
        unsigned s = 0;
        table[last + 2] = 0;
        for (int i = last; i >= 0; --i) {
            if (order == -2 || !excluded(model, static_cast<unsigned>(i))) s += 1;
            table[i + 1] = static_cast<std::uint16_t>(s);
        }
        if (order == -1)
            for (int i = 0; i < 255; ++i) setBit(model.exclusion, static_cast<unsigned>(i));
        if (order == -2) setBit(model.exclusion, 2);
        model.exclusionEmpty = false;
        return last;
    }
    const ContextNode& node = model.nodes[model.table[order]];
    const BlockView view = blockView(model, node, hasChildren(order));
    const int last = node.length - 1;
    unsigned s = 0;
    table[last + 2] = 0;
    for (int i = last; i >= 0; --i) {
        const unsigned c = view.counts[i];
        if (c != 0 && !excluded(model, view.symbols[i])) s += c;
        table[i + 1] = static_cast<std::uint16_t>(s);
    }
    markEscapedContext(model, node, view);
    return last;
}

}  // namespace zov::model
