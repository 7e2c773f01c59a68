// The decompressor's step: one symbol through its escapes, decoded and
// counted. It owns the model's and the coder's work for the symbol; the
// decoding loop around it only buffers, reports progress and maps results.
// The loops call it through decodeBytes (model.h, at the end here); the
// tests call it a symbol at a time.
//
// `Coder` is anything with
//   point(total)      where the code value lies within a total
//   atLeast(point, x) whether the target out of that total is at least x
//   target(point)     the target itself
//   consume(range)    takes in the range of the decoded symbol or escape
// : the arithmetic decoder in the decoding loop, a replay of known ranges in
// the tests. As on the compressor's side the step is written once, and the
// first context of a symbol is the same visit compiled with FIRST set.
#ifndef ZOV_MODEL_DECODE_STEP_H
#define ZOV_MODEL_DECODE_STEP_H

#include <cstdint>

#include "common/hot_inline.h"
#include "model/model_internal.h"

namespace zov {

namespace decode_detail {

using namespace model;

// Decodes in one context: the position of the symbol whose range holds the
// target, or -1 for the escape (whose marking is the caller's).
// `following`: the order-3 page of the contexts after the symbol.
// At the first context, `next` receives the block of the context that
// follows the decoded symbol.
template <bool FIRST, class Coder>
ZOV_HOT_INLINE int decodeInContext(const ContextModel& model, Coder& coder, List& list, const Exclusion& exclusion,
                                   CopiedCounts& hidden, const std::uint32_t* following, std::uint32_t& next) {
    Hiding meet{hidden};
    const Table table = tableOf<FIRST>(model, list, exclusion, meet);
    SymbolRange range;
    if (table.sum != 0) {
        const auto point = coder.point(table.total);
        int i = -1;
        unsigned before = 0;
        // At the first context the first entry, the likeliest, holds the
        // targets from S - count to S (the escape's start): two comparisons
        // settle it without computing the target.
        if (FIRST && coder.atLeast(point, table.sum - list.counts[0]) && !coder.atLeast(point, table.sum)) {
            i = 0;
        } else {
            const unsigned target = coder.target(point);
            if (target < table.sum) i = findRunningSum(list.counts, list.length, table.sum - target, before);
        }
        if (i >= 0) {
            // The context that follows the symbol is wanted as soon as this
            // step ends. At the first context its slot is read now, so that
            // its block is on the way while the symbol is consumed and
            // counted; below it, where the symbol is counted in several
            // contexts first, its slot is fetched.
            if (FIRST) {
                next = following[list.symbols[i]];
                prefetchRead(unitAt(model, next));
            } else {
                prefetchRead(following + list.symbols[i]);
            }
            const unsigned high = table.sum - before;
            setRange(range, high - list.counts[i], high, table.total);
            coder.consume(range);
            if (!FIRST) restoreHidden(list, hidden);
            return i;
        }
    }
    escapeRange<FIRST>(list, table, hidden, range);
    coder.consume(range);
    return -1;
}

// Orders 2 down to -2 after an escape from the highest order. Returns the
// decoded symbol; `order` receives where (a byte from order -1 or -2 counts
// as from order 0), `at` its position there.
template <class Coder>
inline int decodeBelowTop(const ContextModel& model, Coder& coder, Exclusion& exclusion, int& order, int& at,
                          const std::uint32_t* following) {
    CopiedCounts hidden;
    std::uint32_t unused = 0;
    for (order = MAX_ORDER - 1; order >= 0; --order) {
        List list = currentList(model, order, model.history);
        at = decodeInContext<false>(model, coder, list, exclusion, hidden, following, unused);
        if (at >= 0) return list.symbols[at];
        markEscaped(list, exclusion);
    }
    at = -1;
    order = 0;
    SymbolRange range;
    for (int fixed = -1; fixed >= -2; --fixed) {
        const Table table = fixedTable(fixed, exclusion);
        const unsigned target = table.total == 1 ? 0 : coder.target(coder.point(table.total));
        const int result = decodeFixed(fixed, exclusion, table, target, range);
        coder.consume(range);
        if (result != ESCAPE) return result;
    }
    return DAMAGED;  // not reached: order -2 answers DAMAGED itself
}

// The decoder learns a byte only when it has decoded it, and then waits for
// the slot and the block of the context that follows. Waits are moved into
// the decoding of this symbol: the page of the contexts that follow is named
// by the two bytes known now, and the line of its slots that follows the
// likeliest byte (the first entry of the highest order) is fetched; the slot
// of the decoded byte is read as soon as the byte is found. Where the highest
// order holds nothing to code with, the block of the order-2 context, where
// the symbol is decoded next, is fetched.
// (A hint in large order-3 blocks of the block after their first entry cost
// 4 % of the instructions on text; once the slot of the decoded byte was read
// at once, text decoded 7 % faster without it.)
ZOV_HOT_INLINE void prefetchFollowing(const ContextModel& model, const List& top, const std::uint32_t* following) {
    if (top.head == nullptr || top.head->sum == 0) {
        const std::uint32_t block = *slotOf(model, MAX_ORDER - 1, model.history);
        if (block != 0) prefetchRead(unitAt(model, block));
    } else {
        prefetchRead(following + top.symbols[0]);
    }
}

}  // namespace decode_detail

// Decodes the next symbol and, for a byte, counts it and moves the contexts
// on; for SYMBOL_FLUSH halves the model. Returns the symbol, DAMAGED (an
// escape out of order -2, which only a damaged body holds) or OUT_OF_MEMORY.
template <class Coder>
ZOV_HOT_INLINE int decodeNext(model::ContextModel& model, Coder& coder, model::StepCarry& carry) {
    using namespace model;
    CopiedCounts unused;
    // The page of the context after this symbol is named by the two bytes
    // before it; it stays in place until something is counted.
    const std::uint32_t* const following = pageOfPair(model, model.history);
    List top = firstList(model, carry);
    decode_detail::prefetchFollowing(model, top, following);
    std::uint32_t next = 0;
    const int i =
        decode_detail::decodeInContext<true>(model, coder, top, NOTHING_EXCLUDED, unused, following, next);
    unsigned s;
    if (i >= 0) [[likely]] {
        s = top.symbols[i];
        countAt(model, top, s, i);
        carry.topBlock = next;
    } else {
        Exclusion exclusion;
        markEscaped(top, exclusion);
        int order = 0;
        int at = -1;
        const int symbol = decode_detail::decodeBelowTop(model, coder, exclusion, order, at, following);
        if (symbol < 0 || symbol > 255) {
            if (symbol == SYMBOL_FLUSH) halveAll(model);
            return symbol;
        }
        s = static_cast<unsigned>(symbol);
        // After an escape the next symbol likely escapes too: its order-2
        // context, named by this byte, is fetched while this one is counted,
        // and so is the slot of its order-3 context.
        prefetchPairContext(model, ((model.history << 8) | s) & 0xFFFF, 256);
        prefetchRead(following + s);
        for (int o = order; o <= MAX_ORDER; ++o)
            if (!countSymbol(model, o, model.history, s, o == order ? at : -1)) return model::OUT_OF_MEMORY;
    }
    advanceHistory(model, s);
    return static_cast<int>(s);
}

// One step on its own: it finds its context from the bytes.
template <class Coder>
ZOV_HOT_INLINE int decodeNext(model::ContextModel& model, Coder& coder) {
    model::StepCarry carry;
    return decodeNext(model, coder, carry);
}

// The steps over a run (model.h): decodeRun is their body, which the
// kernels of steps.cpp build for the loop's coder.
template <class Coder>
ZOV_HOT_INLINE std::size_t decodeRun(model::Model& owned, Coder& coder, model::StepCarry& carry, std::uint8_t* out,
                                     std::size_t room, int& last) {
    using namespace model;
    ContextModel& model = *owned.insides;
    // The coder and the carry in locals for the run: stores into the model's
    // bytes would otherwise make the compiler read them again after each.
    Coder local = coder;
    StepCarry next = carry;
    std::size_t n = 0;
    int symbol;
    for (;;) {
        symbol = decodeNext(model, local, next);
        if (symbol < 0 || symbol > 255 || !local.ok()) break;
        out[n++] = static_cast<std::uint8_t>(symbol);
        if (n == room) break;
    }
    coder = local;
    carry = next;
    last = symbol;
    return n;
}

template <class Coder>
std::size_t model::decodeBytes(Model& owned, Coder& coder, StepCarry& carry, std::uint8_t* out, std::size_t room,
                               int& last) {
    return decodeRun(owned, coder, carry, out, room, last);
}

}  // namespace zov

#endif
