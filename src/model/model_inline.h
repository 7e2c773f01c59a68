// The model operations that run for every symbol, inline so that the coding
// loops compile them together with the coder. Included by context_model.h.
//
// The format defines a full table of suffix sums per context visit: entry
// i + 1 is the sum of the counted entries from i on, entry 0 the total. Only a
// few of its words are ever used, so they are computed directly:
// - the counted sum S (entry 1): the context's running sum of counts, or,
//   under exclusion, the sum of a copy of the counts with the excluded ones
//   set to 0;
// - the largest counted count m: the lists are sorted by count, so it is the
//   first counted count;
// - a symbol at index i gets [S - (counted sum of 0..i), S - (counted sum of
//   0..i-1)), which is [entry i + 2, entry i + 1) and needs only the entries
//   before i, at the front where the frequent symbols are;
// - entries past the leading run of nonzero counts never count, so no scan
//   goes beyond it.
// Exclusion marks only matter to the next table build of the same symbol,
// which happens only after an escape, so they are set only when escaping.
#ifndef ZOV_MODEL_MODEL_INLINE_H
#define ZOV_MODEL_MODEL_INLINE_H

#include <bit>
#include <cstring>

#include "common/hot_inline.h"
#include "model/context_storage.h"

namespace zov::model {

namespace detail {

// Where a list lies, as pairLists keeps it: 4 bits of capacity and 28 of
// block (the lists of order 2 come early in the arena; later ones get none).
inline std::uint32_t listHint(const ContextNode& node) {
    return node.block != 0 && node.block < (std::uint32_t{1} << 28)
               ? (static_cast<std::uint32_t>(capacityLog(node)) << 28) | node.block
               : 0;
}

// The leading entries of a list (halving, coding and the entry a count
// moves to read them first) and, in a large list, its sets of present and
// nonzero symbols. A hint only: every hint was taken from a block in use,
// and the arena never gives memory back, so a stale hint still names a place
// inside it. Returns the capacity's log, or 0 when the hint names no list.
ZOV_HOT_INLINE unsigned prefetchListFront(const ContextModel& model, std::uint32_t hint) {
    const std::uint32_t block = hint & 0x0FFFFFFFu;
    const unsigned capLog = hint >> 28;
    if (block == 0) return 0;
#if defined(__GNUC__)
    const std::uint8_t* base = model.arena + std::uint64_t{block} * 8;
    const std::size_t cap = std::size_t{1} << capLog;
    __builtin_prefetch(base);
    __builtin_prefetch(base + cap);
    __builtin_prefetch(base + 2 * cap);
    if (capLog >= INDEX_LOG) {
        __builtin_prefetch(base + 6 * cap + 256);
        __builtin_prefetch(base + 6 * cap + 256 + 63);
        // A table build under exclusion copies all the counts of a long list.
        for (std::size_t line = 64; line < cap; line += 64) __builtin_prefetch(base + cap + line);
    }
#else
    (void)model;
#endif
    return capLog;
}

// The escape count: ((L * (256 - L)) >> 8) / m + 1, L the last index of the
// whole list (counted or not). All terms are non-negative, so the format's
// signed 16-bit product, arithmetic shift and truncating division are floors.
// The division is a multiplication by ceil(2^16 / m): the first term is at
// most 64, which keeps the product's error below the smallest fraction that
// a division by m can leave, so the floor comes out exact.
struct EscapeTables {
    std::uint8_t spread[256];
    std::uint32_t reciprocal[256];
    constexpr EscapeTables() : spread(), reciprocal() {
        for (int last = 0; last < 256; ++last) spread[last] = static_cast<std::uint8_t>((last * (256 - last)) >> 8);
        for (unsigned m = 1; m < 256; ++m) reciprocal[m] = (65536u + m - 1) / m;
    }
};
inline constexpr EscapeTables ESCAPE_TABLES;

ZOV_HOT_INLINE unsigned escapeCount(int lastIndex, unsigned max) {
    return ((ESCAPE_TABLES.spread[lastIndex] * ESCAPE_TABLES.reciprocal[max]) >> 16) + 1;
}

struct BuiltTable {
    const std::uint8_t* counts;  // the counts to code with
    unsigned sum;                // S
    unsigned total;
    ListView list;               // the context's own arrays
};

// A copy of the leading nonzero counts with the excluded entries set to 0,
// in the model's scratch buffer.
const std::uint8_t* maskExcluded(ContextModel& model, const ContextNode& node);

inline unsigned firstNonzero(const std::uint8_t* counts, int n) {
    for (int i = 0; i < n; ++i)
        if (counts[i] != 0) return counts[i];
    return 0;
}

// Catches up on pending halvings, then builds the table of a context,
// halving it while the total is HALVING_TOTAL or more. The total compared is
// the one under the present exclusion, as the format requires.
ZOV_HOT_INLINE BuiltTable buildContextTable(ContextModel& model, ContextNode& node) {
    syncContext(model, node);
    const ListView list = listView(model, node);
    for (;;) {
        if (node.nonzero == 0) return {nullptr, 0, 1, list};
        const std::uint8_t* counts = list.counts;
        unsigned sum = node.sum;
        unsigned max = counts[0];
        if (!model.exclusionEmpty) {
            counts = maskExcluded(model, node);
            sum = sumBytes(counts, node.nonzero);
            max = firstNonzero(counts, node.nonzero);
            if (max == 0) return {counts, 0, 1, list};
        }
        const unsigned total = sum + escapeCount(node.length - 1, max);
        if (total < HALVING_TOTAL) [[likely]]
            return {counts, sum, total, list};
        shiftCounts(model, node, 1);  // halveContext
    }
}

void markLargeContext(ContextModel& model, const ContextNode& node, int limit);

// Exclusion marking after an escape: every entry but the last with a count
// above 0. The last entry is never marked, whatever its count.
ZOV_HOT_INLINE void markEscapedContext(ContextModel& model, const ContextNode& node, const std::uint8_t* symbols) {
    int limit = node.nonzero;
    if (limit == node.length) --limit;
    if (limit <= 0) return;
    if (limit > 16 && indexed(node)) {
        markLargeContext(model, node, limit);
    } else {
        for (int i = 0; i < limit; ++i) setBit(model.exclusion, symbols[i]);
    }
    model.exclusionEmpty = false;
}

// The record of the highest-order context that follows the byte, fetched as
// soon as the byte is known, so that the access overlaps the coding and
// counting still to come. Found at the highest order, the entry's slot
// caches that context (its successor); found at the order below, the entry's
// child slot holds it (on data that does not compress, the usual case, and
// the record is then seldom in any cache).
ZOV_HOT_INLINE void prefetchSuccessor(const ContextModel& model, const ContextId* slots, int order, unsigned slot) {
#if defined(__GNUC__)
    if (order >= MAX_ORDER - 1) __builtin_prefetch(&model.nodes[slots[slot]]);
#else
    (void)model, (void)slots, (void)order, (void)slot;
#endif
}

inline void setRange(SymbolRange& range, unsigned low, unsigned high, unsigned total) {
    range.low = static_cast<std::uint16_t>(low);
    range.high = static_cast<std::uint16_t>(high);
    range.total = static_cast<std::uint16_t>(total);
}

// The fixed contexts of orders -1 and -2, computed.
int rangeForFixedSymbol(ContextModel& model, int symbol, SymbolRange& range);
void buildFixedTable(ContextModel& model, SymbolRange& range);
int decodeFixedSymbol(ContextModel& model, std::uint16_t target, SymbolRange& range);

// Entry i (symbol s) moves to j, the front of the run that shares its count,
// and the entry at j takes its place: symbols, slots (null where they are
// kept by byte value and stay) and, in an indexed list, the positions of
// both.
ZOV_HOT_INLINE void swapEntries(std::uint8_t* symbols, ContextId* slots, std::uint8_t* position, unsigned s, int i,
                                int j) {
    const std::uint8_t other = symbols[j];
    symbols[j] = static_cast<std::uint8_t>(s);
    symbols[i] = other;
    if (slots) {
        const ContextId slot = slots[j];
        slots[j] = slots[i];
        slots[i] = slot;
    }
    if (position) {
        position[s] = static_cast<std::uint8_t>(j);
        position[other] = static_cast<std::uint8_t>(i);
    }
}

// bumpSymbol: counts s once in the current context of `order`, moving it to
// the front of the run of entries that share its count. `knownIndex` is its
// position when the caller already knows it, else -1.
ZOV_HOT_INLINE bool bumpSymbol(ContextModel& model, int order, unsigned s, int knownIndex) {
    const ContextId id = model.current[order];
    ContextNode* node = &model.nodes[id];
    int i = knownIndex;
    ListView list;
    if (i >= 0) {
        // Coded here: the context is in step and its arrays are known.
        list = {model.codedSymbols, model.codedCounts, model.codedSlots};
    } else {
        syncContext(model, *node);
        i = findSymbol(*node, blockView(model, *node), s);
        if (i < 0) {
            // Appended with count 0 and an empty child slot.
            i = appendSymbol(model, id, order, s);
            if (i < 0) return false;
            node = &model.nodes[id];
        }
        list = listView(model, *node);
    }
    std::uint8_t* symbols = list.symbols;
    std::uint8_t* counts = list.counts;
    const unsigned c = counts[i];
    // j: the first entry of the run that shares count c. The list is sorted,
    // so it is the first entry whose count is at most c; every entry from
    // `nonzero` on has count 0.
    const int j = c == 0 ? node->nonzero : firstAtMost(counts, i, c);
    if (j != i)
        swapEntries(symbols, slotsBySymbol(*node, order) ? nullptr : list.slots,
                    indexed(*node) ? blockView(model, *node).position : nullptr, s, i, j);
    // A count at the limit halves the whole context before it rises. The
    // limit is 15 or 255, so the count of j stays above 0 after the halving.
    if (c == model.countLimit) shiftCounts(model, *node, 1);  // halveContext
    if (counts[j]++ == 0) {
        ++node->nonzero;
        if (indexed(*node)) setBit(blockView(model, *node).nonzeroSet, s);
    }
    ++node->sum;
    model.bumpedIndex[order] = j;
    if (order == MAX_ORDER) model.topSlots = list.slots;
    if (order == MAX_ORDER - 1) model.pairLists[model.history & 0xFFFF] = listHint(*node);
    return true;
}

// The contexts after byte s, from the new context of the highest order.
// `newPair`: whether the pair of bytes may not have its order-2 context in
// pairContexts yet. A context is never moved, so once recorded it stays
// right; a successor cached in a highest-order list was recorded when it was
// first moved to.
ZOV_HOT_INLINE void moveToContext(ContextModel& model, ContextId next, unsigned s, bool newPair) {
    static_assert(MAX_ORDER == 3, "the suffix links below reach two orders down");
    const ContextNode& node = model.nodes[next];
    model.current[3] = next;
    model.current[2] = node.suffix;
    model.current[1] = node.suffix2;
    model.history = (model.history << 8) | s;
    if (newPair) model.pairContexts[model.history & 0xFFFF] = node.suffix;
#if defined(__GNUC__)
    __builtin_prefetch(&model.nodes[node.suffix]);  // read when the successor is not known
#endif
}

// After a byte coded below the highest order, usually one in a stretch
// that does not compress: the list of the new highest-order context, where
// it has outgrown its record. The coding there finds little to code with and
// escapes at once, but counting the next byte searches the list, and by then
// it has arrived. (After a byte found at the highest order the next one
// reads the list straight away, and a prefetch gains nothing.)
ZOV_HOT_INLINE void prefetchTopList(const ContextModel& model) {
#if defined(__GNUC__)
    const ContextNode& node = model.nodes[model.current[MAX_ORDER]];
    if (node.block != 0) {
        const std::uint8_t* base = model.arena + std::uint64_t{node.block} * 8;
        __builtin_prefetch(base);
        __builtin_prefetch(base + node.capacity);
    }
#else
    (void)model;
#endif
}

}  // namespace detail

ZOV_HOT_INLINE int rangeForSymbol(ContextModel& model, int symbol, SymbolRange& range) {
    const int order = model.currentOrder;
    if (order < 0) return detail::rangeForFixedSymbol(model, symbol, range);
    ContextNode& node = model.nodes[model.current[order]];
    const detail::BuiltTable table = detail::buildContextTable(model, node);
    if (symbol >= 0 && table.sum != 0) {
        // Only the leading nonzero entries can hold the symbol's range.
        const unsigned s = static_cast<unsigned>(symbol);
        int i;
        if (indexed(node)) {
            const BlockView view = blockView(model, node);
            i = testBit(view.nonzeroSet, s) ? view.position[s] : -1;
        } else {
            i = findByte(table.list.symbols, node.nonzero, s);
        }
        if (i >= 0 && table.counts[i] != 0) {
            detail::prefetchSuccessor(model, table.list.slots, order, slotIndex(node, order, i, s));
            const unsigned high = table.sum - sumBytes(table.counts, i);
            detail::setRange(range, high - table.counts[i], high, table.total);
            model.codedIndex = i;
            model.codedSymbols = table.list.symbols;
            model.codedCounts = table.list.counts;
            model.codedSlots = table.list.slots;
            return 0;
        }
    }
    detail::setRange(range, table.sum, table.total, table.total);
    detail::markEscapedContext(model, node, table.list.symbols);
    --model.currentOrder;
    return 1;
}

ZOV_HOT_INLINE void buildCurrentTable(ContextModel& model, SymbolRange& range) {
    const int order = model.currentOrder;
    if (order < 0) {
        detail::buildFixedTable(model, range);
        return;
    }
    ContextNode& node = model.nodes[model.current[order]];
    const detail::BuiltTable table = detail::buildContextTable(model, node);
    model.tableSum = table.sum;
    model.tableTotal = table.total;
    model.tableCounts = table.counts;
    model.tableSymbols = table.list.symbols;
    model.tableListCounts = table.list.counts;
    model.tableSlots = table.list.slots;
    range.total = static_cast<std::uint16_t>(table.total);
}

ZOV_HOT_INLINE int decodeSymbol(ContextModel& model, std::uint16_t target, SymbolRange& range) {
    const int order = model.currentOrder;
    if (order < 0) return detail::decodeFixedSymbol(model, target, range);
    const unsigned sum = model.tableSum;
    const ContextNode& node = model.nodes[model.current[order]];
    if (target < sum) {
        // The symbol whose slice [entry i + 2, entry i + 1) holds the target:
        // the first i whose counted sum over entries 0..i reaches S - target.
        unsigned before = 0;
        const int i = findRunningSum(model.tableCounts, node.nonzero, sum - target, before);
        detail::prefetchSuccessor(model, model.tableSlots, order, slotIndex(node, order, i, model.tableSymbols[i]));
        const unsigned high = sum - before;
        detail::setRange(range, high - model.tableCounts[i], high, model.tableTotal);
        model.codedIndex = i;
        model.codedSymbols = model.tableSymbols;
        model.codedCounts = model.tableListCounts;
        model.codedSlots = model.tableSlots;
        return model.tableSymbols[i];
    }
    detail::setRange(range, sum, model.tableTotal, model.tableTotal);
    detail::markEscapedContext(model, node, model.tableSymbols);
    --model.currentOrder;
    return ESCAPE;
}

// updateModel: counts a byte in the context where it was coded and in every
// context above it that escaped; then resets the order and the exclusion.
ZOV_HOT_INLINE bool updateModel(ContextModel& model, int symbol) {
    if (symbol >= 0) {
        const int order = model.currentOrder;
        const unsigned s = static_cast<unsigned>(symbol);
        if (order == MAX_ORDER) {
            // The common case: coded in the highest context, counted there only.
            model.bumpedFrom = MAX_ORDER;
            if (!detail::bumpSymbol(model, MAX_ORDER, s, model.codedIndex)) return false;
        } else {
            const int from = order > 0 ? order : 0;
            model.bumpedFrom = from;
            if (order >= 0 && !detail::bumpSymbol(model, order, s, model.codedIndex)) return false;
            for (int o = order >= 0 ? order + 1 : 0; o <= MAX_ORDER; ++o)
                if (!detail::bumpSymbol(model, o, s, -1)) return false;
        }
    } else {
        model.bumpedFrom = MAX_ORDER + 1;
    }
    model.currentOrder = MAX_ORDER;
    if (!model.exclusionEmpty) {
        std::memset(model.exclusion, 0, sizeof model.exclusion);
        model.exclusionEmpty = true;
    }
    return true;
}

// advanceContexts: the new context of the highest order is the child for s
// of the current one of order MAX_ORDER - 1 (its suffix); the lower orders
// follow the suffix links. Every byte has just been counted in the current
// context of the highest order, whose slot for s caches that new context (its
// successor): contexts are never removed, so once found it stays right.
ZOV_HOT_INLINE bool advanceContexts(ContextModel& model, int symbol) {
    if (symbol < 0) return true;
    const unsigned s = static_cast<unsigned>(symbol);
    const int at = model.bumpedIndex[MAX_ORDER];
    ContextId next = model.topSlots[at];
    if (next == 0) {
        const int i = positionOf(model, MAX_ORDER - 1, s);
        next = childFor(model, MAX_ORDER - 1, i, s);
        if (next == 0) {
            next = createFollowingContext(model, s, i);
            if (next == 0) return false;
        }
        childSlots(model, model.nodes[model.current[MAX_ORDER]])[at] = next;
    }
    model.bumpedFrom = MAX_ORDER + 1;
    detail::moveToContext(model, next, s, true);
    detail::prefetchTopList(model);
    return true;
}

// Whether the highest-order context is likely to hold nothing to code with:
// it has no nonzero count, or halvings it has not caught up on may have left
// it none (on data that does not compress, most of the time).
ZOV_HOT_INLINE bool topContextLikelyEmpty(const ContextModel& model) {
    const ContextNode& top = model.nodes[model.current[MAX_ORDER]];
    return top.nonzero == 0 || top.halvings != model.halvings;
}

// Compressor side, before a byte is coded, when the highest-order context is
// likely to hold nothing it could code the byte with: the byte will escape,
// and the context that follows it will come from the lists of the order
// below. That lookup is started now, so that its memory accesses overlap the
// coding of the escapes instead of waiting at the end. A hint only.
ZOV_HOT_INLINE void prefetchFollowingContext(const ContextModel& model, unsigned s) {
#if defined(__GNUC__)
    const ContextNode& parent = model.nodes[model.current[MAX_ORDER - 1]];
    if (parent.length == 0) return;
    const int i = findSymbol(parent, blockView(model, parent), s);
    if (i >= 0) __builtin_prefetch(&model.nodes[childSlots(model, parent)[slotIndex(parent, MAX_ORDER - 1, i, s)]]);
#else
    (void)model, (void)s;
#endif
}

// The compressor knows the bytes to come, and on data that does not compress
// nearly every byte reads three or four places in main memory, each found
// through the one before: the order-2 record, its symbol index, the child
// slot there, and the order-3 record it names. Each call moves every chain
// one link further for a later byte, so that each access has the time of a
// whole byte to arrive instead of stalling the coder:
//   - the record of the order-2 context of the byte after next (s1 s2);
//   - in the order-2 context of the next byte (s0 s1), its leading entries
//     and the index of s2;
//   - in the order-2 context that follows this byte (h s0), the entry of s1:
//     its symbol, count and child slot, which coding and counting the next
//     byte read, and which name the order-3 context after it.
// Pairs are found through pairContexts and pairLists; a stale or empty entry
// only makes a useless prefetch. Every address lies inside the model.
ZOV_HOT_INLINE void prefetchAhead(const ContextModel& model, unsigned s0, unsigned s1, unsigned s2) {
#if defined(__GNUC__)
    const unsigned h = model.history & 0xFF;
    __builtin_prefetch(&model.nodes[model.pairContexts[(s1 << 8) | s2]]);
    const std::uint32_t next = model.pairLists[(s0 << 8) | s1];
    if (detail::prefetchListFront(model, next) >= INDEX_LOG)
        __builtin_prefetch(model.arena + std::uint64_t{next & 0x0FFFFFFFu} * 8 + (std::size_t{6} << (next >> 28)) + s2);
    const ContextNode& after = model.nodes[model.pairContexts[(h << 8) | s0]];
    if (after.length != 0) {
        const int i = findSymbol(after, blockView(model, after), s1);
        if (i >= 0) {
            const ListView list = listView(model, after);
            __builtin_prefetch(list.symbols + i);
            __builtin_prefetch(list.counts + i);
            __builtin_prefetch(list.slots + slotIndex(after, MAX_ORDER - 1, i, s1));
        }
    }
#else
    (void)model, (void)s0, (void)s1, (void)s2;
#endif
}

// Decompressor side. The bytes to come are unknown until decoded, but once a
// byte is decoded below the highest order (on data that does not compress,
// nearly every byte), the order-2 context that follows it is known at once
// from pairContexts and pairLists, long before the suffix link of the next
// order-3 context names it: its record and the front of its list are fetched
// straight away.
// So is the index of the byte in the order-2 context it was decoded under:
// counting reads it next, and its slot names the next order-3 context (in a
// list that keeps its slots by byte value, that slot is fetched at once too).
ZOV_HOT_INLINE void prefetchAfterDecode(const ContextModel& model, unsigned s) {
#if defined(__GNUC__)
    const unsigned pair = ((model.history & 0xFF) << 8) | s;
    __builtin_prefetch(&model.nodes[model.pairContexts[pair]]);
    detail::prefetchListFront(model, model.pairLists[pair]);
    const ContextNode& two = model.nodes[model.current[MAX_ORDER - 1]];
    if (indexed(two)) {
        const BlockView view = blockView(model, two);
        __builtin_prefetch(view.position + s);
        __builtin_prefetch(view.present + (s >> 6));
        if (slotsBySymbol(two, MAX_ORDER - 1)) __builtin_prefetch(view.children + s);
    }
#else
    (void)model, (void)s;
#endif
}

// halveAll halves every context of orders 0..3 (halveSubtree from the order-0
// context). Walking the whole tree at every flush would make compression of
// data that does not compress quadratic; instead the halving is counted here
// and each context applies the halvings it missed when it is next read or
// written (syncContext). Halving one context never depends on another, so the
// order of the walk does not matter, and the counts that any later step reads
// are exactly those the walk would have left.
inline void halveAll(ContextModel& model) { ++model.halvings; }

}  // namespace zov::model

#endif
