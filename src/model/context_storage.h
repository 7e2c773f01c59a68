// Storage of the context tree: blocks of entries in an arena, and the small
// inline helpers that every model operation uses. Internal to the model.
//
// A block holds, for capacity C = 1 << capLog:
//   symbols   C bytes       (at the block's start)
//   counts    C bytes
//   children  C x 4 bytes   (orders 0..2 only)
//   index     256 + 64 bytes (C >= 64 only): position of each symbol, then
//             the set of symbols present and the set with a nonzero count.
// The model's types come first: context_model.h includes the inline model
// operations, which in turn need this header.
#include "model/context_model.h"

#ifndef ZOV_MODEL_CONTEXT_STORAGE_H
#define ZOV_MODEL_CONTEXT_STORAGE_H

#include <cstdint>
#include <cstring>

#include "model/byte_scan.h"

namespace zov::model {

// Blocks with at least 1 << INDEX_LOG entries carry a symbol index.
constexpr int INDEX_LOG = 6;
constexpr int MAX_CAP_LOG = 8;
constexpr int INLINE_CAP_LOG = 2;  // ContextNode::inlineList holds 4 entries

inline bool hasChildren(int order) { return order < MAX_ORDER; }

struct BlockView {
    std::uint8_t* symbols;
    std::uint8_t* counts;
    ContextId* children;        // null for order-3 contexts
    std::uint8_t* position;     // null unless indexed: position of each symbol
    std::uint64_t* present;     // 4 words: symbols in the list
    std::uint64_t* nonzeroSet;  // 4 words: symbols with a count above 0
};

inline std::uint64_t blockBytes(int capLog, bool children) {
    const std::uint64_t cap = std::uint64_t{1} << capLog;
    std::uint64_t bytes = (children ? 6 * cap : 2 * cap);
    if (capLog >= INDEX_LOG) bytes += 256 + 64;
    return (bytes + 7) & ~std::uint64_t{7};
}

inline std::uint8_t* blockBase(const ContextModel& model, const ContextNode& node) {
    if (node.block == 0) return const_cast<std::uint8_t*>(node.inlineList);
    return model.arena + std::uint64_t{node.block} * 8;
}

inline BlockView blockView(const ContextModel& model, const ContextNode& node, bool children) {
    BlockView view{};
    std::uint8_t* base = blockBase(model, node);
    const std::uint32_t cap = 1u << node.capLog;
    view.symbols = base;
    view.counts = base + cap;
    std::uint8_t* rest = base + 2 * cap;
    if (children) {
        view.children = reinterpret_cast<ContextId*>(rest);
        rest += 4 * cap;
    }
    if (node.capLog >= INDEX_LOG) {
        view.position = rest;
        view.present = reinterpret_cast<std::uint64_t*>(rest + 256);
        view.nonzeroSet = view.present + 4;
    }
    return view;
}

inline ContextId* childSlots(const ContextModel& model, const ContextNode& node) {
    return reinterpret_cast<ContextId*>(blockBase(model, node) + (2u << node.capLog));
}

inline bool indexed(const ContextNode& node) { return node.capLog >= INDEX_LOG; }

inline bool testBit(const std::uint64_t* set, unsigned v) { return (set[v >> 6] >> (v & 63)) & 1; }
inline void setBit(std::uint64_t* set, unsigned v) { set[v >> 6] |= std::uint64_t{1} << (v & 63); }
inline void clearBit(std::uint64_t* set, unsigned v) { set[v >> 6] &= ~(std::uint64_t{1} << (v & 63)); }

// Position of symbol s in the list, or -1.
inline int findSymbol(const ContextNode& node, const BlockView& view, unsigned s) {
    if (view.position) return testBit(view.present, s) ? view.position[s] : -1;
    return findByte(view.symbols, node.length, s);
}

// Halves every count `shift` times (shift 1..8) and refreshes the sum and the
// nonzero run. Only the leading nonzero run can change.
void shiftCounts(ContextModel& model, ContextNode& node, bool children, unsigned shift);

// A halving of the whole model must reach a context before its counts are
// next read or written. Halving the counts k times in one step gives the same
// counts as k separate halvings (floor(floor(c/2)/2) = floor(c/4)), a context
// not yet visited is halved no differently from one visited in between, and
// counts of at most 255 are 0 after 8 halvings. Contexts created after a
// halving start with that halving already counted (they did not exist when it
// was made).
inline void syncContext(ContextModel& model, ContextNode& node, bool children) {
    const std::uint32_t pending = model.halvings - node.halvings;
    if (pending == 0) [[likely]]
        return;
    node.halvings = model.halvings;
    if (node.nonzero != 0) shiftCounts(model, node, children, pending > 8 ? 8u : pending);
}

// Makes room for one more entry; returns false when memory ran out.
bool growBlock(ContextModel& model, ContextNode& node, bool children);

// Appends {s, 0} (with an empty child slot); returns its index or -1.
int appendSymbol(ContextModel& model, ContextId id, bool children, unsigned s);

// A new empty context of `order`; returns 0 when memory ran out.
ContextId newContext(ContextModel& model, ContextId suffix, int order);

// The slow part of advanceContexts: finds or creates the context of order k
// that follows byte s, creating the missing ones lowest order first.
ContextId findOrCreateContext(ContextModel& model, int k, unsigned s);

}  // namespace zov::model

#endif
