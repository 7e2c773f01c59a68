// Sources and sinks shared by the fuzz targets.
#ifndef ZOV_FUZZ_SUPPORT_H
#define ZOV_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zov/zov.h"

namespace zovfuzz {

// Delivers the data in short reads of varying size (1 to 300 bytes, cycling),
// so that a reader that mistakes a short count for the end, or that depends
// on where the reads split the data, shows itself.
struct DribbleSource final : zov::ByteSource {
    DribbleSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        static constexpr std::size_t steps[] = {1, 7, 300, 2, 255, 256, 3, 64};
        std::size_t n = steps[turn_++ % (sizeof steps / sizeof steps[0])];
        if (n > capacity) n = capacity;
        if (n > size_ - pos_) n = size_ - pos_;
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::size_t turn_ = 0;
};

// Keeps what it is given, but refuses to grow past `limit` bytes: a decoder
// that turns a short input into unbounded output is stopped and reported.
struct BoundedSink final : zov::ByteSink {
    explicit BoundedSink(std::size_t limitBytes) : limit(limitBytes) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (size > limit - bytes.size()) {
            (void)std::fprintf(stderr, "output grew past %zu bytes\n", limit);
            std::abort();
        }
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::size_t limit;
    std::vector<std::uint8_t> bytes;
};

[[noreturn]] inline void fail(const char* what) {
    (void)std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace zovfuzz

#endif
