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
    std::uint64_t bits = 0;         // bits not yet in buffer, the newest lowest
    int bitCount = 0;               // how many bits `bits` holds (0..31 between calls)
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
// Hands on every complete byte, those still collecting included.
void writeCompleteBytes(BitWriter& writer);

// Appends the low `count` bits of `value` (count 0..32), most significant
// first. Bits collect in a word and go to the buffer four bytes at a time.
ZOV_HOT_INLINE void putBits(BitWriter& writer, std::uint32_t value, int count) {
    writer.bits = (writer.bits << count) | value;
    writer.bitCount += count;
    if (writer.bitCount >= 32) {
        writer.bitCount -= 32;
        const auto word = static_cast<std::uint32_t>(writer.bits >> writer.bitCount);
        std::uint8_t* at = writer.buffer + writer.bytePos;
        at[0] = static_cast<std::uint8_t>(word >> 24);
        at[1] = static_cast<std::uint8_t>(word >> 16);
        at[2] = static_cast<std::uint8_t>(word >> 8);
        at[3] = static_cast<std::uint8_t>(word);
        writer.bytePos += 4;
        if (writer.bytePos == WRITER_BLOCK_SIZE) writeBlock(writer);
    }
}

// `count` copies of one bit.
void putRun(BitWriter& writer, std::uint32_t bit, std::int64_t count);

ZOV_HOT_INLINE void encodeRange(ArithmeticEncoder& encoder, BitWriter& writer, const SymbolRange& range) {
    // A slice that is the whole of a total of 1 (the escape from a context
    // with nothing to count) leaves the interval as it is and settles no bit.
    if (range.total == 1) return;
    narrowInterval(encoder.low, encoder.high, range);
    std::uint32_t low = encoder.low;
    std::uint32_t high = encoder.high;
    if (settlesNothing(low, high)) return;
    const int agreeing = agreeingBits(low, high);
    if (agreeing != 0) {
        // The agreeing bits, the top ones of high; the first of them is
        // followed by the bits deferred so far, its complement.
        const std::uint32_t bits = high >> (16 - agreeing);
        if (encoder.pendingBits != 0) [[unlikely]] {
            const std::uint32_t first = bits >> (agreeing - 1);
            putBits(writer, first, 1);
            putRun(writer, first ^ 1, encoder.pendingBits);
            encoder.pendingBits = 0;
            putBits(writer, bits & ((1u << (agreeing - 1)) - 1), agreeing - 1);
        } else {
            putBits(writer, bits, agreeing);
        }
        shiftOutAgreeing(low, high, agreeing);
    }
    encoder.pendingBits += settleDeferred(low, high);
    encoder.low = static_cast<std::uint16_t>(low);
    encoder.high = static_cast<std::uint16_t>(high);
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
    return writer.bytesHanded + static_cast<std::int64_t>(writer.bytePos) + writer.bitCount / 8 +
           encoder.pendingBits / 8;
}

}  // namespace zov

#endif
