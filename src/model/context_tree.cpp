// The context tree: storage, the initial tree, and moving the current
// contexts on by each coded byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <malloc.h>
#endif

#include "model/context_storage.h"

namespace zov::model {

namespace {

// The model is read at random places all over its memory, and on data that
// does not compress it grows to hundreds of megabytes: with 4 KiB pages
// nearly every visit would also miss the address translation cache. Large
// arrays ask the kernel for huge pages (a hint; nothing depends on it).
void adviseHugePages(void* data, std::uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uint64_t HUGE_PAGE = std::uint64_t{2} << 20;
    if (bytes < 2 * HUGE_PAGE) return;
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(data);
    const std::uint64_t skip = (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;  // to the first aligned page
    const std::uint64_t length = (bytes - skip) & ~(HUGE_PAGE - 1);
    if (length != 0) (void)madvise(static_cast<char*>(data) + skip, length, MADV_HUGEPAGE);
#else
    (void)data, (void)bytes;
#endif
}

// Grows a realloc'd array to hold at least `need` elements; no exceptions.
template <typename T>
bool reserveArray(T*& data, std::uint64_t& capacity, std::uint64_t need) {
    if (need <= capacity) return true;
    std::uint64_t next = capacity ? capacity : 1024;
    while (next < need) next *= 2;
    void* grown = std::realloc(static_cast<void*>(data), next * sizeof(T));
    if (!grown) return false;
    adviseHugePages(grown, next * sizeof(T));
    data = static_cast<T*>(grown);
    capacity = next;
    return true;
}

// Block offsets are 32-bit counts of 8-byte units.
constexpr std::uint64_t ARENA_LIMIT = std::uint64_t{1} << 32;

std::uint32_t allocateBlock(ContextModel& model, int capLog) {
    std::uint32_t& freeHead = model.freeBlocks[capLog];
    if (freeHead != 0) {
        const std::uint32_t block = freeHead;
        std::memcpy(&freeHead, model.arena + std::uint64_t{block} * 8, sizeof freeHead);
        return block;
    }
    const std::uint64_t units = blockBytes(capLog) / 8;
    if (model.arenaUsed + units >= ARENA_LIMIT) return 0;
    std::uint64_t capacity = model.arenaCapacity;
    struct Unit {
        unsigned char bytes[8];
    };
    Unit* arena = reinterpret_cast<Unit*>(model.arena);
    // The slack past the last block lets wide loads run over a list's end.
    if (!reserveArray(arena, capacity, model.arenaUsed + units + ARENA_SLACK / 8)) return 0;
    model.arena = reinterpret_cast<unsigned char*>(arena);
    model.arenaCapacity = capacity;
    const std::uint32_t block = static_cast<std::uint32_t>(model.arenaUsed);
    model.arenaUsed += units;
    return block;
}

void releaseBlock(ContextModel& model, std::uint32_t block, int capLog) {
    std::uint32_t& freeHead = model.freeBlocks[capLog];
    std::memcpy(model.arena + std::uint64_t{block} * 8, &freeHead, sizeof freeHead);
    freeHead = block;
}

}  // namespace

void shiftCounts(ContextModel& model, ContextNode& node, unsigned shift) {
    BlockView view = blockView(model, node);
    unsigned sum = 0;
    int nonzero = 0;
    for (int i = 0; i < node.nonzero; ++i) {
        const unsigned c = view.counts[i] >> shift;
        view.counts[i] = static_cast<std::uint8_t>(c);
        sum += c;
        if (c != 0) nonzero = i + 1;
    }
    if (view.nonzeroSet)
        for (int i = nonzero; i < node.nonzero; ++i) clearBit(view.nonzeroSet, view.symbols[i]);
    node.sum = static_cast<std::uint16_t>(sum);
    node.nonzero = static_cast<std::uint16_t>(nonzero);
}

bool growBlock(ContextModel& model, ContextNode& node, int order) {
    // Contexts of orders 0..2 start without storage; those of order 3 start
    // with their list inside the record.
    int capLog = node.block != 0 ? capacityLog(node) + 1 : (node.capacity != 0 ? 3 : 1);
    if (capLog > MAX_CAP_LOG) capLog = MAX_CAP_LOG;
    const std::uint32_t block = allocateBlock(model, capLog);
    if (block == 0) {
        model.outOfMemory = true;
        return false;
    }
    ContextNode grown = node;
    grown.block = block;
    grown.capacity = static_cast<std::uint16_t>(1u << capLog);
    BlockView to = blockView(model, grown);
    if (to.position) {
        std::memset(to.present, 0, 64);
    }
    // A full block never grows again: its free slots are cleared now, so
    // that an append there need not clear one (appendSymbol).
    const bool bySymbol = slotsBySymbol(grown, order);
    if (hasFullBlock(grown)) std::memset(to.children, 0, (std::size_t{1} << MAX_CAP_LOG) * sizeof(ContextId));
    if (node.length != 0) {
        BlockView from = blockView(model, node);
        if (bySymbol) {
            for (int i = 0; i < node.length; ++i) to.children[from.symbols[i]] = from.children[i];
        } else {
            std::memcpy(to.children, from.children, node.length * sizeof(ContextId));
        }
        std::memcpy(to.symbols, from.symbols, node.length);
        std::memcpy(to.counts, from.counts, node.length);
    }
    if (node.block != 0) releaseBlock(model, node.block, capacityLog(node));
    if (to.position) {
        for (int i = 0; i < node.length; ++i) {
            to.position[to.symbols[i]] = static_cast<std::uint8_t>(i);
            setBit(to.present, to.symbols[i]);
            if (i < node.nonzero) setBit(to.nonzeroSet, to.symbols[i]);
        }
    }
    node = grown;
    return true;
}

int appendSymbol(ContextModel& model, ContextId id, int order, unsigned s) {
    ContextNode* node = &model.nodes[id];
    if (node->length == capacityOf(*node)) {
        if (!growBlock(model, *node, order)) return -1;
        node = &model.nodes[id];
    }
    BlockView view = blockView(model, *node);
    const int i = node->length++;
    view.symbols[i] = static_cast<std::uint8_t>(s);
    view.counts[i] = 0;
    // The slot of the new entry is empty: cleared here, or, in a full block
    // (whose slots may be kept by byte value), when the block was made.
    if (!hasFullBlock(*node)) view.children[i] = 0;
    if (view.position) {
        view.position[s] = static_cast<std::uint8_t>(i);
        setBit(view.present, s);
    }
    return i;
}

namespace {

// Every context is named by at most three bytes, so the records never
// number more than 1 + 256 + 65536 + 16777216, plus record 0 (reserved) and
// one spare record at the end for wide loads over the last inline list.
constexpr std::uint64_t MAX_RECORDS = 2 + 256 + 65536 + 16777216 + 1;

// Blocks aligned to cache lines. The Windows C runtime has no aligned_alloc;
// its aligned blocks have a free of their own.
void* allocateAligned(std::uint64_t bytes) {
#if defined(_WIN32)
    return _aligned_malloc(bytes, 64);
#else
    return std::aligned_alloc(64, bytes);
#endif
}

void freeAligned(void* block) {
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

void releaseNodes(ContextModel& model) {
#if defined(__linux__)
    if (model.nodeMapping != nullptr) {
        (void)munmap(model.nodeMapping, model.nodeMappingBytes);
        model.nodeMapping = nullptr;
        model.nodeMappingBytes = 0;
        return;
    }
#endif
    freeAligned(static_cast<void*>(model.nodes));
}

#if defined(__linux__)
// On Linux the array is mapped once at its largest size, without reserving
// memory for it: only the pages the records reach are ever backed. It then
// never moves, where growing by doubling would copy it (about 1 GiB at the
// end, on data that does not compress) and have the kernel clear every
// copy. Returns false when the mapping is refused (an address-space limit,
// strict overcommit); the caller then grows an allocated array instead.
bool mapNodes(ContextModel& model) {
    constexpr std::uint64_t HUGE_PAGE = std::uint64_t{2} << 20;
    const std::uint64_t bytes = (MAX_RECORDS * sizeof(ContextNode) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // One huge page more, so that the records can start on a huge page.
    const std::uint64_t mapped = bytes + HUGE_PAGE;
    void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    const std::uint64_t address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uint64_t skip = (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;
    auto* start = static_cast<unsigned char*>(mapping) + skip;
#if defined(MADV_HUGEPAGE)
    // Not the first huge page: a small stream then touches a few small pages
    // rather than having a whole huge page cleared for it.
    (void)madvise(start + HUGE_PAGE, bytes - HUGE_PAGE, MADV_HUGEPAGE);
#endif
    model.nodeMapping = mapping;
    model.nodeMappingBytes = mapped;
    model.nodes = reinterpret_cast<ContextNode*>(start);
    model.nodeCapacity = static_cast<std::uint32_t>(MAX_RECORDS);
    return true;
}
#endif

// Otherwise the records live in an array aligned to cache lines that doubles
// as it fills.
bool reserveNodes(ContextModel& model, std::uint64_t need) {
    if (need + 1 <= model.nodeCapacity) return true;
#if defined(__linux__)
    if (model.nodeCapacity == 0 && need + 1 <= MAX_RECORDS && mapNodes(model)) return true;
#endif
    std::uint64_t next = model.nodeCapacity ? std::uint64_t{model.nodeCapacity} * 2 : 1024;
    while (next < need + 1) next *= 2;
    if (next > 0xFFFFFFFFu) return false;
    void* grown = allocateAligned(next * sizeof(ContextNode));
    if (!grown) return false;
    adviseHugePages(grown, next * sizeof(ContextNode));
    if (model.nodeCount != 0) std::memcpy(grown, static_cast<void*>(model.nodes), model.nodeCount * sizeof(ContextNode));
    releaseNodes(model);
    model.nodes = static_cast<ContextNode*>(grown);
    model.nodeCapacity = static_cast<std::uint32_t>(next);
    return true;
}

}  // namespace

ContextId newContext(ContextModel& model, ContextId suffix, ContextId suffix2, int order) {
    if (model.nodeCount == 0xFFFFFFFEu || !reserveNodes(model, std::uint64_t{model.nodeCount} + 1)) {
        model.outOfMemory = true;
        return 0;
    }
    const ContextId id = model.nodeCount++;
    // Mapped memory comes cleared and a record is never freed, so there only
    // the fields that start other than 0 are written.
    ContextNode& node = model.nodes[id];
    if (model.nodeMapping == nullptr) node = ContextNode{};
    if (!hasChildren(order)) node.capacity = INLINE_CAPACITY;
    node.suffix = suffix;
    node.suffix2 = suffix2;
    node.halvings = model.halvings;
    return id;
}

namespace {

// addChild: the context of `childOrder` for s below P, with suffix link L.
// `at` is the position of s in P's list, or -1 when it is not known. In a
// running model s is always in P's list already, because updateModel has just
// counted it there; only the initial tree appends.
ContextId addChild(ContextModel& model, ContextId parent, int childOrder, unsigned s, int at, ContextId suffix,
                   ContextId suffix2) {
    if (at < 0) at = findSymbol(model.nodes[parent], blockView(model, model.nodes[parent]), s);
    if (at < 0) {
        at = appendSymbol(model, parent, childOrder - 1, s);
        if (at < 0) return 0;
    }
    const ContextId child = newContext(model, suffix, suffix2, childOrder);
    if (child == 0) return 0;
    const ContextNode& p = model.nodes[parent];
    childSlots(model, p)[slotIndex(p, childOrder - 1, at, s)] = child;
    return child;
}

}  // namespace

// createFollowingContext: at the highest order the context that follows s is
// the child for s of the current context of order 2, whose suffix is the
// child for s of the current one of order 1, and so on down to the order-0
// context. The missing ones are created lowest order first, each with its
// suffix and the suffix of that.
ContextId createFollowingContext(ContextModel& model, unsigned s, int at2) {
    static_assert(MAX_ORDER == 3, "the chain below is three contexts long");
    const ContextId zero = model.current[0];
    const int at1 = positionOf(model, 1, s);
    ContextId two = childFor(model, 1, at1, s);
    if (two == 0) {
        const int at0 = positionOf(model, 0, s);
        ContextId one = childFor(model, 0, at0, s);
        if (one == 0) one = addChild(model, zero, 1, s, at0, zero, 0);
        if (one == 0) return 0;
        two = addChild(model, model.current[1], 2, s, at1, one, zero);
        if (two == 0) return 0;
        return addChild(model, model.current[2], 3, s, at2, two, one);
    }
    // The suffix of `two`, found in the list of the order-0 context rather
    // than in its record, which is often far away in memory.
    const ContextId one = childFor(model, 0, positionOf(model, 0, s), s);
    return addChild(model, model.current[2], 3, s, at2, two, one);
}

bool initModel(ContextModel& model, std::uint16_t countLimit) {
    freeModel(model);
    model = ContextModel{};
    model.countLimit = countLimit;
    model.currentOrder = MAX_ORDER;
    model.pairContexts = static_cast<ContextId*>(std::calloc(std::size_t{2} * 65536, sizeof(ContextId)));
    if (model.pairContexts == nullptr) return false;
    model.pairLists = model.pairContexts + 65536;
    // Context 0 and arena unit 0 are reserved, so that 0 means "none".
    newContext(model, 0, 0, 0);
    allocateBlock(model, 0);
    if (model.outOfMemory || model.nodeCount != 1 || model.arenaUsed == 0) return false;
    // The order-0 context; its suffix is the order -1 context, which is not
    // stored, so its link stays 0.
    model.current[0] = newContext(model, 0, 0, 0);
    if (model.current[0] == 0) return false;
    // Orders 1..3 for a history of three zero bytes: each of orders 0..2
    // receives the entry {0, 0}, whose child slot holds the next context.
    for (int k = 1; k <= MAX_ORDER; ++k) {
        model.current[k] =
            addChild(model, model.current[k - 1], k, 0, -1, model.current[k - 1], k >= 2 ? model.current[k - 2] : 0);
        if (model.current[k] == 0) return false;
    }
    model.pairContexts[0] = model.current[2];
    std::memset(model.exclusion, 0, sizeof model.exclusion);
    model.exclusionEmpty = true;
    return !model.outOfMemory;
}

void freeModel(ContextModel& model) {
    releaseNodes(model);
    std::free(model.arena);
    std::free(static_cast<void*>(model.pairContexts));
    model.nodes = nullptr;
    model.arena = nullptr;
    model.pairContexts = nullptr;
    model.pairLists = nullptr;
    model.nodeCount = model.nodeCapacity = 0;
    model.arenaUsed = model.arenaCapacity = 0;
}

// ---------------------------------------------------------------------------
// Inspection.

namespace {

void fillView(const ContextModel& model, ContextId id, int order, ContextView& view) {
    const ContextNode& node = model.nodes[id];
    view.order = order;
    view.length = node.length;
    if (node.length == 0) return;
    const bool children = hasChildren(order);
    const BlockView block = blockView(model, node);
    std::uint32_t pending = model.halvings - node.halvings;
    if (pending > 8) pending = 8;
    for (int i = 0; i < node.length; ++i) {
        view.symbols[i] = block.symbols[i];
        view.counts[i] = static_cast<std::uint8_t>(block.counts[i] >> pending);
        view.hasChild[i] = children && block.children[slotIndex(node, order, i, block.symbols[i])] != 0;
    }
}

void visitFrom(const ContextModel& model, ContextId id, int order, ContextView& view,
               const std::function<void(const ContextView&)>& visit) {
    fillView(model, id, order, view);
    visit(view);
    const ContextNode node = model.nodes[id];
    if (!hasChildren(order) || node.length == 0) return;
    const BlockView block = blockView(model, node);
    for (int i = 0; i < node.length; ++i) {
        const ContextId child = block.children[slotIndex(node, order, i, block.symbols[i])];
        if (child == 0) continue;
        ContextView childView;
        for (int b = 0; b < order; ++b) childView.history[b] = view.history[b];
        childView.history[order] = block.symbols[i];
        visitFrom(model, child, order + 1, childView, visit);
    }
}

}  // namespace

void visitContexts(const ContextModel& model, const std::function<void(const ContextView&)>& visit) {
    ContextView root;
    visitFrom(model, model.current[0], 0, root, visit);
}

ContextView currentContext(const ContextModel& model, int order) {
    ContextView view;
    fillView(model, model.current[order], order, view);
    return view;
}

bool exclusionFlag(const ContextModel& model, int byteValue) {
    return testBit(model.exclusion, static_cast<unsigned>(byteValue));
}

bool setContextEntries(ContextModel& model, int order, const std::uint8_t* symbols,
                       const std::uint8_t* counts, int length) {
    const ContextId id = model.current[order];
    syncContext(model, model.nodes[id]);
    model.nodes[id].length = 0;
    model.nodes[id].nonzero = 0;
    model.nodes[id].sum = 0;
    if (model.nodes[id].block != 0) {
        BlockView view = blockView(model, model.nodes[id]);
        if (view.present) std::memset(view.present, 0, 64);
        // Appends to a full block find its slots empty (see growBlock).
        if (hasFullBlock(model.nodes[id]))
            std::memset(view.children, 0, (std::size_t{1} << MAX_CAP_LOG) * sizeof(ContextId));
    }
    for (int i = 0; i < length; ++i) {
        const int at = appendSymbol(model, id, order, symbols[i]);
        if (at < 0) return false;
        ContextNode& node = model.nodes[id];
        BlockView view = blockView(model, node);
        view.counts[at] = counts[i];
        node.sum = static_cast<std::uint16_t>(node.sum + counts[i]);
        if (counts[i] != 0) {
            node.nonzero = static_cast<std::uint16_t>(at + 1);
            if (view.nonzeroSet) setBit(view.nonzeroSet, symbols[i]);
        }
    }
    return true;
}

}  // namespace zov::model
