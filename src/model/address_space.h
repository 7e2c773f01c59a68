// The model's memory: one range of address space, reserved once and filled
// from its start. What it holds never moves (except on hosts without lazily
// backed memory, below), so blocks are named by their offset and never copied
// to make room. Memory that has not been handed out yet reads as zero.
//
// - POSIX: one anonymous mapping without reserved swap; the system backs a
//   page when it is first touched. Huge pages are asked for (a hint).
// - Windows: the range is reserved, and committed in steps as it fills.
// - Emscripten (WebAssembly has no lazily backed memory): a heap block that
//   grows by reallocation as it fills; the contents are copied on growth,
//   which the model allows by naming everything by offset.
// A shortage (the reservation is full, or the system refuses to back or
// commit pages) makes `extend` fail; the model then reports out of memory.
#ifndef ZOV_MODEL_ADDRESS_SPACE_H
#define ZOV_MODEL_ADDRESS_SPACE_H

#include <cstddef>
#include <cstdint>

namespace zov::model {

struct AddressSpace {
    std::uint8_t* base = nullptr;
    std::uint64_t reserved = 0;  // bytes of address space
    std::uint64_t usable = 0;    // bytes from base that may be touched (committed)
};

// Reserves up to `wanted` bytes, less when the system refuses that much (but
// at least `least`). Returns false when not even `least` can be had.
bool reserveAddressSpace(AddressSpace& space, std::uint64_t wanted, std::uint64_t least);

// Makes the first `bytes` usable. Where the range moves (Emscripten), `base`
// changes. Returns false on a shortage.
bool extendAddressSpace(AddressSpace& space, std::uint64_t bytes);

void releaseAddressSpace(AddressSpace& space);

}  // namespace zov::model

#endif
