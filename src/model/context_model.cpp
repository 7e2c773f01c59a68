// The model's storage and the parts off the common path: the initial model,
// blocks that grow, halving, the fixed contexts,
// and inspection.
#include "model/model_internal.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

namespace zov::model {

namespace {

// Offsets are 32-bit counts of units; a 32-bit host has less to give.
constexpr std::uint64_t RESERVATION =
    sizeof(std::size_t) < 8 ? std::uint64_t{1} << 31 : std::uint64_t{UNIT} << 32;
// The least a model starts with: the slots of orders 0..2, the offsets of
// the order-3 pages, and some room for blocks.
constexpr std::uint64_t LEAST_RESERVATION = std::uint64_t{8} << 20;
constexpr std::size_t PAGE_TABLE_BYTES = PAIRS * sizeof(std::uint32_t);
constexpr std::size_t LOW_SLOT_BYTES = (LOW_SLOT_AREA + UNIT - 1) / UNIT * UNIT;

// Memory never handed out before, which reads as zero. Returns 0 when the
// reservation is full or the system refuses the pages.
std::uint32_t takeFresh(ContextModel& model, std::size_t bytes) {
    if (model.used + bytes > RESERVATION) return 0;
    if (!extendAddressSpace(model.space, model.used + bytes + ARENA_SLACK)) return 0;
    const auto offset = static_cast<std::uint32_t>(model.used / UNIT);
    model.used += bytes;
    return offset;
}

// A free block: the next and the previous block of its free list, its size
// in units, and in the places of a used block's `last` and `capMinus1` a
// pair that no used block holds (a used block has last <= capMinus1). A
// single unit, too small for any block and for a place on a list, holds the
// size and the pair only. So the unit after any block tells whether a free
// block starts there: every unit that ends a block starts a used block, a
// free block, the first line of a run of order-3 pages (kept zero, which
// reads as used), or the memory not handed out yet.
struct FreeHeader {
    std::uint32_t next;
    std::uint16_t units;
    std::uint8_t last;       // FREE_LAST
    std::uint8_t capMinus1;  // FREE_CAP
};
static_assert(sizeof(FreeHeader) == sizeof(BlockHeader) && offsetof(FreeHeader, last) == offsetof(BlockHeader, last) &&
                  offsetof(FreeHeader, capMinus1) == offsetof(BlockHeader, capMinus1),
              "a free block's mark lies where a used block keeps its last index and capacity");
constexpr std::uint8_t FREE_LAST = 0xFF;
constexpr std::uint8_t FREE_CAP = 0;
constexpr std::size_t LARGEST_FREE = FREE_LISTS - 1;  // units

FreeHeader* freeHeader(const ContextModel& model, std::uint32_t block) {
    return reinterpret_cast<FreeHeader*>(unitAt(model, block));
}
// The previous block on the list, in the block's second unit (0 for the first).
std::uint32_t& previousFree(const ContextModel& model, std::uint32_t block) {
    return *reinterpret_cast<std::uint32_t*>(unitAt(model, block + 1));
}

bool startsFreeBlock(const ContextModel& model, std::uint32_t at) {
    if (std::uint64_t{at} * UNIT >= model.used) return false;
    const FreeHeader* h = freeHeader(model, at);
    return h->last == FREE_LAST && h->capMinus1 == FREE_CAP;
}

void markSize(ContextModel& model, std::size_t units, bool holds) {
    const std::uint64_t bit = std::uint64_t{1} << (units % 64);
    model.freeSizes[units / 64] = holds ? model.freeSizes[units / 64] | bit : model.freeSizes[units / 64] & ~bit;
}

void unlinkFree(ContextModel& model, std::uint32_t block, std::size_t units) {
    const std::uint32_t next = freeHeader(model, block)->next;
    const std::uint32_t previous = previousFree(model, block);
    if (previous != 0) {
        freeHeader(model, previous)->next = next;
    } else {
        model.freeBlocks[units] = next;
        if (next == 0) markSize(model, units, false);
    }
    if (next != 0) previousFree(model, next) = previous;
}

// Puts `units` from `block` on the free lists, joined with the free blocks
// that follow it. Where data does not compress, order-3 lists made one after
// another lie side by side and outgrow their first blocks together; joined,
// those blocks make room for the larger ones, which would otherwise all be
// fresh memory.
void releaseUnits(ContextModel& model, std::uint32_t block, std::size_t units) {
    for (;;) {
        const auto after = block + static_cast<std::uint32_t>(units);
        if (!startsFreeBlock(model, after)) break;
        const std::size_t more = freeHeader(model, after)->units;
        if (units + more > LARGEST_FREE) break;
        if (more > 1) unlinkFree(model, after, more);
        units += more;
    }
    FreeHeader* h = freeHeader(model, block);
    h->units = static_cast<std::uint16_t>(units);
    h->last = FREE_LAST;
    h->capMinus1 = FREE_CAP;
    if (units == 1) return;  // kept only to be joined
    std::uint32_t& head = model.freeBlocks[units];
    h->next = head;
    previousFree(model, block) = 0;
    if (head != 0) previousFree(model, head) = block;
    head = block;
    markSize(model, units, true);
}

// A free block lies anywhere in the model, and reading the next one from it
// would wait on main memory: the new first block is fetched now, for the
// next block of its size.
std::uint32_t popFree(ContextModel& model, std::size_t units) {
    const std::uint32_t block = model.freeBlocks[units];
    assert(startsFreeBlock(model, block) && freeHeader(model, block)->units == units);
    unlinkFree(model, block, units);
    if (model.freeBlocks[units] != 0) prefetchRead(unitAt(model, model.freeBlocks[units]));
    return block;
}

// The smallest size above `units` with a free block, or 0.
std::size_t largerFree(const ContextModel& model, std::size_t units) {
    for (std::size_t word = (units + 1) / 64; word < FREE_WORDS; ++word) {
        std::uint64_t bits = model.freeSizes[word];
        if (word == (units + 1) / 64) bits &= ~std::uint64_t{0} << ((units + 1) % 64);
        if (bits) return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }
    return 0;
}

// A block of `bytes`: from its free list, else cut from the smallest larger
// free block (on data that does not compress, the lists of orders 0..2 grow
// through every size and leave their old blocks to the small lists of order
// 3), else fresh.
std::uint32_t allocateBlock(ContextModel& model, std::size_t bytes) {
    const std::size_t units = bytes / UNIT;
    if (model.freeBlocks[units] != 0) return popFree(model, units);
    if (const std::size_t larger = largerFree(model, units); larger != 0) {
        const std::uint32_t block = popFree(model, larger);
        releaseUnits(model, block + static_cast<std::uint32_t>(units), larger - units);
        return block;
    }
    return takeFresh(model, bytes);
}

void releaseBlock(ContextModel& model, std::uint32_t block, std::size_t bytes) {
    releaseUnits(model, block, bytes / UNIT);
}

// The capacity of the block that a list of n entries (1..256) moves to: the
// most entries that the size of a block with room for n can take.
struct Capacities {
    std::uint16_t of[2][257];
    constexpr Capacities() : of() {
        for (int wide = 0; wide < 2; ++wide)
            for (unsigned n = 1; n <= 256; ++n) {
                const std::size_t bytes = blockBytes(wide != 0, n);
                unsigned capacity = n;
                while (capacity < 256 && blockContent(wide != 0, capacity + 1) <= bytes) ++capacity;
                of[wide][n] = static_cast<std::uint16_t>(capacity);
            }
    }
};
constexpr Capacities CAPACITIES;

unsigned capacityFor(bool wide, unsigned n) { return CAPACITIES.of[wide ? 1 : 0][n]; }

// Fresh order-3 pages, each starting on a line. They are cut from runs of
// PAGE_RUN pages after a line kept zero, so that making one is a step of a
// counter; the units skipped to reach a line go to the free lists.
constexpr std::uint32_t PAGE_RUN = 64;
constexpr std::uint32_t LINE_UNITS = LINE / UNIT;
constexpr std::uint32_t PAGE_UNITS = PAGE_BYTES / UNIT;

std::uint32_t takePage(ContextModel& model) {
    if (model.pageNext == model.pageEnd) {
        const std::size_t skip = (LINE - model.used % LINE) % LINE;
        if (skip != 0) {
            const std::uint32_t gap = takeFresh(model, skip);
            if (gap == 0) return 0;
            releaseUnits(model, gap, skip / UNIT);
        }
        const std::uint32_t run = takeFresh(model, LINE + std::size_t{PAGE_RUN} * PAGE_BYTES);
        if (run == 0) return 0;
        // The first line stays zero: a free block that ends here must find
        // no free block after it (see FreeHeader).
        model.pageNext = run + LINE_UNITS;
        model.pageEnd = run + LINE_UNITS + PAGE_RUN * PAGE_UNITS;
    }
    const std::uint32_t made = model.pageNext;
    model.pageNext += PAGE_UNITS;
    return made;
}

// The slot of the current context of `order`, with the order-3 page made
// first where it is not made yet. Null when memory ran out.
std::uint32_t* writableSlot(ContextModel& model, int order, std::uint32_t history) {
    if (order == MAX_ORDER && pageOffset(model, history >> 8) == 0) {
        const std::uint32_t made = takePage(model);
        if (made == 0) return nullptr;
        pageOffset(model, history >> 8) = made;
    }
    return slotOf(model, order, history);
}

// Appends {s, 0} to the current context of `order`, moving its list to a
// larger block when it is full. Returns the new entry's index, or -1 when
// memory ran out. The block is in step with the model's halvings.
int appendSymbol(ContextModel& model, int order, std::uint32_t history, unsigned s) {
    const bool wide = order < MAX_ORDER;
    if (writableSlot(model, order, history) == nullptr) return -1;
    List list = listOf(model, *slotOf(model, order, history), wide);
    const unsigned n = static_cast<unsigned>(list.length);
    const unsigned capacity = list.head ? list.head->capMinus1 + 1u : 0;
    if (n == capacity) {
        const unsigned grown = capacityFor(wide, n + 1);
        const std::uint32_t block = allocateBlock(model, blockBytes(wide, grown));
        if (block == 0) return -1;
        // The memory may have moved (see address_space.h): find the old list again.
        std::uint32_t* slot = slotOf(model, order, history);
        const List old = listOf(model, *slot, wide);
        auto* head = reinterpret_cast<BlockHeader*>(unitAt(model, block));
        head->epoch = old.head ? old.head->epoch : model.halvings;
        head->sum = old.head ? old.head->sum : 0;
        head->last = 0;
        head->capMinus1 = static_cast<std::uint8_t>(grown - 1);
        if (order == MAX_ORDER - 1) pairCapacity(model, history) = head->capMinus1;
        List to = listOf(model, block, wide);
        if (wide) {
            if (old.head) {
                std::memcpy(to.nonzero, old.nonzero, SET_BYTES);
            } else {
                std::memset(to.nonzero, 0, SET_BYTES);
            }
        }
        if (n != 0) {
            std::memcpy(to.symbols, old.symbols, n);
            std::memcpy(to.counts, old.counts, n);
            releaseBlock(model, *slot, blockBytes(wide, capacity));
        }
        if (to.position)
            for (unsigned i = 0; i < n; ++i) to.position[to.symbols[i]] = static_cast<std::uint8_t>(i);
        *slot = block;
        list = listOf(model, block, wide);
    }
    list.symbols[n] = static_cast<std::uint8_t>(s);
    list.counts[n] = 0;
    list.head->last = static_cast<std::uint8_t>(n);
    if (list.position) list.position[s] = static_cast<std::uint8_t>(n);
    return static_cast<int>(n);
}

}  // namespace

namespace {

// Gives the memory of a model back the state of a fresh reservation: every
// byte that it may have written reads as zero again. Only what was handed
// out can have been written: the first KiB never is, and everything after
// the slots of orders 0..2 (what is kept beside them, then the blocks) lies
// in one stretch up to `used` (the pages too). The slots and the table of
// pages hold little for a short input, so they are cleared where the contexts
// say they hold something, as the inspection below walks them: a context of
// order k + 1 has entries only if its last byte is an entry of the context
// of order k before it (the first time that byte followed, it escaped below
// order k and was counted up from there). So the slots of orders 1 and 2
// that are set hang off the entries of orders 0 and 1, and the table of
// pages holds an offset only for pairs whose order-2 context has entries.
// The clearing thus costs what the model holds.
void clearForReuse(ContextModel& model) {
    std::uint32_t* const root = slotOf(model, 0, 0);
    const List rootList = listOf(model, *root, true);
    for (int i = 0; i < rootList.length; ++i) {
        const unsigned older = rootList.symbols[i];
        std::uint32_t* const afterOlder = slotOf(model, 1, older);
        const List after = listOf(model, *afterOlder, true);
        for (int j = 0; j < after.length; ++j) {
            const std::uint32_t pair = older << 8 | after.symbols[j];
            pageOffset(model, pair) = 0;
            *slotOf(model, 2, pair) = 0;
        }
        *afterOlder = 0;
    }
    *root = 0;
    // From the end of the slots: what the low area keeps beside them is
    // cleared whole.
    const auto from = static_cast<std::uint64_t>(&pairCapacity(model, 0) - model.space.base);
    std::uint64_t to = model.used + ARENA_SLACK;
    if (to > model.space.usable) to = model.space.usable;
    if (to > from) std::memset(model.space.base + from, 0, static_cast<std::size_t>(to - from));
}

#ifndef NDEBUG
// Whether the first `bytes` of the memory read as zero.
bool isClear(const ContextModel& model, std::uint64_t bytes) {
    for (std::uint64_t i = 0; i < bytes; i += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, model.space.base + i, bytes - i < sizeof word ? bytes - i : sizeof word);
        if (word != 0) return false;
    }
    return true;
}
#endif

}  // namespace

// A model that holds memory already keeps it: cleared, it is the fresh
// reservation that freeModel and a new one would give, with the pages already
// backed. Short inputs run one after another thus pay neither the system's
// mapping nor its clearing of pages. A model that ran out of memory starts
// over, since its last steps may have left writes the clearing does not know.
bool initModel(ContextModel& model, std::uint16_t countLimit) {
    const bool reuse = model.space.base != nullptr && !model.outOfMemory && model.lowSlots != 0;
    if (reuse) {
#ifndef NDEBUG
        const std::uint64_t touched = model.used + ARENA_SLACK;
#endif
        clearForReuse(model);
        const AddressSpace space = model.space;
        model = ContextModel{};
        model.space = space;
        assert(isClear(model, touched < space.usable ? touched : space.usable));
    } else {
        freeModel(model);
        if (!reserveAddressSpace(model.space, RESERVATION, LEAST_RESERVATION)) return false;
    }
    model.countLimit = countLimit;
    // Offset 0 means "no block": the first KiB is never handed out. It is
    // also the order-3 page of the contexts whose own is not made yet
    // (offset 0 in the table, which reads as zero): all their slots read 0.
    model.used = PAGE_BYTES;
    model.pages = takeFresh(model, PAGE_TABLE_BYTES);
    model.lowSlots = takeFresh(model, LOW_SLOT_BYTES);
    if (model.lowSlots == 0 || model.pages == 0) return false;
    // Orders 0..2 after a history of three zero bytes each hold the entry
    // {0, 0}; the order-3 context holds nothing.
    for (int order = 0; order < MAX_ORDER; ++order)
        if (appendSymbol(model, order, 0, 0) < 0) return false;
    return true;
}

void freeModel(ContextModel& model) {
    releaseAddressSpace(model.space);
    model = ContextModel{};
}

bool initModel(Model& owned, std::uint16_t countLimit) {
    if (owned.insides == nullptr) owned.insides = new (std::nothrow) ContextModel;
    return owned.insides != nullptr && initModel(*owned.insides, countLimit);
}

void freeModel(Model& owned) {
    if (owned.insides == nullptr) return;
    freeModel(*owned.insides);
    delete owned.insides;
    owned.insides = nullptr;
}

// ---------------------------------------------------------------------------
// Counts.

void shiftCounts(List& list, unsigned shift) {
    const int n = list.length;
    // The first count is the largest: when it falls to 0, all do (on data
    // that does not compress, a context visited after many flushes).
    if ((list.counts[0] >> shift) == 0) {
        // Only the leading nonzero counts need clearing.
        std::uint8_t* const counts = list.counts;
        for (int i = 0; i < n && counts[i] != 0; ++i) counts[i] = 0;
        if (list.nonzero) list.nonzero[0] = list.nonzero[1] = list.nonzero[2] = list.nonzero[3] = 0;
        list.head->sum = 0;
        return;
    }
    const int nonzeroBefore = firstAtMost(list.counts, n, 0);
    list.head->sum = static_cast<std::uint16_t>(shiftBytes(list.counts, nonzeroBefore, shift));
    if (list.nonzero) {
        // The entries that fell to 0 leave the set.
        for (int i = firstAtMost(list.counts, nonzeroBefore, 0); i < nonzeroBefore; ++i)
            list.nonzero[list.symbols[i] >> 6] &= ~(std::uint64_t{1} << (list.symbols[i] & 63));
    }
}

bool countSymbol(ContextModel& model, int order, std::uint32_t history, unsigned s, int at) {
    List list = currentList(model, order, history);
    if (list.head) {
        syncBlock(model, list);
        if (at < 0) at = findSymbol(list, s);
        if (at < 0 && list.length <= list.head->capMinus1) {
            // Appended with count 0, in the room the block has.
            at = list.length++;
            list.symbols[at] = static_cast<std::uint8_t>(s);
            list.counts[at] = 0;
            list.head->last = static_cast<std::uint8_t>(at);
            if (list.position) list.position[s] = static_cast<std::uint8_t>(at);
        }
    }
    if (at < 0) {
        // Appended with count 0.
        at = appendSymbol(model, order, history, s);
        if (at < 0) {
            model.outOfMemory = true;
            return false;
        }
        list = currentList(model, order, history);
    }
    countAt(model, list, s, at);
    return true;
}

// ---------------------------------------------------------------------------
// The fixed contexts. The order -1 context lists every byte value with count
// 1 in ascending order; the order -2 context holds {2, 1} (SYMBOL_FLUSH) then
// {1, 1} (SYMBOL_EOF), and the exclusion flags are not consulted there.

namespace {

unsigned excludedValues(const Exclusion& exclusion) {
    if (!exclusion.any) return 0;
    unsigned k = 0;
    for (int w = 0; w < 4; ++w) k += popcount64(exclusion.bits[w]);
    return k;
}

// In the order -1 context the entry of byte value v is at index v, so the
// range of v starts at the number of counted (not excluded) values above v.
unsigned countedAbove(const Exclusion& exclusion, unsigned v) {
    const unsigned word = v >> 6;
    const unsigned bit = v & 63;
    const std::uint64_t above = bit == 63 ? 0 : (~std::uint64_t{0} << (bit + 1));
    unsigned n = popcount64(~exclusion.bits[word] & above);
    for (unsigned w = word + 1; w < 4; ++w) n += popcount64(~exclusion.bits[w]);
    return n;
}

// The counted value with exactly `rank` counted values above it.
unsigned countedValueWithRank(const Exclusion& exclusion, unsigned rank) {
    for (int w = 3; w >= 0; --w) {
        std::uint64_t bits = ~exclusion.bits[w];
        const unsigned n = popcount64(bits);
        if (rank >= n) {
            rank -= n;
            continue;
        }
        for (; rank > 0; --rank) bits &= ~(std::uint64_t{1} << (63 - std::countl_zero(bits)));
        return static_cast<unsigned>(w * 64 + 63 - std::countl_zero(bits));
    }
    return 0;  // not reached: the caller checked the rank against the count
}

}  // namespace

Table fixedTable(int order, const Exclusion& exclusion) {
    if (order == -1) {
        const unsigned sum = 256 - excludedValues(exclusion);
        return {sum, sum == 0 ? 1 : sum + 1};  // escape count 1: L = 255
    }
    return {2, 3};
}

int rangeForFixed(int order, const Exclusion& exclusion, int symbol, SymbolRange& range) {
    if (order == -1) {
        const Table table = fixedTable(-1, exclusion);
        if (table.sum == 0) {
            setRange(range, 0, 1, 1);
        } else if (symbol >= 0) {
            const unsigned low = countedAbove(exclusion, static_cast<unsigned>(symbol));
            setRange(range, low, low + 1, table.total);
            return 0;
        } else {
            setRange(range, table.sum, table.total, table.total);
        }
        // Marks made here would only reach the order -2 context, which does
        // not look at them.
        return 1;
    }
    // Order -2: SYMBOL_EOF [0, 1), SYMBOL_FLUSH [1, 2), escape [2, 3).
    if (symbol == SYMBOL_EOF) {
        setRange(range, 0, 1, 3);
    } else if (symbol == SYMBOL_FLUSH) {
        setRange(range, 1, 2, 3);
    } else {
        // A byte value never gets here: every byte is coded at order -1 at
        // the latest. Answer a zero-cost range rather than loop.
        setRange(range, 0, 1, 1);
    }
    return 0;
}

int decodeFixed(int order, const Exclusion& exclusion, const Table& table, unsigned target, SymbolRange& range) {
    if (order == -1) {
        if (target < table.sum) {
            setRange(range, target, target + 1, table.total);
            return static_cast<int>(countedValueWithRank(exclusion, target));
        }
        setRange(range, table.sum, table.total, table.total);
        return ESCAPE;
    }
    if (target < 2) {
        setRange(range, target, target + 1, 3);
        return target == 0 ? SYMBOL_EOF : SYMBOL_FLUSH;
    }
    // An escape out of order -2: there is no lower context. Only a damaged
    // body leads here.
    setRange(range, 2, 3, 3);
    return DAMAGED;
}

// ---------------------------------------------------------------------------
// Inspection.

namespace {

void fillView(const ContextModel& model, const List& list, int order, ContextView& view) {
    view.order = order;
    view.length = list.length;
    if (list.head == nullptr) return;
    std::uint32_t pending = model.halvings - list.head->epoch;
    if (pending > 8) pending = 8;
    for (int i = 0; i < list.length; ++i) {
        view.symbols[i] = list.symbols[i];
        view.counts[i] = static_cast<std::uint8_t>(list.counts[i] >> pending);
    }
}

// `history`: the context's bytes, newest lowest.
void visitFrom(const ContextModel& model, int order, std::uint32_t history, ContextView& view,
               const std::function<void(const ContextView&)>& visit) {
    const List list = currentList(model, order, history);
    if (list.head == nullptr) return;
    fillView(model, list, order, view);
    visit(view);
    if (order == MAX_ORDER) return;
    for (int i = 0; i < list.length; ++i) {
        ContextView child;
        for (int b = 0; b < order; ++b) child.history[b] = view.history[b];
        child.history[order] = list.symbols[i];
        visitFrom(model, order + 1, ((history << 8) | list.symbols[i]) & 0xFFFFFF, child, visit);
    }
}

}  // namespace

void visitContexts(const ContextModel& model, const std::function<void(const ContextView&)>& visit) {
    ContextView root;
    visitFrom(model, 0, 0, root, visit);
}

ContextView currentContext(const ContextModel& model, int order) {
    ContextView view;
    for (int b = 0; b < order; ++b) view.history[b] = static_cast<std::uint8_t>(model.history >> (8 * (order - 1 - b)));
    fillView(model, currentList(model, order, model.history), order, view);
    return view;
}

bool setContextEntries(ContextModel& model, int order, const std::uint8_t* symbols, const std::uint8_t* counts,
                       int length) {
    const bool wide = order < MAX_ORDER;
    std::uint32_t* slot = slotOf(model, order, model.history);
    if (*slot != 0) {
        const List old = listOf(model, *slot, wide);
        releaseBlock(model, *slot, blockBytes(wide, old.head->capMinus1 + 1u));
        *slot = 0;
    }
    for (int i = 0; i < length; ++i) {
        const int at = appendSymbol(model, order, model.history, symbols[i]);
        if (at < 0) return false;
        List list = currentList(model, order, model.history);
        list.counts[at] = counts[i];
        list.head->sum = static_cast<std::uint16_t>(list.head->sum + counts[i]);
        if (counts[i] != 0 && list.nonzero) setBit(list.nonzero, symbols[i]);
    }
    return true;
}

}  // namespace zov::model
