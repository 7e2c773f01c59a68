// The compressor's coders as its steps (model.h) see them: the arithmetic
// encoder, and the ring to the coder thread.
#ifndef ZOV_COMPRESS_ENCODER_PORTS_H
#define ZOV_COMPRESS_ENCODER_PORTS_H

#include <cstdint>

#include "coder/arithmetic_encoder.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "compress/coder_thread.h"

namespace zov {

// The encoder and its writer, each on cache lines of its own (with the coder
// on its own thread they are that thread's, away from what the model thread
// writes), named by one pointer in the port.
struct EncoderOutput {
    alignas(64) ArithmeticEncoder encoder;
    alignas(64) BitWriter writer;
};

// Plain values, which a step copies into its locals for a run and gives back.
struct EncoderPort {
    EncoderOutput* output;
    ZOV_HOT_INLINE void encode(const SymbolRange& range) { encodeRange(output->encoder, output->writer, range); }
};

#if ZOV_CODER_THREAD

constexpr std::uint64_t RING_MASK = RING_ENTRIES - 1;

// The ranges into the ring. What they cost is taken from there at the
// check: in one loop over them it costs far less than range by range
// between the model's steps.
struct RingPort {
    std::uint64_t* entries;
    std::uint64_t head;
    ZOV_HOT_INLINE void encode(const SymbolRange& range) {
        entries[head & RING_MASK] = packRange(range);
        ++head;
    }
};

#endif

}  // namespace zov

#endif
