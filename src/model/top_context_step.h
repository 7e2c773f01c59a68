// The common step in one piece: a byte found in the context of the highest
// order. On text most bytes are found there at the first try, and the general
// functions then pass every list pointer and index through the model record
// (the coder between them, and every store into a byte array, make the
// compiler reload those fields). Here the list is read once, held in locals
// from the table build to the move on, and nothing unusual is handled: any
// case outside the plain one answers "not handled" before it changes
// anything, and the general functions code it as always.
//
// The plain case: the highest-order context has a nonzero count (once it has
// caught up on the model's halvings), needs no halving of its total, and (on the
// compressor side) holds the byte with a nonzero count. Exclusion is always
// empty at the first context of a symbol, so the counts are the list's own.
// Included by context_model.h.
#ifndef ZOV_MODEL_TOP_CONTEXT_STEP_H
#define ZOV_MODEL_TOP_CONTEXT_STEP_H

#include "model/model_inline.h"

namespace zov::model {

// The highest-order context's list as the step sees it.
struct TopContextList {
    ContextNode* node;
    std::uint8_t* symbols;
    std::uint8_t* counts;
    ContextId* slots;
    std::uint8_t* position;      // indexed lists only, else null
    std::uint64_t* nonzeroSet;   // likewise
    unsigned sum;
    unsigned total;
};

namespace detail {

// The record of the context that follows entry i, which the move on reads,
// and for the first entry also its list where the record's hint says it is.
ZOV_HOT_INLINE void prefetchFollowing(const ContextModel& model, const TopContextList& top, int i) {
#if defined(__GNUC__)
    __builtin_prefetch(&model.nodes[top.slots[i]]);
    if (i == 0) prefetchListFront(model, top.node->frontSuccessorList);
#else
    (void)model, (void)top, (void)i;
#endif
}

}  // namespace detail

// Decompressor side, at the first context of a symbol (currentOrder is
// MAX_ORDER): the table of the highest-order context, or false when the step
// is not the plain one. Changes nothing but the halvings the context catches
// up on, which the general functions would apply first as well.
ZOV_HOT_INLINE bool topContextTable(ContextModel& model, TopContextList& top) {
    ContextNode* node = &model.nodes[model.current[MAX_ORDER]];
    syncContext(model, *node);
    if (node->nonzero == 0) return false;
    const BlockView view = blockView(model, *node);
    top.node = node;
    top.symbols = view.symbols;
    top.counts = view.counts;
    top.slots = view.children;
    top.position = view.position;
    top.nonzeroSet = view.nonzeroSet;
    top.sum = node->sum;
    top.total = top.sum + detail::escapeCount(node->length - 1, top.counts[0]);
    return top.total < HALVING_TOTAL;
}

// Compressor side: the table and the range of byte s there, with its index,
// or -1 when the step is not the plain one (s absent or with count 0
// included). Changes nothing but what topContextTable does.
ZOV_HOT_INLINE int findInTopContext(ContextModel& model, unsigned s, TopContextList& top, SymbolRange& range) {
    if (!topContextTable(model, top)) return -1;
    int i;
    if (top.position) {
        if (!testBit(top.nonzeroSet, s)) return -1;
        i = top.position[s];
    } else {
        i = findByte(top.symbols, top.node->nonzero, s);
        if (i < 0) return -1;
    }
    detail::prefetchFollowing(model, top, i);
    const unsigned high = top.sum - sumBytes(top.counts, i);
    detail::setRange(range, high - top.counts[i], high, top.total);
    return i;
}

// Decompressor side, after topContextTable: the index of the entry whose
// range holds the target and its range, or -1 for the escape (then nothing
// has changed, and the general functions code it).
ZOV_HOT_INLINE int decodeInTopContext(const ContextModel& model, const TopContextList& top, std::uint16_t target,
                                      SymbolRange& range) {
    if (target >= top.sum) return -1;
    unsigned before = 0;
    const int i = findRunningSum(top.counts, top.node->nonzero, top.sum - target, before);
    detail::prefetchFollowing(model, top, i);
    const unsigned high = top.sum - before;
    detail::setRange(range, high - top.counts[i], high, top.total);
    return i;
}

// Decompressor side, after topContextTable, when the target lies in the
// range of the first entry: its range, and its index 0.
ZOV_HOT_INLINE int decodeFrontOfTopContext(const ContextModel& model, const TopContextList& top, SymbolRange& range) {
    detail::prefetchFollowing(model, top, 0);
    detail::setRange(range, top.sum - top.counts[0], top.sum, top.total);
    return 0;
}

// Decompressor side, when decodeInTopContext answered the escape: the table
// as buildCurrentTable would have left it, for decodeSymbol to code the
// escape with.
ZOV_HOT_INLINE void adoptTopContextTable(ContextModel& model, const TopContextList& top) {
    model.tableSum = top.sum;
    model.tableTotal = top.total;
    model.tableCounts = top.counts;
    model.tableSymbols = top.symbols;
    model.tableListCounts = top.counts;
    model.tableSlots = top.slots;
}

// After the entry at index i of the plain step was coded: counts it (as
// updateModel does for a byte found at the highest order) and moves the
// contexts on (as advanceContexts does). Returns false when memory ran out.
ZOV_HOT_INLINE bool countInTopContext(ContextModel& model, const TopContextList& top, int i) {
    ContextNode* node = top.node;
    std::uint8_t* symbols = top.symbols;
    std::uint8_t* counts = top.counts;
    ContextId* slots = top.slots;
    const unsigned s = symbols[i];
    const unsigned c = counts[i];  // above 0: found in the nonzero run
    const int j = firstAtMost(counts, i, c);
    if (j != i) detail::swapEntries(symbols, slots, top.position, s, i, j);
    // The count of j is c, so it stays above 0 even after a halving: the
    // nonzero run and set only change inside shiftCounts.
    if (c == model.countLimit) shiftCounts(model, *node, 1);  // halveContext
    ++counts[j];
    ++node->sum;
    const ContextId next = slots[j];
    if (next == 0) [[unlikely]] {
        model.bumpedFrom = MAX_ORDER;
        model.bumpedIndex[MAX_ORDER] = j;
        model.topSlots = slots;
        return advanceContexts(model, static_cast<int>(s));
    }
    if (j == 0) node->frontSuccessorList = detail::listHint(model.nodes[next]);
    detail::moveToContext(model, next, s, false);
    return true;
}

}  // namespace zov::model

#endif
