// Storage of the context tree: blocks of entries in an arena, and the small
// inline helpers that every model operation uses. Internal to the model.
#ifndef ZOV_MODEL_CONTEXT_STORAGE_H
#define ZOV_MODEL_CONTEXT_STORAGE_H

#include <cstdint>
#include <cstring>

#include "model/byte_scan.h"
#include "model/context_model.h"

namespace zov::model {

// Blocks with at least 1 << INDEX_LOG entries carry a symbol index.
constexpr int INDEX_LOG = 6;
constexpr int MAX_CAP_LOG = 8;

inline bool hasChildren(int order) { return order < MAX_ORDER; }

struct BlockView {
    ContextId* children;      // null for order-3 contexts
    std::uint8_t* symbols;
    std::uint8_t* counts;
    std::uint8_t* position;   // null unless indexed: position of each symbol
    std::uint64_t* present;   // 4 words: symbols in the list
    std::uint64_t* nonzeroSet;  // 4 words: symbols with a count above 0
};

inline std::uint64_t blockBytes(int capLog, bool children) {
    const std::uint64_t cap = std::uint64_t{1} << capLog;
    std::uint64_t bytes = (children ? 4 * cap : 0) + 2 * cap;
    if (capLog >= INDEX_LOG) bytes += 256 + 64;
    return (bytes + 7) & ~std::uint64_t{7};
}

inline BlockView blockView(const ContextModel& model, const ContextNode& node, bool children) {
    BlockView view{};
    unsigned char* base = model.arena + std::uint64_t{node.block} * 8;
    const std::uint32_t cap = 1u << node.capLog;
    if (children) {
        view.children = reinterpret_cast<ContextId*>(base);
        base += 4 * cap;
    }
    view.symbols = base;
    view.counts = base + cap;
    if (node.capLog >= INDEX_LOG) {
        view.position = base + 2 * cap;
        view.present = reinterpret_cast<std::uint64_t*>(base + 2 * cap + 256);
        view.nonzeroSet = view.present + 4;
    }
    return view;
}

inline bool testBit(const std::uint64_t* set, unsigned v) { return (set[v >> 6] >> (v & 63)) & 1; }
inline void setBit(std::uint64_t* set, unsigned v) { set[v >> 6] |= std::uint64_t{1} << (v & 63); }
inline void clearBit(std::uint64_t* set, unsigned v) { set[v >> 6] &= ~(std::uint64_t{1} << (v & 63)); }

// Position of symbol s in the list, or -1.
inline int findSymbol(const ContextNode& node, const BlockView& view, unsigned s) {
    if (node.length == 0) return -1;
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
    if (pending == 0) return;
    node.halvings = model.halvings;
    if (node.nonzero != 0) shiftCounts(model, node, children, pending > 8 ? 8u : pending);
}

// Makes room for one more entry; returns false when memory ran out.
bool growBlock(ContextModel& model, ContextNode& node, bool children);

// Appends {s, 0} (with an empty child slot); returns its index or -1.
inline int appendSymbol(ContextModel& model, ContextId id, bool children, unsigned s) {
    ContextNode* node = &model.nodes[id];
    if (node->block == 0 || node->length == (1u << node->capLog)) {
        if (!growBlock(model, *node, children)) return -1;
        node = &model.nodes[id];
    }
    BlockView view = blockView(model, *node, children);
    const int i = node->length++;
    view.symbols[i] = static_cast<std::uint8_t>(s);
    view.counts[i] = 0;
    if (children) view.children[i] = 0;
    if (view.position) {
        view.position[s] = static_cast<std::uint8_t>(i);
        setBit(view.present, s);
    }
    return i;
}

// A new empty context; returns 0 when memory ran out.
ContextId newContext(ContextModel& model, ContextId suffix);

}  // namespace zov::model

#endif
