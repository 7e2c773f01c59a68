// Count update and scaling: counting a coded symbol in the contexts it was
// coded in and escaped from, keeping each list in non-increasing count order,
// and halving.
#include <cstring>

#include "model/context_storage.h"

namespace zov::model {

namespace {

// halveContext: every count shifted right by one; entries that fall to 0 keep
// their place and their child.
inline void halveContext(ContextModel& model, ContextNode& node, bool children) {
    if (node.length != 0) shiftCounts(model, node, children, 1);
}

// bumpSymbol: counts s once in the current context of `order`, moving it to
// the front of the run of entries that share its count. `knownIndex` is its
// position when the caller already knows it, else -1.
bool bumpSymbol(ContextModel& model, int order, unsigned s, int knownIndex) {
    const ContextId id = model.table[order];
    const bool children = hasChildren(order);
    syncContext(model, model.nodes[id], children);
    int i = knownIndex;
    if (i < 0) i = findSymbol(model.nodes[id], blockView(model, model.nodes[id], children), s);
    if (i < 0) {
        // Appended with count 0 and an empty child slot; every append here
        // happens in a context below the highest order, or in a context of
        // the highest order that has no room for children anyway.
        i = appendSymbol(model, id, children, s);
        if (i < 0) return false;
    }
    ContextNode& node = model.nodes[id];
    const BlockView view = blockView(model, node, children);
    const unsigned c = view.counts[i];
    // j: the first entry of the run that shares count c. Entries from
    // `nonzero` on all have count 0, so for c = 0 it is `nonzero` itself.
    // The list is sorted, so j is the number of entries before i whose count
    // is above c (none can be above 255).
    int j = node.nonzero;
    if (c != 0) j = c >= 255 ? 0 : countAbove(view.counts, i, c);
    if (j != i) {
        const std::uint8_t other = view.symbols[j];
        view.symbols[j] = static_cast<std::uint8_t>(s);
        view.symbols[i] = other;
        if (children) {
            const ContextId child = view.children[j];
            view.children[j] = view.children[i];
            view.children[i] = child;
        }
        if (view.position) {
            view.position[s] = static_cast<std::uint8_t>(j);
            view.position[other] = static_cast<std::uint8_t>(i);
        }
    }
    // A count at the limit halves the whole context before it rises. The
    // limit is 15 or 255, so the count of j stays above 0 after the halving.
    if (c == model.countLimit) halveContext(model, node, children);
    if (view.counts[j]++ == 0) {
        ++node.nonzero;
        if (view.nonzeroSet) setBit(view.nonzeroSet, s);
    }
    ++node.sum;
    model.bumpedIndex[order] = j;
    return true;
}

}  // namespace

bool updateModel(ContextModel& model, int symbol) {
    for (int k = 0; k <= MAX_ORDER; ++k) model.bumpedIndex[k] = -1;
    if (symbol >= 0) {
        const int from = model.currentOrder > 0 ? model.currentOrder : 0;
        for (int order = from; order <= MAX_ORDER; ++order) {
            const int known = order == model.currentOrder ? model.codedIndex : -1;
            if (!bumpSymbol(model, order, static_cast<unsigned>(symbol), known)) return false;
        }
    }
    model.currentOrder = MAX_ORDER;
    if (!model.exclusionEmpty) {
        std::memset(model.exclusion, 0, sizeof model.exclusion);
        model.exclusionEmpty = true;
    }
    return true;
}

// halveAll halves every context of orders 0..3 (halveSubtree from the order-0
// context). Walking the whole tree at every flush would make compression of
// data that does not compress quadratic; instead the halving is counted here
// and each context applies the halvings it missed when it is next read or
// written (syncContext). Halving one context never depends on another, so the
// order of the walk does not matter, and the counts that any later step reads
// are exactly those the walk would have left.
void halveAll(ContextModel& model) { ++model.halvings; }

}  // namespace zov::model
