// The insides of the adaptive context model of orders -2 to 3 that
// compressor and decompressor run in lock-step: what model.h, its public
// face, leaves opaque. Only src/model/ and the tests include this header.
// Every count, entry position, escape count, exclusion flag and halving
// decides the coded bits.
//
// What the model means: for each context (the last k bytes, k = 0..3) a list
// of {symbol, count} entries kept in non-increasing count order, plus two
// fixed contexts: order -1 (every byte value, count 1) and order -2 (the two
// control symbols). What a context holds depends only on its bytes, and a
// context that was never reached holds nothing, exactly like one that was
// reached and has no entries yet. So contexts are found from their bytes, and
// the model keeps no tree: no child slots and no suffix links, which are
// bookkeeping the coded data never sees.
//
// How it is stored (all of it in one AddressSpace, named by offsets in units
// of 8 bytes, so that 32-bit offsets reach 32 GiB):
// - A slot per context: the offset of its block, 0 while it has no entries.
//   Orders 0..2 have their 1 + 256 + 65536 slots in one array, followed by
//   the capacity of each order-2 block (pairCapacity). Order 3 has
//   a page of 256 slots (1 KiB) per pair of older bytes, made when the first
//   of its contexts gets an entry, and a table of the 65536 page offsets;
//   until a page is made its offset is 0, which names the first KiB, never
//   handed out and all zeros. The page of the context after the next byte is
//   named by the two bytes known now, so it can be read a byte early: once
//   the byte is known, its context's slot is one load, and the block a
//   second. Small inputs pay a KiB per pair they touch.
// - A block: a header (BlockHeader), for orders 0..2 the set of its symbols
//   with a count above 0, then `capacity` symbol bytes, then as many count
//   bytes, and for large blocks of orders 0..2 the position of every symbol.
//   Block sizes go in steps of 8 bytes up to a cache line, then whole lines;
//   a block that outgrows its size moves to a larger one, and the old one
//   goes to a free list for its size, from which later blocks are taken.
//   No code reaches into a block or the slots but through the functions
//   that own this layout: slotOf and its order-3 pieces (pageOffset,
//   pageAt, pageOfPair), pairCapacity, listOf, and the offsets
//   listOffset, countsOffset and positionsOffset.
// - Halving the whole model is a counter: a block catches up on the halvings
//   it missed the next time it is read or written (syncBlock).
// - The order -1 and order -2 contexts are not stored: their contents never
//   change, and their ranges are computed.
#ifndef ZOV_MODEL_MODEL_INTERNAL_H
#define ZOV_MODEL_MODEL_INTERNAL_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "model/address_space.h"
#include "model/byte_scan.h"
#include "model/kernel_target.h"
#include "model/model.h"

namespace zov::model {

constexpr int MAX_ORDER = 3;
constexpr int ESCAPE = 256;

// A total at or above this is halved before it is coded. The coder takes
// totals below MAX_TOTAL, and the format halves at exactly that total, so the
// two are one figure: every range the model hands out fits the coder.
constexpr std::uint16_t HALVING_TOTAL = MAX_TOTAL;
static_assert(HALVING_TOTAL == 0x3FFF, "contexts are halved at a total of 16383");

// ---------------------------------------------------------------------------
// Layout.

struct BlockHeader {
    std::uint32_t epoch;     // whole-model halvings already applied here
    std::uint16_t sum;       // sum of all counts (at most 256 * 255)
    std::uint8_t last;       // lastIndex: entries - 1 (a block holds at least one)
    std::uint8_t capMinus1;  // entries the block has room for, minus 1
};
constexpr std::size_t UNIT = 8;  // offsets count units of this many bytes
static_assert(sizeof(BlockHeader) == UNIT, "a block's header is one unit");

// Orders 0..2 ("wide" blocks) keep the set of their symbols with a count
// above 0 after the header, so that marking them after an escape is one OR
// and the excluded entries among them are found without a walk of the list.
constexpr std::size_t SET_BYTES = 32;
// Wide blocks with room for at least this many entries also keep the
// position of every symbol (256 bytes after the counts). (From 32 entries
// on: 0.6 % fewer instructions on binaries, but random bytes decoded 12 %
// slower, their order-2 blocks four lines longer while they grow.)
constexpr unsigned INDEXED_CAPACITY = 64;
constexpr std::size_t LINE = 64;

constexpr std::size_t listOffset(bool wide) { return sizeof(BlockHeader) + (wide ? SET_BYTES : 0); }
constexpr bool isIndexed(bool wide, unsigned capacity) { return wide && capacity >= INDEXED_CAPACITY; }
// Where in a block of room for `capacity` entries its counts and its
// positions (indexed blocks) start, and how far each lies after the part
// before it (what a pointer to one moves by to reach the next).
constexpr std::size_t countsOffset(bool wide, unsigned capacity) { return listOffset(wide) + capacity; }
constexpr std::size_t positionsOffset(bool wide, unsigned capacity) { return countsOffset(wide, capacity) + capacity; }
constexpr std::size_t countsAfterSymbols(bool wide, unsigned capacity) {
    return countsOffset(wide, capacity) - listOffset(wide);
}
constexpr std::size_t positionsAfterCounts(bool wide, unsigned capacity) {
    return positionsOffset(wide, capacity) - countsOffset(wide, capacity);
}

// The bytes of a block with room for `capacity` entries, before rounding.
constexpr std::size_t blockContent(bool wide, unsigned capacity) {
    return positionsOffset(wide, capacity) + (isIndexed(wide, capacity) ? 256 : 0);
}
// Sizes in steps of 8 bytes up to a line, then whole lines.
constexpr std::size_t roundBlock(std::size_t bytes) {
    return bytes <= LINE ? (bytes + UNIT - 1) / UNIT * UNIT : (bytes + LINE - 1) / LINE * LINE;
}
constexpr std::size_t blockBytes(bool wide, unsigned capacity) { return roundBlock(blockContent(wide, capacity)); }
constexpr std::size_t LARGEST_BLOCK = blockBytes(true, 256);
constexpr std::size_t FREE_LISTS = LARGEST_BLOCK / UNIT + 1;  // one per size in units
constexpr std::size_t FREE_WORDS = (FREE_LISTS + 63) / 64;
static_assert(blockBytes(false, 256) <= LARGEST_BLOCK, "every block size has its free list");
static_assert(blockBytes(false, 4) == 2 * UNIT, "blocks of order 3 of up to 4 entries take 16 bytes");

// The wide loads over a list may read up to ARENA_SLACK bytes past a block's
// end; the arena keeps that much spare at its end.
static_assert(ARENA_SLACK >= 32, "wide loads of 32 bytes fit the slack");

constexpr std::size_t LOW_SLOTS = 1 + 256 + 65536;  // orders 0, 1, 2
// Order 3: a page per pair of older bytes, a slot in it per newest byte.
constexpr std::size_t PAGE_SLOTS = 256;
constexpr std::size_t PAGE_BYTES = PAGE_SLOTS * sizeof(std::uint32_t);
constexpr std::size_t PAIRS = 65536;

// ExclusionMask: one bit per byte value.
struct Exclusion {
    std::uint64_t bits[4] = {};
    bool any = false;
    // The entries the escapes so far have marked, counted as they were
    // marked: how many a lower context may have to hide, which decides only
    // how they are found.
    unsigned marked = 0;
};
// What the first context of a symbol sees: nothing is excluded there.
inline constexpr Exclusion NOTHING_EXCLUDED{};

struct ContextModel {
    AddressSpace space;
    std::uint64_t used = 0;  // bytes handed out from space.base
    std::uint32_t freeBlocks[FREE_LISTS] = {};
    std::uint64_t freeSizes[FREE_WORDS] = {};  // the sizes whose free lists hold a block
    std::uint32_t lowSlots = 0;  // offset of the slots of orders 0..2
    std::uint32_t pages = 0;     // offset of the offsets of the order-3 pages
    std::uint32_t pageNext = 0;  // the run of fresh pages: next to hand out
    std::uint32_t pageEnd = 0;   // and its end
    std::uint32_t history = 0;   // the last three bytes, newest lowest
    std::uint32_t halvings = 0;  // halveAll calls so far
    std::uint16_t countLimit = 255;
    bool outOfMemory = false;
};

// Builds the initial model, or clears one built before and keeps its memory.
// Returns false when memory cannot be obtained.
bool initModel(ContextModel& model, std::uint16_t countLimit);
void freeModel(ContextModel& model);

// ---------------------------------------------------------------------------
// Finding contexts.

ZOV_HOT_INLINE std::uint8_t* unitAt(const ContextModel& model, std::uint32_t offset) {
    return model.space.base + std::uint64_t{offset} * UNIT;
}

// The offset of the order-3 page of the contexts whose older bytes are
// `pair` (older << 8 | newer); 0 while it is not made.
ZOV_HOT_INLINE std::uint32_t& pageOffset(const ContextModel& model, std::uint32_t pair) {
    return reinterpret_cast<std::uint32_t*>(unitAt(model, model.pages))[pair & (PAIRS - 1)];
}

// The 256 slots of the order-3 page at offset `page`, indexed by the newest
// byte; of the contexts whose older bytes are `pair`.
ZOV_HOT_INLINE std::uint32_t* pageAt(const ContextModel& model, std::uint32_t page) {
    return reinterpret_cast<std::uint32_t*>(unitAt(model, page));
}
ZOV_HOT_INLINE std::uint32_t* pageOfPair(const ContextModel& model, std::uint32_t pair) {
    return pageAt(model, pageOffset(model, pair));
}

// Beside the slots of orders 0..2: for each order-2 context, its block's
// capacity minus 1 (what its header holds), so that the lines of a block can
// be fetched without waiting for its header to arrive.
constexpr std::size_t LOW_SLOT_AREA = LOW_SLOTS * sizeof(std::uint32_t) + 65536;
ZOV_HOT_INLINE std::uint8_t& pairCapacity(const ContextModel& model, std::uint32_t pair) {
    return unitAt(model, model.lowSlots)[LOW_SLOTS * sizeof(std::uint32_t) + (pair & 0xFFFF)];
}

// The slot of the current context of `order` (0..3) after `history`.
ZOV_HOT_INLINE std::uint32_t* slotOf(const ContextModel& model, int order, std::uint32_t history) {
    if (order == MAX_ORDER)
        return pageOfPair(model, history >> 8) + (history & 0xFF);
    auto* low = reinterpret_cast<std::uint32_t*>(unitAt(model, model.lowSlots));
    static_assert(MAX_ORDER == 3, "orders 0..2 share one array of slots");
    if (order == 0) return low;
    if (order == 1) return low + 1 + (history & 0xFF);
    return low + 1 + 256 + (history & 0xFFFF);
}

// A context's list as one visit sees it.
struct List {
    BlockHeader* head;  // null: the context has no entries
    std::uint8_t* symbols;
    std::uint8_t* counts;
    std::uint64_t* nonzero;  // wide blocks: symbols with a count above 0
    std::uint8_t* position;  // indexed blocks: position of every symbol
    int length;              // entries (lastIndex + 1), 0 when empty
};

ZOV_HOT_INLINE List listOf(const ContextModel& model, std::uint32_t block, bool wide) {
    List list;
    if (block == 0) return List{};
    std::uint8_t* base = unitAt(model, block);
    list.head = reinterpret_cast<BlockHeader*>(base);
    const unsigned capacity = list.head->capMinus1 + 1u;
    list.symbols = base + listOffset(wide);
    list.counts = list.symbols + countsAfterSymbols(wide, capacity);
    list.length = list.head->last + 1;
    list.nonzero = nullptr;
    list.position = nullptr;
    if (wide) {
        list.nonzero = reinterpret_cast<std::uint64_t*>(base + sizeof(BlockHeader));
        if (isIndexed(wide, capacity)) list.position = list.counts + positionsAfterCounts(wide, capacity);
    }
    return list;
}

ZOV_HOT_INLINE List currentList(const ContextModel& model, int order, std::uint32_t history) {
    return listOf(model, *slotOf(model, order, history), order < MAX_ORDER);
}

// StepCarry (model.h): the block of the order-3 context the next symbol
// starts in, where the step knows it for certain. A byte found at its first
// context had that slot read already, and counting it there moves no block
// and makes no slot; after an escape, counting may have done both, and the
// next step finds its context again. UNKNOWN: no block starts at the arena's
// last unit.
static_assert(blockBytes(false, 1) >= 2 * UNIT, "a block of two units or more never starts at the last one");

// The list of the first context of the next symbol (order 3), from the
// carry where it holds the block; the carry is then spent.
ZOV_HOT_INLINE List firstList(const ContextModel& model, StepCarry& carry) {
    const std::uint32_t known = carry.topBlock;
    carry.topBlock = StepCarry::UNKNOWN;
    assert(known == StepCarry::UNKNOWN || known == *slotOf(model, MAX_ORDER, model.history));
    return listOf(model, known != StepCarry::UNKNOWN ? known : *slotOf(model, MAX_ORDER, model.history), false);
}

inline bool testBit(const std::uint64_t* set, unsigned v) { return (set[v >> 6] >> (v & 63)) & 1; }
inline void setBit(std::uint64_t* set, unsigned v) { set[v >> 6] |= std::uint64_t{1} << (v & 63); }

// Position of s in the list, or -1.
ZOV_HOT_INLINE int findSymbol(const List& list, unsigned s) {
    if (list.position) {
        // Positions of symbols not in the list are whatever the block held.
        const int at = list.position[s];
        return at < list.length && list.symbols[at] == s ? at : -1;
    }
    return findByte(list.symbols, list.length, s);
}

// ---------------------------------------------------------------------------
// Counts.

// Halves every count `shift` times (1..8) and refreshes the sum and the set.
void shiftCounts(List& list, unsigned shift);

// A halving of the whole model must reach a block before its counts are next
// read or written. Halving the counts k times in one step gives the same
// counts as k separate halvings (floor(floor(c/2)/2) = floor(c/4)), a block
// not visited in between is halved no differently, and counts of at most 255
// are 0 after 8 halvings. Blocks made after a halving start with it counted.
ZOV_HOT_INLINE void syncBlock(const ContextModel& model, List& list) {
    const std::uint32_t pending = model.halvings - list.head->epoch;
    if (pending == 0) [[likely]]
        return;
    list.head->epoch = model.halvings;
    shiftCounts(list, pending > 8 ? 8u : pending);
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

// Counts s once in the current context of `order` (its position `at`, or -1
// when not known), moving it to the front of the run of entries that share
// its count; halves the context first when that count is at the limit.
// Returns false when memory ran out.
bool countSymbol(ContextModel& model, int order, std::uint32_t history, unsigned s, int at);

// The common case of countSymbol: s at position i of a list that has it.
ZOV_HOT_INLINE void countAt(const ContextModel& model, List& list, unsigned s, int i) {
    std::uint8_t* counts = list.counts;
    const unsigned c = counts[i];
    // j: the first entry of the run that shares count c (the list is sorted).
    const int j = runStart(counts, i);
    if (j != i) {
        const std::uint8_t other = list.symbols[j];
        list.symbols[j] = static_cast<std::uint8_t>(s);
        list.symbols[i] = other;
        if (list.position) {
            list.position[s] = static_cast<std::uint8_t>(j);
            list.position[other] = static_cast<std::uint8_t>(i);
        }
    }
    // A count at the limit halves the whole context before it rises. The
    // limit is 15 or 255, so the count of j stays above 0 after the halving.
    if (c == model.countLimit) shiftCounts(list, 1);  // halveContext
    if (counts[j]++ == 0 && list.nonzero) setBit(list.nonzero, s);
    ++list.head->sum;
}

// halveAll: every context of orders 0..3. Walking the whole model at every
// flush would make compression of data that does not compress quadratic;
// instead the halving is counted and each block applies the halvings it
// missed when it is next read or written (syncBlock). Halving one context
// never depends on another, so the counts that any later step reads are
// exactly those the walk would have left.
inline void halveAll(ContextModel& model) { ++model.halvings; }

// ---------------------------------------------------------------------------
// Tables: what coding in one context needs of it.

struct Table {
    unsigned sum;    // the counted sum S (entry 1 of the cumulative table)
    unsigned total;  // entry 0
};

// Under exclusion, a visit of a wide list sees the excluded entries with a
// count above 0 read 0: the wide scans over the counts then see the counted
// entries only, and no list is built. Exclusion never reaches the highest
// order (the first context of a symbol), whose blocks are not wide. One scan
// over the list meets the exclusion (excludedScan): the sum of the excluded
// counts, those ahead of a position, and the largest count left. The
// decoder's visits have it write the counts as they see them into a copy
// (CopiedCounts), where the excluded ones read 0, in the same pass; nothing
// has to be put back: the list's counts point at the copy for the visit.
// (Hiding the counts in the block and putting them back costs more where
// many entries are hidden: binaries decoded with 7 % more instructions.) The
// compressor's visits need no copy (Subtracting below).
struct CopiedCounts {
    std::uint8_t* own = nullptr;  // the list's counts while it reads the copy
    alignas(32) std::uint8_t visible[256];
};

// What the exclusion leaves of a wide list.
struct ExcludedCounts {
    unsigned hidden = 0;   // the sum of the excluded counts
    unsigned before = 0;   // of those, the ones ahead of the position asked for
    unsigned largest = 0;  // the largest count not excluded, 0 if none is left
};
// The scan: `at` the position whose excluded counts ahead are wanted (0 for
// none), `visible` null or where the counts as the visit sees them go, in
// whole chunks (up to the next multiple of 32 entries, at most 256). Two
// builds, chosen with the steps' kernel (steps.cpp): one walks the excluded
// symbols (the set of symbols, then the index or a search), the x86-64-v3
// one tests 32 entries at a time against the set with byte shuffles and sums
// the counts under the mask, with no walk.
using ExcludedScan = ExcludedCounts (*)(const List& list, const Exclusion& exclusion, int at, std::uint8_t* visible);
ExcludedCounts excludedByWalk(const List& list, const Exclusion& exclusion, int at, std::uint8_t* visible);
#if ZOV_V3_KERNEL
ExcludedCounts excludedByLanes(const List& list, const Exclusion& exclusion, int at, std::uint8_t* visible);
#endif
// The kernel's (steps.cpp).
ExcludedScan excludedScan();

// Whether the exclusion holds any symbol with a count above 0 in a wide list.
ZOV_HOT_INLINE bool excludesAny(const List& list, const Exclusion& exclusion) {
    std::uint64_t any = 0;
    for (int w = 0; w < 4; ++w) any |= exclusion.bits[w] & list.nonzero[w];
    return any != 0;
}

// Points the list's counts at a copy where the excluded ones read 0, where
// any of its counts is excluded; returns the sum of the excluded counts, and
// in `largest` the largest count left.
ZOV_HOT_INLINE unsigned hideExcluded(List& list, const Exclusion& exclusion, CopiedCounts& hidden,
                                     unsigned& largest) {
    if (!excludesAny(list, exclusion)) return 0;
    const ExcludedCounts seen = excludedScan()(list, exclusion, 0, hidden.visible);
    hidden.own = list.counts;
    list.counts = hidden.visible;
    largest = seen.largest;
    return seen.hidden;
}
inline void restoreHidden(List& list, CopiedCounts& hidden) {
    if (hidden.own == nullptr) return;
    list.counts = hidden.own;
    hidden.own = nullptr;
}

// How a visit meets the exclusion, for tableOf:
//   excluded(list, exclusion)  the sum of the excluded counts, which the
//                              visit then no longer sees
//   largest()                  after that, the largest count it sees
//   undo(list)                 before a halving: the block as it stands
// Hiding (CopiedCounts, the decoder's): the visit reads the copy, where the
// excluded counts read 0. Subtracting (the compressor's): the symbol it codes
// is never excluded (it would have been coded in the context that excluded
// it), so the block is read as it stands and the excluded counts are only
// taken off the sums; `at` is the symbol's position, or -1, and `before`
// receives the excluded counts ahead of it.
struct Hiding {
    CopiedCounts& copy;
    unsigned seen = 0;
    ZOV_HOT_INLINE unsigned excluded(List& list, const Exclusion& exclusion) {
        return hideExcluded(list, exclusion, copy, seen);
    }
    ZOV_HOT_INLINE unsigned largest() const { return seen; }
    ZOV_HOT_INLINE void undo(List& list) { restoreHidden(list, copy); }
};
struct Subtracting {
    int at;
    unsigned before = 0;
    unsigned seen = 0;
    ZOV_HOT_INLINE unsigned excluded(const List& list, const Exclusion& exclusion) {
        if (!excludesAny(list, exclusion)) return 0;
        const ExcludedCounts found = excludedScan()(list, exclusion, at < 0 ? 0 : at, nullptr);
        assert(at < 0 || list.counts[at] == 0 || !testBit(exclusion.bits, list.symbols[at]));
        before = found.before;
        seen = found.largest;
        return found.hidden;
    }
    ZOV_HOT_INLINE unsigned largest() const { return seen; }
    ZOV_HOT_INLINE void undo(List&) const {}
};

// The table of a visit: catches up on pending halvings, meets the exclusion
// (FIRST: the first context of a symbol, where nothing is excluded), and
// halves while the total is HALVING_TOTAL or more. The total compared is the
// one under the present exclusion, as the format requires.
template <bool FIRST, class Meet>
ZOV_HOT_INLINE Table tableOf(const ContextModel& model, List& list, const Exclusion& exclusion, Meet& meet) {
    if (list.head == nullptr) return {0, 1};
    syncBlock(model, list);
    for (;;) {
        unsigned sum = list.head->sum;
        unsigned max = list.counts[0];
        if (!FIRST && exclusion.any) {
            const unsigned hidden = meet.excluded(list, exclusion);
            sum -= hidden;
            if (hidden != 0) max = meet.largest();
        }
        if (max == 0) return {0, 1};
        const unsigned total = sum + escapeCount(list.length - 1, max);
        if (total < HALVING_TOTAL) [[likely]]
            return {sum, total};
        meet.undo(list);
        shiftCounts(list, 1);  // halveContext
    }
}

// Exclusion marking after an escape: every entry but the last with a count
// above 0. The last entry is never marked by its own context, whatever its
// count (a context above may have marked it already).
ZOV_HOT_INLINE void markEscaped(const List& list, Exclusion& exclusion) {
    if (list.length <= 1) return;
    const unsigned lastSymbol = list.symbols[list.length - 1];
    if (list.nonzero) {
        for (int w = 0; w < 4; ++w) {
            std::uint64_t bits = list.nonzero[w];
            if (static_cast<unsigned>(w) == lastSymbol >> 6) bits &= ~(std::uint64_t{1} << (lastSymbol & 63));
            exclusion.bits[w] |= bits;
        }
        exclusion.marked += static_cast<unsigned>(list.length - 1);
    } else {
        // Sorted by count: the entries above 0 lead the list.
        const int counted = firstAtMost(list.counts, list.length - 1, 0);
        for (int i = 0; i < counted; ++i) setBit(exclusion.bits, list.symbols[i]);
        exclusion.marked += static_cast<unsigned>(counted);
    }
    exclusion.any = true;
}

inline void setRange(SymbolRange& range, unsigned low, unsigned high, unsigned total) {
    range.low = static_cast<std::uint16_t>(low);
    range.high = static_cast<std::uint16_t>(high);
    range.total = static_cast<std::uint16_t>(total);
}

// The escape's range [S, total) out of a context; gives back the hidden
// counts. The escape's marking (markEscaped) is left to the caller: it reads
// the set of symbols, or counts that nothing hides, so it may come after,
// and the first context of a symbol needs an exclusion set only then.
template <bool FIRST, class Hidden>
ZOV_HOT_INLINE void escapeRange(List& list, const Table& table, Hidden& hidden, SymbolRange& range) {
    setRange(range, table.sum, table.total, table.total);
    if (!FIRST) restoreHidden(list, hidden);
}

// The range of the entry at i: [S - (sum of 0..i), S - (sum of 0..i-1)).
ZOV_HOT_INLINE void rangeOfEntry(const List& list, const Table& table, int i, SymbolRange& range) {
    const unsigned high = table.sum - sumBytes(list.counts, i);
    setRange(range, high - list.counts[i], high, table.total);
}

// The fixed contexts of orders -1 and -2, computed. rangeForFixed: the range
// of `symbol` (a byte value, or a control symbol) at `order`, or of the
// escape; returns 1 for an escape. fixedTable and decodeFixed: the decoder's
// side; decodeFixed answers a byte value, a control symbol, ESCAPE or DAMAGED.
int rangeForFixed(int order, const Exclusion& exclusion, int symbol, SymbolRange& range);
Table fixedTable(int order, const Exclusion& exclusion);
int decodeFixed(int order, const Exclusion& exclusion, const Table& table, unsigned target, SymbolRange& range);

// Moves the contexts on by byte s.
ZOV_HOT_INLINE void advanceHistory(ContextModel& model, unsigned s) {
    model.history = ((model.history << 8) | s) & 0xFFFFFF;
}

ZOV_HOT_INLINE void prefetchRead(const void* at) {
#if defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

// Where data does not compress, nearly every symbol escapes to order 2 and
// reads its block at several places: the header and set, the first symbols,
// the counts, and in a large block the position of the symbol and then its
// count, which may lie anywhere among them. The block of the order-2 context
// of the bytes `pair` (older << 8 | newer), all its counts, and the position
// of `s` (or of nothing, for s > 255), are fetched.
ZOV_HOT_INLINE void prefetchPairContext(const ContextModel& model, std::uint32_t pair, unsigned s) {
    const std::uint32_t block = *slotOf(model, MAX_ORDER - 1, pair);
    if (block == 0) return;
    const std::uint8_t* base = unitAt(model, block);
    prefetchRead(base);
    const unsigned capacity = pairCapacity(model, pair) + 1u;
    assert(capacity == reinterpret_cast<const BlockHeader*>(base)->capMinus1 + 1u);
    const std::uint8_t* symbols = base + listOffset(true);
    prefetchRead(symbols);
    const std::uint8_t* counts = symbols + countsAfterSymbols(true, capacity);
    for (unsigned at = 0; at < capacity; at += LINE) prefetchRead(counts + at);
    if (s < 256 && isIndexed(true, capacity)) prefetchRead(counts + positionsAfterCounts(true, capacity) + s);
}

// ---------------------------------------------------------------------------
// Inspection, for tests and tools: contexts as the format defines them, with
// every pending halving applied.

struct ContextView {
    int order = 0;
    std::uint8_t history[MAX_ORDER] = {};  // the context's bytes, oldest first
    int length = 0;
    std::uint8_t symbols[256] = {};
    std::uint8_t counts[256] = {};
    bool hasChild[256] = {};  // the reference model's child slots; this model keeps none
};

// Visits every context of order 0..3 that has entries, parents before
// children, children in list order.
void visitContexts(const ContextModel& model, const std::function<void(const ContextView&)>& visit);

// The current context of order 0..3.
ContextView currentContext(const ContextModel& model, int order);

// Test support: replaces the list of the current context of `order` (0..3).
bool setContextEntries(ContextModel& model, int order, const std::uint8_t* symbols,
                       const std::uint8_t* counts, int length);

}  // namespace zov::model

#endif
