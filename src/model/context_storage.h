// Storage of the context tree: blocks of entries in an arena, and the small
// inline helpers that every model operation uses. Internal to the model.
//
// A list of capacity C is laid out as
//   symbols   C bytes
//   counts    C bytes
//   slots     C x 4 bytes: for orders 0..2 the child contexts; for order 3,
//             whose children never exist, the context that follows each
//             symbol (its successor), a cache that saves a lookup per byte.
//             Full blocks (C = 256) of orders 0..2 keep them by byte value
//             instead: the slot of a byte is then found without its
//             position, which on data that does not compress saves a wait
//             on main memory before every move to the next context.
//   index     256 + 64 bytes, blocks of C >= 64 only: the position of each
//             symbol, then the set of symbols present and the set of those
//             with a nonzero count.
// Lists of order-3 contexts start inside the context record (C = 6) and move
// to an arena block (C = 8, 16, ...) when they outgrow it; lists of lower
// orders start with no storage and go straight to blocks.
// The model's types come first: context_model.h includes the inline model
// operations, which in turn need this header.
#include "model/context_model.h"

#ifndef ZOV_MODEL_CONTEXT_STORAGE_H
#define ZOV_MODEL_CONTEXT_STORAGE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/byte_scan.h"

namespace zov::model {

// Blocks with at least 1 << INDEX_LOG entries carry a symbol index.
constexpr int INDEX_LOG = 6;
constexpr int MAX_CAP_LOG = 8;
constexpr std::uint8_t INLINE_CAPACITY = 6;  // entries in ContextNode::inlineList

inline bool hasChildren(int order) { return order < MAX_ORDER; }

struct BlockView {
    std::uint8_t* symbols;
    std::uint8_t* counts;
    ContextId* children;        // child contexts, or successors at order 3
    std::uint8_t* position;     // null unless indexed: position of each symbol
    std::uint64_t* present;     // 4 words: symbols in the list
    std::uint64_t* nonzeroSet;  // 4 words: symbols with a count above 0
};

inline std::uint64_t blockBytes(int capLog) {
    const std::uint64_t cap = std::uint64_t{1} << capLog;
    std::uint64_t bytes = 6 * cap;
    if (capLog >= INDEX_LOG) bytes += 256 + 64;
    return (bytes + 7) & ~std::uint64_t{7};
}

inline std::uint8_t* blockBase(const ContextModel& model, const ContextNode& node) {
    if (node.block == 0) return const_cast<std::uint8_t*>(node.inlineList);
    return model.arena + std::uint64_t{node.block} * 8;
}

inline std::uint32_t capacityOf(const ContextNode& node) { return node.capacity; }

// The log of a block's capacity (never asked of a list without a block, so
// the capacity is not 0 and needs no test for it).
inline int capacityLog(const ContextNode& node) {
#if defined(__GNUC__)
    return __builtin_ctz(node.capacity);
#else
    return std::countr_zero(static_cast<unsigned>(node.capacity));
#endif
}

// An inline list (6 entries) is never indexed.
inline bool indexed(const ContextNode& node) { return node.capacity >= (1u << INDEX_LOG); }

// A full block never grows again: its 256 slots are cleared when it is made.
inline bool hasFullBlock(const ContextNode& node) { return node.capacity == (1u << MAX_CAP_LOG); }

// Whether a context of `order` keeps its slots by byte value: its list has a
// full block and the slots are children (the successors cached at the
// highest order stay by position, so the common step needs no test).
inline bool slotsBySymbol(const ContextNode& node, int order) { return order < MAX_ORDER && hasFullBlock(node); }

// Which slot belongs to the entry at position i, whose symbol is s.
inline unsigned slotIndex(const ContextNode& node, int order, int i, unsigned s) {
    return slotsBySymbol(node, order) ? s : static_cast<unsigned>(i);
}

inline BlockView blockView(const ContextModel& model, const ContextNode& node) {
    BlockView view{};
    std::uint8_t* base = blockBase(model, node);
    const std::size_t cap = capacityOf(node);
    view.symbols = base;
    view.counts = base + cap;
    view.children = reinterpret_cast<ContextId*>(base + 2 * cap);
    if (indexed(node)) {
        view.position = base + 6 * cap;
        view.present = reinterpret_cast<std::uint64_t*>(base + 6 * cap + 256);
        view.nonzeroSet = view.present + 4;
    }
    return view;
}

inline ContextId* childSlots(const ContextModel& model, const ContextNode& node) {
    return reinterpret_cast<ContextId*>(blockBase(model, node) + std::size_t{2} * capacityOf(node));
}

// The three arrays of a list, found once per visit.
struct ListView {
    std::uint8_t* symbols;
    std::uint8_t* counts;
    ContextId* slots;
};

inline ListView listView(const ContextModel& model, const ContextNode& node) {
    std::uint8_t* base = blockBase(model, node);
    const std::size_t cap = capacityOf(node);
    return {base, base + cap, reinterpret_cast<ContextId*>(base + 2 * cap)};
}


inline bool testBit(const std::uint64_t* set, unsigned v) { return (set[v >> 6] >> (v & 63)) & 1; }
inline void setBit(std::uint64_t* set, unsigned v) { set[v >> 6] |= std::uint64_t{1} << (v & 63); }
inline void clearBit(std::uint64_t* set, unsigned v) { set[v >> 6] &= ~(std::uint64_t{1} << (v & 63)); }

// Position of symbol s in the list, or -1.
inline int findSymbol(const ContextNode& node, const BlockView& view, unsigned s) {
    if (view.position) return testBit(view.present, s) ? view.position[s] : -1;
    return findByte(view.symbols, node.length, s);
}

// The position of s in the current context of `order`: known when s was just
// counted there, else searched. -1 when s is not in the list.
inline int positionOf(const ContextModel& model, int order, unsigned s) {
    if (model.bumpedFrom <= order) return model.bumpedIndex[order];
    const ContextNode& node = model.nodes[model.current[order]];
    return node.length != 0 ? findSymbol(node, blockView(model, node), s) : -1;
}

// The child for s of the current context of `order` (its position in the
// list is `at`, or -1), or 0 when it does not exist yet.
inline ContextId childFor(const ContextModel& model, int order, int at, unsigned s) {
    if (at < 0) return 0;
    const ContextNode& node = model.nodes[model.current[order]];
    return childSlots(model, node)[slotIndex(node, order, at, s)];
}

// Halves every count `shift` times (shift 1..8) and refreshes the sum and the
// nonzero run. Only the leading nonzero run can change.
void shiftCounts(ContextModel& model, ContextNode& node, unsigned shift);

// A halving of the whole model must reach a context before its counts are
// next read or written. Halving the counts k times in one step gives the same
// counts as k separate halvings (floor(floor(c/2)/2) = floor(c/4)), a context
// not yet visited is halved no differently from one visited in between, and
// counts of at most 255 are 0 after 8 halvings. Contexts created after a
// halving start with that halving already counted (they did not exist when it
// was made).
inline void syncContext(ContextModel& model, ContextNode& node) {
    const std::uint32_t pending = model.halvings - node.halvings;
    if (pending == 0) [[likely]]
        return;
    node.halvings = model.halvings;
    if (node.nonzero != 0) shiftCounts(model, node, pending > 8 ? 8u : pending);
}

// Makes room for one more entry in a context of `order`; returns false when
// memory ran out.
bool growBlock(ContextModel& model, ContextNode& node, int order);

// Appends {s, 0} (with an empty child slot) to a context of `order`; returns
// its index or -1.
int appendSymbol(ContextModel& model, ContextId id, int order, unsigned s);

// A new empty context of `order` with its suffix and the suffix of that;
// returns 0 when memory ran out.
ContextId newContext(ContextModel& model, ContextId suffix, ContextId suffix2, int order);

// The slow part of advanceContexts: creates the context of the highest order
// that follows byte s, and the missing ones below it, lowest order first.
// `at2` is the position of s in the current context of order 2, or -1.
// Returns 0 when memory ran out.
ContextId createFollowingContext(ContextModel& model, unsigned s, int at2);

}  // namespace zov::model

#endif
