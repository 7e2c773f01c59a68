/*
 * Adaptive byte model on a tree of contexts joined by child slots and suffix links, with orders -1
 * and -2 as fallbacks for plain bytes and for the end and flush symbols. Coding a symbol builds
 * the cumulative table of the context at currentOrder and takes a range from it; an escape goes
 * one order lower, with the mask excluding bytes already offered higher up. Once the symbol is
 * coded, updateModel raises its counts and resets order and mask, and advanceContexts then moves
 * contextTable to the new history.
 */
#include "reference_model.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace zov::reference {

namespace {

// A deque keeps its elements in place when it grows at the end, so this pointer stays valid until
// contexts is cleared; child slots, suffix links and contextTable rely on that.
ContextNode* newContext(ReferenceModel& model) {
    model.contexts.emplace_back();
    return &model.contexts.back();
}

// Index of the entry for byte s, searching from index 0; -1 when absent.
int findEntry(const ContextNode& context, int s) {
    for (int i = 0; i <= context.lastIndex; ++i)
        if (context.symbolList[i].symbol == s) return i;
    return -1;
}

void clearExclusionMask(ReferenceModel& model) {
    for (int v = 0; v < 256; ++v) model.exclusionMask[v] = 0;
}

}  // namespace

ContextNode*& contextAt(ReferenceModel& model, int order) {
    if (order < -2 || order > 7) throw std::logic_error("no context table entry for this order");
    return model.contextTable[order + 2];
}

// ---------------------------------------------------------------------------
// The context tree.

bool initModel(ReferenceModel& model, std::uint16_t countLimit) {
    model.contexts.clear();
    model.countLimit = countLimit;
    model.currentOrder = MAX_ORDER;
    for (ContextNode*& slot : model.contextTable) slot = nullptr;

    ContextNode* minusOne = newContext(model);
    contextAt(model, -1) = minusOne;
    // A history of MAX_ORDER zero bytes: each context of order -1..2 gets
    // the entry {0, 0}, whose child slot holds the next context.
    for (int k = 0; k <= MAX_ORDER; ++k)
        contextAt(model, k) = addChild(model, *contextAt(model, k - 1), 0, contextAt(model, k - 1));

    // Order -1 then holds every byte value with count 1; its single child
    // slot keeps the order-0 context.
    minusOne->symbolList.clear();
    for (int v = 0; v < 256; ++v) minusOne->symbolList.push_back({static_cast<std::uint8_t>(v), 1});
    minusOne->lastIndex = 255;

    ContextNode* minusTwo = newContext(model);
    minusTwo->symbolList = {{2, 1}, {1, 1}};
    minusTwo->lastIndex = 1;
    contextAt(model, -2) = minusTwo;

    clearExclusionMask(model);
    return true;
}

void freeModel(ReferenceModel& model) {
    for (ContextNode*& slot : model.contextTable) slot = nullptr;
    model.contexts.clear();
}

ContextNode* addChild(ReferenceModel& model, ContextNode& parent, std::uint8_t s, ContextNode* suffix) {
    int i = findEntry(parent, s);
    if (i < 0) {
        parent.lastIndex += 1;
        i = parent.lastIndex;
        parent.childTable.push_back(nullptr);
        parent.symbolList.push_back({s, 0});
    }
    ContextNode* child = newContext(model);
    child->suffixLink = suffix;
    parent.childTable[i] = child;
    return child;
}

// Returns the order k context reached when s follows the history of node. It is the child for s of
// node's suffix, which has already dropped the oldest byte. If it is missing, the order k - 1
// context is found or made first, because the new child needs it as suffix link.
ContextNode* findOrCreateContext(ReferenceModel& model, int k, ContextNode& node, std::uint8_t s) {
    ContextNode* parent = node.suffixLink;
    if (k == 0) return parent->childTable[0];
    const int i = findEntry(*parent, s);
    if (i >= 0 && parent->childTable[i] != nullptr) return parent->childTable[i];
    ContextNode* lower = findOrCreateContext(model, k - 1, *parent, s);
    return addChild(model, *parent, s, lower);
}

bool advanceContexts(ReferenceModel& model, int symbol) {
    if (symbol < 0) return true;
    const auto s = static_cast<std::uint8_t>(symbol);
    contextAt(model, MAX_ORDER) = findOrCreateContext(model, MAX_ORDER, *contextAt(model, MAX_ORDER), s);
    // From history 0 0 0, symbol 65 makes order 3 the context 0 0 65; its suffix links then give 0
    // 65 and 65.
    for (int k = MAX_ORDER - 1; k >= 1; --k) contextAt(model, k) = contextAt(model, k + 1)->suffixLink;
    return true;
}

// ---------------------------------------------------------------------------
// Symbol probabilities.

void buildCumulativeTable(ReferenceModel& model, ContextNode& context) {
    // The table runs downwards: table[i + 1] sums the counted entries from i to the last, and
    // table[0] adds the escape to the total in table[1]. Counts 3 and 1 give 5, 4, 1, 0, so entry
    // 0 gets the range 1..4 and the escape 4..5.
    std::uint16_t* table = model.cumulativeTable;
    const int last = context.lastIndex;
    for (;;) {
        unsigned largest = 0;
        unsigned sum = 0;  // at most 256 * 255: fits the 16-bit sum of the format
        table[last + 2] = 0;
        for (int i = last; i >= 0; --i) {
            const SymbolEntry& entry = context.symbolList[i];
            // Order -2 uses bytes 1 and 2 as codes, and order -1 has marked those same bytes on
            // the way down, so the mask must not apply there.
            const bool counted =
                entry.count != 0 && (model.currentOrder == -2 || model.exclusionMask[entry.symbol] == 0);
            if (counted) {
                sum += entry.count;
                if (entry.count > largest) largest = entry.count;
            }
            table[i + 1] = static_cast<std::uint16_t>(sum);
        }
        if (largest == 0) {
            table[0] = 1;
        } else {
            const int product = last * (256 - last);  // at most 16384
            // The escape share peaks in half-filled contexts with small counts: last = 128 gives
            // 64, so 65 for a largest count of 1 but 7 for 10.
            const int escape = (product >> 8) / static_cast<int>(largest) + 1;
            table[0] = static_cast<std::uint16_t>(table[1] + escape);
        }
        if (table[0] < HALVING_TOTAL) break;
        // The stored counts change, so the sums are built again. Marks are set only after the
        // loop, or the next pass would exclude the context's own entries.
        halveContext(context);
    }
    // Marks: every entry but the last one with a count above 0.
    for (int i = last - 1; i >= 0; --i)
        if (context.symbolList[i].count != 0) model.exclusionMask[context.symbolList[i].symbol] = 1;
}

int rangeForSymbol(ReferenceModel& model, int symbol, SymbolRange& range) {
    ContextNode& context = *contextAt(model, model.currentOrder);
    buildCumulativeTable(model, context);
    const std::uint16_t* table = model.cumulativeTable;
    range.total = table[0];
    const int key = model.currentOrder == -2 ? -symbol : symbol;
    const int i = key >= 0 ? findEntry(context, key) : -1;
    if (i >= 0 && context.symbolList[i].count != 0) {
        range.low = table[i + 2];
        range.high = table[i + 1];
        return 0;
    }
    range.low = table[1];
    range.high = table[0];
    // A return of 1 tells the caller to code this escape range and call again with the same
    // symbol, one order lower.
    model.currentOrder -= 1;
    return 1;
}

void buildCurrentTable(ReferenceModel& model, SymbolRange& range) {
    buildCumulativeTable(model, *contextAt(model, model.currentOrder));
    range.total = model.cumulativeTable[0];
}

// Needs the table from buildCurrentTable at the same order and a target below its total. The words
// never rise with i, so the search ends at the first one not above target and passes over entries
// of zero width. With 5, 4, 1, 0, target 2 stops at i = 2, which is entry 0, and target 4 stops at
// once as an escape.
int decodeSymbol(ReferenceModel& model, std::uint16_t target, SymbolRange& range) {
    const ContextNode& context = *contextAt(model, model.currentOrder);
    const std::uint16_t* table = model.cumulativeTable;
    int i = 1;
    while (i < context.lastIndex + 2 && table[i] > target) ++i;
    range.low = table[i];
    range.high = table[i - 1];
    if (i == 1) {
        model.currentOrder -= 1;
        return ESCAPE;
    }
    const int b = context.symbolList[i - 2].symbol;
    return model.currentOrder == -2 ? -b : b;
}

// ---------------------------------------------------------------------------
// Count update and scaling.

bool updateModel(ReferenceModel& model, int symbol) {
    if (symbol >= 0) {
        const int from = model.currentOrder > 0 ? model.currentOrder : 0;
        for (int o = from; o <= MAX_ORDER; ++o)
            bumpSymbol(model, *contextAt(model, o), static_cast<std::uint8_t>(symbol));
    }
    model.currentOrder = MAX_ORDER;
    clearExclusionMask(model);
    return true;
}

void bumpSymbol(ReferenceModel& model, ContextNode& context, std::uint8_t s) {
    int i = findEntry(context, s);
    if (i < 0) {
        context.lastIndex += 1;
        i = context.lastIndex;
        if (model.currentOrder < MAX_ORDER) context.childTable.push_back(nullptr);
        context.symbolList.push_back({s, 0});
    }
    std::vector<SymbolEntry>& list = context.symbolList;
    const std::uint8_t c = list[i].count;
    // Moving the entry to the front of its run of equal counts keeps a sorted list sorted after
    // the increment: 5, 3, 3, 3 with the last one bumped becomes 5, 4, 3, 3. The child slot has to
    // move with its symbol.
    int j = i;
    while (j > 0 && list[j - 1].count == c) --j;
    if (j != i) {
        std::swap(list[i].symbol, list[j].symbol);
        if (!context.childTable.empty()) std::swap(context.childTable[i], context.childTable[j]);
    }
    // With a limit of 255, halving gives 127 and the increment 128, so the 8-bit count does not
    // wrap.
    if (c == model.countLimit) halveContext(context);
    list[j].count = static_cast<std::uint8_t>(list[j].count + 1);
}

// A count of 1 becomes 0: the entry and its child stay, but the symbol escapes here until it is
// bumped again.
void halveContext(ContextNode& context) {
    if (context.lastIndex == -1) return;
    for (int i = context.lastIndex; i >= 0; --i)
        context.symbolList[i].count = static_cast<std::uint8_t>(context.symbolList[i].count >> 1);
}

void halveSubtree(ContextNode& context) {
    if (!context.childTable.empty()) {
        for (int i = context.lastIndex; i >= 0; --i)
            if (context.childTable[i] != nullptr) halveSubtree(*context.childTable[i]);
    }
    halveContext(context);
}

// Starts at order 0, because halving order -1 would turn its counts of 1 into 0 and leave no byte
// to code.
void halveAll(ReferenceModel& model) { halveSubtree(*contextAt(model, 0)); }

// ---------------------------------------------------------------------------
// Inspection.

namespace {

void fillView(const ContextNode& context, int order, ContextView& view) {
    view.order = order;
    view.length = context.lastIndex + 1;
    for (int i = 0; i <= context.lastIndex; ++i) {
        view.symbols[i] = context.symbolList[i].symbol;
        view.counts[i] = context.symbolList[i].count;
        view.hasChild[i] = !context.childTable.empty() && context.childTable[i] != nullptr;
    }
}

// views[k] describes the context of order k on the path being walked.
void visitFrom(const ContextNode& context, int order, ContextView* views,
               const std::function<void(const ContextView&)>& visit) {
    // The next context of the same order overwrites this view, so visit has to copy what it wants
    // to keep.
    ContextView& view = views[order];
    fillView(context, order, view);
    visit(view);
    // Contexts of order MAX_ORDER keep their slots empty: no context lies above them.
    if (order >= MAX_ORDER || context.childTable.empty()) return;
    for (int i = 0; i <= context.lastIndex; ++i) {
        const ContextNode* child = context.childTable[i];
        if (child == nullptr) continue;
        ContextView& childView = views[order + 1];
        for (int b = 0; b < order; ++b) childView.history[b] = view.history[b];
        childView.history[order] = context.symbolList[i].symbol;
        visitFrom(*child, order + 1, views, visit);
    }
}

}  // namespace

void visitContexts(const ReferenceModel& model, const std::function<void(const ContextView&)>& visit) {
    std::vector<ContextView> views(MAX_ORDER + 1);
    visitFrom(*model.contextTable[0 + 2], 0, views.data(), visit);
}

ContextView currentContext(const ReferenceModel& model, int order) {
    ContextView view;
    fillView(*model.contextTable[order + 2], order, view);
    return view;
}

bool exclusionFlag(const ReferenceModel& model, int byteValue) { return model.exclusionMask[byteValue] != 0; }

// This is a real build: it sets marks and may halve counts, so above order -2 a second call leaves
// out the bytes marked by the first.
int buildCumulativeTable(ReferenceModel& model, std::uint16_t table[258]) {
    ContextNode& context = *contextAt(model, model.currentOrder);
    buildCumulativeTable(model, context);
    // Only indexes 0 to lastIndex + 2 belong to this build; higher words are older. sizeof names
    // the member because the parameter is a pointer.
    std::memcpy(table, model.cumulativeTable, sizeof model.cumulativeTable);
    return context.lastIndex;
}

bool setContextEntries(ReferenceModel& model, int order, const std::uint8_t* symbols,
                       const std::uint8_t* counts, int length) {
    ContextNode& context = *contextAt(model, order);
    context.symbolList.clear();
    context.childTable.clear();
    for (int i = 0; i < length; ++i) {
        context.symbolList.push_back({symbols[i], counts[i]});
        context.childTable.push_back(nullptr);
    }
    context.lastIndex = length - 1;
    return true;
}

}  // namespace zov::reference
