// The arithmetic encoder and the bit writer behind it.
//
// The writer packs bits most significant first and hands complete blocks to a
// ByteSink. The block size is ours to choose: compressedBytesWritten counts
// the bytes handed to the sink plus the complete bytes still buffered, which
// is the number of complete bytes produced so far however they are cut into
// blocks, so the figure (and the flush decision built on it) does not depend
// on the block size.
#ifndef ZOV_CODER_ARITHMETIC_ENCODER_H
#define ZOV_CODER_ARITHMETIC_ENCODER_H

#include <cstddef>
#include <cstdint>

#include "coder/interval.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "zov/zov.h"

namespace zov {

constexpr std::size_t WRITER_BLOCK_SIZE = 1 << 16;

struct BitWriter {
    ByteSink* sink = nullptr;
    std::int64_t bytesHanded = 0;   // bytes given to the sink, header included
    std::size_t bytePos = 0;        // complete bytes in buffer
    std::uint32_t current = 0;      // bits of the byte being filled
    int bitCount = 0;               // how many bits `current` holds (0..7)
    bool failed = false;            // the sink refused a block
    std::uint8_t buffer[WRITER_BLOCK_SIZE];
};

struct ArithmeticEncoder {
    std::uint16_t low = 0;
    std::uint16_t high = 0xFFFF;
    // Wider than the 16 bits the format was designed with: a run of more than
    // 32767 deferred bits then still comes out as the same bits would have.
    std::int64_t pendingBits = 0;
};

// `bytesBefore` is what the sink already holds (the 12 header bytes).
void initBitWriter(BitWriter& writer, ByteSink& sink, std::int64_t bytesBefore);
void initEncoder(ArithmeticEncoder& encoder);

void writeBlock(BitWriter& writer);

ZOV_HOT_INLINE void putBit(BitWriter& writer, std::uint32_t bit) {
    writer.current = (writer.current << 1) | bit;
    if (++writer.bitCount == 8) {
        writer.buffer[writer.bytePos] = static_cast<std::uint8_t>(writer.current);
        writer.current = 0;
        writer.bitCount = 0;
        if (++writer.bytePos == WRITER_BLOCK_SIZE) writeBlock(writer);
    }
}

// A settled bit followed by the deferred ones, which are its complement.
ZOV_HOT_INLINE void putBitPlusPending(BitWriter& writer, std::uint32_t bit, std::int64_t& pendingBits) {
    putBit(writer, bit);
    for (; pendingBits > 0; --pendingBits) putBit(writer, bit ^ 1);
}

ZOV_HOT_INLINE void encodeRange(ArithmeticEncoder& encoder, BitWriter& writer, const SymbolRange& range) {
    // A slice that is the whole of a total of 1 (the escape from a context
    // with nothing to count) leaves the interval as it is and settles no bit.
    if (range.total == 1) return;
    std::uint16_t low = encoder.low;
    std::uint16_t high = encoder.high;
    narrowInterval(low, high, range);
    for (;;) {
        if (((low ^ high) & 0x8000) == 0) {
            putBitPlusPending(writer, high >> 15, encoder.pendingBits);
        } else if (straddlesMiddle(low, high)) {
            ++encoder.pendingBits;
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<std::uint16_t>(low << 1);
        high = static_cast<std::uint16_t>((high << 1) | 1);
    }
    encoder.low = low;
    encoder.high = high;
}

// The final bits: bit 14 of low, then its complement once more than the
// deferred count. Leaves pendingBits at -1.
void finishEncoder(ArithmeticEncoder& encoder, BitWriter& writer);

// Hands the complete bytes and the current byte (0x00 when empty) to the
// sink. Returns false when any write of the run failed.
bool flushBitWriter(BitWriter& writer);

// Bytes handed to the sink (header included) + complete bytes buffered +
// deferred bits counted in whole bytes (truncated toward zero).
inline std::int64_t compressedBytesWritten(const ArithmeticEncoder& encoder, const BitWriter& writer) {
    return writer.bytesHanded + static_cast<std::int64_t>(writer.bytePos) + encoder.pendingBits / 8;
}

}  // namespace zov

#endif
