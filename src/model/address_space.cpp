// The three ways of obtaining the model's memory; see address_space.h.
#include "model/address_space.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#elif !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace zov::model {

#if defined(_WIN32)

// Committed in steps of this many bytes, so that commits stay rare.
constexpr std::uint64_t COMMIT_STEP = std::uint64_t{16} << 20;

bool reserveAddressSpace(AddressSpace& space, std::uint64_t wanted, std::uint64_t least) {
    for (std::uint64_t size = wanted; size >= least; size /= 2) {
        void* at = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE, PAGE_READWRITE);
        if (at != nullptr) {
            space.base = static_cast<std::uint8_t*>(at);
            space.reserved = size;
            space.usable = 0;
            return true;
        }
    }
    return false;
}

bool extendAddressSpace(AddressSpace& space, std::uint64_t bytes) {
    if (bytes <= space.usable) return true;
    if (bytes > space.reserved) return false;
    std::uint64_t target = (bytes + COMMIT_STEP - 1) / COMMIT_STEP * COMMIT_STEP;
    if (target > space.reserved) target = space.reserved;
    if (VirtualAlloc(space.base + space.usable, static_cast<SIZE_T>(target - space.usable), MEM_COMMIT,
                     PAGE_READWRITE) == nullptr)
        return false;
    space.usable = target;
    return true;
}

void releaseAddressSpace(AddressSpace& space) {
    if (space.base != nullptr) VirtualFree(space.base, 0, MEM_RELEASE);
    space = AddressSpace{};
}

#elif defined(__EMSCRIPTEN__)

bool reserveAddressSpace(AddressSpace& space, std::uint64_t wanted, std::uint64_t least) {
    (void)least;
    space.base = nullptr;
    space.reserved = wanted;
    space.usable = 0;
    return true;
}

// Grows by half again each time, so that the copies cost a constant share
// per byte; the new part is cleared, since unused memory must read as zero.
bool extendAddressSpace(AddressSpace& space, std::uint64_t bytes) {
    if (bytes <= space.usable) return true;
    if (bytes > space.reserved) return false;
    std::uint64_t target = space.usable + space.usable / 2;
    if (target < bytes) target = bytes;
    if (target > space.reserved) target = space.reserved;
    // A 32-bit size would wrap and grow the block to less than was asked.
    if (target > std::numeric_limits<std::size_t>::max()) return false;
    void* grown = std::realloc(space.base, static_cast<std::size_t>(target));
    if (grown == nullptr) return false;
    space.base = static_cast<std::uint8_t*>(grown);
    std::memset(space.base + space.usable, 0, static_cast<std::size_t>(target - space.usable));
    space.usable = target;
    return true;
}

void releaseAddressSpace(AddressSpace& space) {
    std::free(space.base);
    space = AddressSpace{};
}

#else

constexpr std::uint64_t HUGE_PAGE = std::uint64_t{2} << 20;

// Halves the size until the system grants it: an address-space limit, or a
// system that accounts every writable mapping against its memory, grants
// less.
bool reserveAddressSpace(AddressSpace& space, std::uint64_t wanted, std::uint64_t least) {
    for (std::uint64_t size = wanted; size >= least; size /= 2) {
        void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at == MAP_FAILED) continue;
        space.base = static_cast<std::uint8_t*>(at);
        space.reserved = size;
        space.usable = size;
#if defined(MADV_HUGEPAGE)
        // The model is read at random places all over its memory: with small
        // pages nearly every visit would also miss the address translation
        // cache. Not the first huge page: a small input then touches a few
        // small pages rather than having a whole huge page cleared for it.
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(at);
        const std::uint64_t skip = (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE + HUGE_PAGE;
        if (size > skip + HUGE_PAGE)
            (void)madvise(space.base + skip, (size - skip) & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
#endif
        return true;
    }
    return false;
}

// The whole reservation is usable from the start; a page the system cannot
// back when it is touched ends the process, as with any lazily backed
// memory.
bool extendAddressSpace(AddressSpace& space, std::uint64_t bytes) { return bytes <= space.reserved; }

void releaseAddressSpace(AddressSpace& space) {
    if (space.base != nullptr) (void)munmap(space.base, space.reserved);
    space = AddressSpace{};
}

#endif

}  // namespace zov::model
