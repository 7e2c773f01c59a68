// The adaptive context model of orders -2 to 3 that compressor and
// decompressor run in lock-step. Every count, entry position, escape count,
// exclusion flag and halving decides the coded bits.
//
// What the model means: a tree of contexts (the last k bytes, k = 0..3), each
// with a list of {symbol, count} entries kept in non-increasing count order,
// plus two fixed contexts: order -1 (every byte value, count 1) and order -2
// (the two control symbols). How it is stored here:
//
// - Contexts are 64-byte records in one array, named by 32-bit indices.
//   A context of order 3 keeps a list of up to 6 entries inside its record.
// - A context's entries live in one block of an arena: its child indices
//   (orders 0..2 only; order-3 children never exist, so they take no room),
//   then its symbol bytes, then its count bytes. Blocks double in capacity,
//   and freed blocks are reused by capacity.
// - Blocks of 64 entries or more also carry an index: the position of every
//   symbol and a bit set of the symbols whose count is not 0, so that
//   lookups, exclusion sums and marks there do not walk the list.
// - Each context keeps the sum of its counts and the length of its leading
//   run of nonzero counts (the list is sorted, so every later count is 0).
// - The order -1 and order -2 contexts are not stored: their contents never
//   change, and their ranges are computed.
// - Halving the whole model is a counter: a context catches up on the
//   halvings it missed the next time it is read or written (see syncContext).
#ifndef ZOV_MODEL_CONTEXT_MODEL_H
#define ZOV_MODEL_CONTEXT_MODEL_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/symbol_range.h"

namespace zov::model {

constexpr int MAX_ORDER = 3;
constexpr int SYMBOL_EOF = -1;
constexpr int SYMBOL_FLUSH = -2;
constexpr int ESCAPE = 256;
// decodeSymbol's answer for an escape out of the order -2 context, which only
// a damaged body can ask for.
constexpr int DAMAGED = 257;

// A total at or above this is halved before it is coded. The coder takes
// totals below MAX_TOTAL, and the format halves at exactly that total, so the
// two are one figure: every range the model hands out fits the coder.
constexpr std::uint16_t HALVING_TOTAL = MAX_TOTAL;
static_assert(HALVING_TOTAL == 0x3FFF, "contexts are halved at a total of 16383");

using ContextId = std::uint32_t;  // 0 names no context

struct ContextNode {
    std::uint32_t block = 0;     // arena offset in 8-byte units; 0 = no entries yet
    std::uint32_t halvings = 0;  // whole-model halvings already applied here
    ContextId suffix = 0;        // the context one order lower with the same newest bytes
    ContextId suffix2 = 0;       // the suffix of the suffix: moving on needs both at once
    std::uint16_t length = 0;    // entries in the list (lastIndex + 1)
    std::uint16_t sum = 0;       // sum of all counts (at most 256 * 255)
    std::uint16_t nonzero = 0;   // entries before the first count of 0
    // Entries the list's storage holds: 0 before it has any, 6 in inlineList
    // (block 0), a power of two from 8 to 256 in a block.
    std::uint16_t capacity = 0;
    // The list of a context of the highest order while it is short (block is
    // then 0): 6 symbols, 6 counts, 6 successor slots. Most such contexts
    // stay short, and a visit to one then touches one cache line.
    alignas(4) std::uint8_t inlineList[36] = {};
    // A hint, never part of the format: where the list of the context that
    // follows the first entry was last seen (log of its capacity << 28 |
    // block, or 0).
    // The first entry is the likeliest byte, and knowing where its successor
    // keeps its list lets both be fetched at once, not one after the other.
    std::uint32_t frontSuccessorList = 0;
};
static_assert(sizeof(ContextNode) == 64, "one context record per cache line");

struct ContextModel {
    ContextNode* nodes = nullptr;
    std::uint32_t nodeCount = 0;
    std::uint32_t nodeCapacity = 0;
    void* nodeMapping = nullptr;  // where `nodes` is mapped memory: the mapping
    std::size_t nodeMappingBytes = 0;
    unsigned char* arena = nullptr;
    std::uint64_t arenaUsed = 0;      // in 8-byte units
    std::uint64_t arenaCapacity = 0;  // in 8-byte units
    std::uint32_t freeBlocks[9] = {};

    ContextId current[MAX_ORDER + 1] = {};  // the current context of orders 0..3 (ContextTable)
    // Hints for fetching memory early, never part of the format. Per pair of
    // bytes, indexed by (older << 8) | newer: its order-2 context (0 = not
    // seen yet), and where that context's list was last seen (log of its
    // capacity << 28 | block, or 0). Two arrays, so that a side that reads
    // only one of them keeps less of them in cache. And the last bytes moved
    // on by, newest lowest.
    ContextId* pairContexts = nullptr;  // 65536 entries, then pairLists
    std::uint32_t* pairLists = nullptr;  // 65536 entries
    std::uint32_t history = 0;
    int currentOrder = MAX_ORDER;
    std::uint16_t countLimit = 255;
    std::uint32_t halvings = 0;  // halveAll calls so far

    // ExclusionMask: one bit per byte value.
    std::uint64_t exclusion[4] = {};
    bool exclusionEmpty = true;

    // Index of the coded symbol in the context where it was found, and of
    // the symbol in each context after its count was raised.
    int codedIndex = -1;
    int bumpedIndex[MAX_ORDER + 1] = {-1, -1, -1, -1};
    int bumpedFrom = MAX_ORDER + 1;  // bumpedIndex[k] holds for k >= bumpedFrom
    // Arrays of lists found in this step, valid until the next allocation:
    // the list where the symbol was coded (codedList), and the slots of the
    // highest-order list after counting (topSlots).
    std::uint8_t* codedSymbols = nullptr;
    std::uint8_t* codedCounts = nullptr;
    std::uint32_t* codedSlots = nullptr;
    std::uint32_t* topSlots = nullptr;

    // The last table build (decompressor side): counted sum, total, and the
    // counts coded with (the list's own, or `masked` under exclusion).
    unsigned tableSum = 0;
    unsigned tableTotal = 0;
    const std::uint8_t* tableCounts = nullptr;
    std::uint8_t* tableSymbols = nullptr;
    std::uint8_t* tableListCounts = nullptr;
    std::uint32_t* tableSlots = nullptr;
    std::uint8_t masked[256 + 64] = {};  // 64: room for 16-byte loads past the end

    bool outOfMemory = false;
};

// Builds the initial tree. Returns false when memory cannot be obtained.
bool initModel(ContextModel& model, std::uint16_t countLimit);
void freeModel(ContextModel& model);

// Compressor side: the range of `symbol` (a byte value or a control symbol)
// in the context of currentOrder, or of the escape from it. Returns 1 for an
// escape (currentOrder has dropped by one), 0 for the symbol's own range.
inline int rangeForSymbol(ContextModel& model, int symbol, SymbolRange& range);

// Decompressor side: sets range.total for the context of currentOrder, then
// maps a target below it to a byte value, SYMBOL_EOF, SYMBOL_FLUSH, ESCAPE
// (currentOrder dropped) or DAMAGED, and sets range.low and range.high.
inline void buildCurrentTable(ContextModel& model, SymbolRange& range);
inline int decodeSymbol(ContextModel& model, std::uint16_t target, SymbolRange& range);

// After a symbol is coded: count it (returns false when memory ran out),
// move the contexts on (likewise), halve everything for SYMBOL_FLUSH.
inline bool updateModel(ContextModel& model, int symbol);
inline bool advanceContexts(ContextModel& model, int symbol);
// Compressor side, a hint only: starts fetching what coding the next bytes
// will read. s0 is the byte about to be coded, s1 and s2 the two after it.
inline void prefetchAhead(const ContextModel& model, unsigned s0, unsigned s1, unsigned s2);
// Decompressor side, a hint only: right after byte s was decoded below the
// highest order.
inline void prefetchAfterDecode(const ContextModel& model, unsigned s);
inline void halveAll(ContextModel& model);

// ---------------------------------------------------------------------------
// Inspection, for tests and tools: contexts as the format defines them, with
// every pending halving applied.

struct ContextView {
    int order = 0;
    std::uint8_t history[MAX_ORDER] = {};  // the context's bytes, oldest first
    int length = 0;
    std::uint8_t symbols[256] = {};
    std::uint8_t counts[256] = {};
    bool hasChild[256] = {};
};

// Visits every context of order 0..3 reachable through child slots, parents
// before children, children in list order.
void visitContexts(const ContextModel& model, const std::function<void(const ContextView&)>& visit);

// The current context of order 0..3.
ContextView currentContext(const ContextModel& model, int order);

bool exclusionFlag(const ContextModel& model, int byteValue);

// The cumulative table of the context of currentOrder (orders -2 to 3) as
// the format defines it: entry 0 the total, entry i + 1 the sum of the counted
// entries from i on, entry L + 2 zero. Runs the same halving and marking as a
// coding step. Returns L, the last index.
int buildCumulativeTable(ContextModel& model, std::uint16_t table[258]);

// Test support: replaces the list of the current context of `order` (0..3).
bool setContextEntries(ContextModel& model, int order, const std::uint8_t* symbols,
                       const std::uint8_t* counts, int length);

}  // namespace zov::model

#include "model/model_inline.h"
#include "model/top_context_step.h"

#endif
