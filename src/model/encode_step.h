// The compressor's step: one symbol through its escapes, coded and counted.
// It owns the model's and the coder's work for the symbol; the coding loop
// around it only buffers, reports progress and decides on flushes. The loop
// calls it through encodeBytes and encodeControl (model.h, at the end here);
// the tests call it a symbol at a time.
//
// `Coder` is anything with encode(const SymbolRange&): the arithmetic encoder
// in the coding loop, a recorder of ranges in the tests. The step is written
// once for both, and so is the common case: a byte found in the first context
// of its symbol (the highest order) is the same visit as any other, compiled
// with FIRST set, which drops what only later visits need (nothing is
// excluded at the first context, and its blocks are not wide).
#ifndef ZOV_MODEL_ENCODE_STEP_H
#define ZOV_MODEL_ENCODE_STEP_H

#include <cstdint>

#include "common/hot_inline.h"
#include "model/model_internal.h"

namespace zov {

namespace encode_detail {

using namespace model;

// Codes `symbol` (a byte value, or a control symbol, which no context of
// order 0 or more holds) in one context: its range, or the escape, whose
// marking is the caller's. Returns the symbol's position, or -1 for the
// escape.
template <bool FIRST, class Coder>
ZOV_HOT_INLINE int codeInContext(const ContextModel& model, Coder& coder, List& list, int symbol,
                                 const Exclusion& exclusion) {
    const auto s = static_cast<unsigned>(symbol);
    const int i = symbol < 0 ? -1 : FIRST ? findByte(list.symbols, list.length, s) : findSymbol(list, s);
    Subtracting meet{i};
    const Table table = tableOf<FIRST>(model, list, exclusion, meet);
    SymbolRange range;
    if (i >= 0 && table.sum != 0 && list.counts[i] != 0) {
        const unsigned high = table.sum - (sumBytes(list.counts, i) - meet.before);
        setRange(range, high - list.counts[i], high, table.total);
        coder.encode(range);
        return i;
    }
    setRange(range, table.sum, table.total, table.total);  // the escape
    coder.encode(range);
    return -1;
}

// Orders 2 down to 0 after an escape from the highest order, whose entries
// `exclusion` holds. Returns the order where the symbol was coded, or -1
// after its escape from order 0; `at` receives its position there.
template <class Coder>
ZOV_HOT_INLINE int codeBelowTop(const ContextModel& model, Coder& coder, int symbol, Exclusion& exclusion,
                                int& at) {
    for (int order = MAX_ORDER - 1; order >= 0; --order) {
        List list = currentList(model, order, model.history);
        at = codeInContext<false>(model, coder, list, symbol, exclusion);
        if (at >= 0) return order;
        markEscaped(list, exclusion);
    }
    return -1;
}

// The compressor knows the bytes to come, and finding an order-3 context
// takes three loads, each waiting on the one before: the page offset, the
// slot, the block. They are spread over the bytes ahead: for the context
// of the byte PAGE_AHEAD bytes on the page offset is fetched; for the byte
// SLOT_AHEAD on, whose page offset was fetched a byte ago, the page is read
// and the slot fetched; for the byte BLOCK_AHEAD on, whose page the step
// before read and whose slot it fetched, the slot is read and the block
// fetched. Each access then has the time of a byte to arrive, and each stage
// starts from what the one before found: a page, once made, never moves, so
// the page read a step ago still holds (one not made then is read again).
constexpr int PAGE_AHEAD = 3, SLOT_AHEAD = 2, BLOCK_AHEAD = 1;
static_assert(PAGE_AHEAD == SLOT_AHEAD + 1 && SLOT_AHEAD == BLOCK_AHEAD + 1 && BLOCK_AHEAD == 1,
              "each stage of the look-ahead takes on what the one before found a byte earlier");

// Returns the block of the next byte's context (StepCarry::UNKNOWN at the
// end of the bytes); `aheadPage` (StepCarry) is moved on by a byte.
ZOV_HOT_INLINE std::uint32_t prefetchAhead(const ContextModel& model, const std::uint8_t* at,
                                           const std::uint8_t* end, std::uint32_t& aheadPage) {
    const std::ptrdiff_t left = end - at;
    const std::uint32_t history = model.history;
    // The next byte's context: the pair of the two bytes before this one.
    const std::uint32_t nextPage = aheadPage != 0 ? aheadPage : pageOffset(model, history);
    assert(nextPage == pageOffset(model, history));
    aheadPage = 0;
    if (left > PAGE_AHEAD) prefetchRead(&pageOffset(model, std::uint32_t{at[0]} << 8 | at[1]));
    if (left > SLOT_AHEAD) {
        aheadPage = pageOffset(model, history << 8 | at[0]);
        prefetchRead(pageAt(model, aheadPage) + at[1]);
    }
    if (left <= BLOCK_AHEAD) return StepCarry::UNKNOWN;
    const std::uint32_t block = pageAt(model, nextPage)[at[0]];
    prefetchRead(unitAt(model, block));
    return block;
}

}  // namespace encode_detail

// Codes byte *at (the bytes after it, up to end, are the ones to come) and
// counts it; `carry` goes from one byte's step to the next (StepCarry).
// Returns false when the model ran out of memory.
template <class Coder>
ZOV_HOT_INLINE bool encodeByte(model::ContextModel& model, Coder& coder, const std::uint8_t* at,
                               const std::uint8_t* end, model::StepCarry& carry) {
    using namespace model;
    const unsigned s = *at;
    const std::uint32_t next = encode_detail::prefetchAhead(model, at, end, carry.aheadPage);
    List top = firstList(model, carry);
    const int i = encode_detail::codeInContext<true>(model, coder, top, static_cast<int>(s), NOTHING_EXCLUDED);
    if (i >= 0) [[likely]] {
        countAt(model, top, s, i);
        carry.topBlock = next;
    } else {
        Exclusion exclusion;
        markEscaped(top, exclusion);
        // A byte that escapes here is likely followed by more that do: the
        // order-2 context of the byte after next is fetched.
        if (end - at >= 3) prefetchPairContext(model, (s << 8) | at[1], at[2]);
        int position = -1;
        const int coded = encode_detail::codeBelowTop(model, coder, static_cast<int>(s), exclusion, position);
        if (coded < 0) {
            SymbolRange range;
            rangeForFixed(-1, exclusion, static_cast<int>(s), range);
            coder.encode(range);
        }
        for (int order = coded > 0 ? coded : 0; order <= MAX_ORDER; ++order)
            if (!countSymbol(model, order, model.history, s, order == coded ? position : -1)) return false;
    }
    advanceHistory(model, s);
    return true;
}

// One byte's step on its own: it finds its context from the bytes.
template <class Coder>
ZOV_HOT_INLINE bool encodeByte(model::ContextModel& model, Coder& coder, const std::uint8_t* at,
                               const std::uint8_t* end) {
    model::StepCarry carry;
    return encodeByte(model, coder, at, end, carry);
}

// Codes SYMBOL_EOF or SYMBOL_FLUSH, which only the order -2 context holds:
// escapes from every context above it. After SYMBOL_FLUSH the whole model is
// halved; neither symbol is counted or moves the contexts on.
template <class Coder>
inline void encodeControl(model::ContextModel& model, Coder& coder, int symbol) {
    using namespace model;
    List top = currentList(model, MAX_ORDER, model.history);
    encode_detail::codeInContext<true>(model, coder, top, symbol, NOTHING_EXCLUDED);
    Exclusion exclusion;
    markEscaped(top, exclusion);
    int position = -1;
    encode_detail::codeBelowTop(model, coder, symbol, exclusion, position);
    SymbolRange range;
    for (int order = -1; order >= -2; --order) {
        rangeForFixed(order, exclusion, symbol, range);
        coder.encode(range);
    }
    if (symbol == SYMBOL_FLUSH) halveAll(model);
}

// The steps over a run (model.h): encodeRun is their body, which the
// kernels of steps.cpp build for the loops' coders.
template <class Coder>
ZOV_HOT_INLINE bool encodeRun(model::Model& owned, Coder& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                              const std::uint8_t* end) {
    using namespace model;
    ContextModel& model = *owned.insides;
    // The coder in locals for the run: stores into the model's bytes would
    // otherwise make the compiler read its fields again after each.
    Coder local = coder;
    const std::uint8_t* next = at;
    StepCarry carry;
    bool learned;
    do {
        learned = encodeByte(model, local, next, end, carry);
        ++next;
    } while (learned && next != stop);
    coder = local;
    at = next;
    return learned;
}

template <class Coder>
bool model::encodeBytes(Model& owned, Coder& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                        const std::uint8_t* end) {
    return encodeRun(owned, coder, at, stop, end);
}

template <class Coder>
void model::encodeControl(Model& owned, Coder& coder, int symbol) {
    zov::encodeControl(*owned.insides, coder, symbol);
}

}  // namespace zov

#endif
