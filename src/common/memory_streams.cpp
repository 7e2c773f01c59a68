// The memory-backed ByteSource and ByteSink.
#include <cstring>

#include "zov/zov.h"

namespace zov {

std::ptrdiff_t MemorySource::read(std::uint8_t* buffer, std::size_t capacity) {
    std::size_t n = size_ - pos_;
    if (n > capacity) n = capacity;
    // With nothing left, n is 0 and memcpy is skipped, so an empty source may have a null data_.
    if (n != 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
}

bool VectorSink::write(const std::uint8_t* data, std::size_t size) {
    // Failed growth throws instead of returning false.
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

}  // namespace zov
