// What a caller's CodingMemory keeps between runs (zov.h): the state of the
// last compressor run and of the last decompressor run, each with its model
// and its buffers. A run that finds its state there reuses it, and the model's
// memory with it (initModel clears what the last run wrote).
#ifndef ZOV_COMMON_CODING_MEMORY_H
#define ZOV_COMMON_CODING_MEMORY_H

#include <memory>
#include <new>

#include "zov/zov.h"

namespace zov {

struct CodingMemory::Kept {
    using Slot = std::unique_ptr<void, void (*)(void*)>;
    Slot compressor{nullptr, nullptr};
    Slot decompressor{nullptr, nullptr};
};

// The state for a run: the one kept in `memory` at `slot` (made on the first
// run), or, without a record or room for it, a new one owned by `own`. Null
// when there is no memory for either.
template <class State>
State* stateForRun(CodingMemory* memory, CodingMemory::Kept::Slot CodingMemory::Kept::*slot,
                   std::unique_ptr<State>& own) {
    if (memory != nullptr) {
        if (!memory->kept) memory->kept.reset(new (std::nothrow) CodingMemory::Kept);
        if (memory->kept) {
            CodingMemory::Kept::Slot& kept = (*memory->kept).*slot;
            if (!kept) kept = CodingMemory::Kept::Slot(new (std::nothrow) State, [](void* state) {
                delete static_cast<State*>(state);
            });
            if (kept) return static_cast<State*>(kept.get());
        }
    }
    own.reset(new (std::nothrow) State);
    return own.get();
}

}  // namespace zov

#endif
