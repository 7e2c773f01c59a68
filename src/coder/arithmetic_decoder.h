// The arithmetic decoder and the bit reader in front of it.
//
// The body has no length: the decoder always asks for bits past its last
// byte, and the reader serves two allowance bytes there before it declares
// the body bad. What the allowance holds is fixed by the format's 256-byte
// reads (the first two bytes of the last block read); the reader may take
// larger blocks from its source and still serves the same two bytes, and its
// position figure is the same as with 256-byte blocks, because it counts
// bytes of the file, not blocks.
#ifndef ZOV_CODER_ARITHMETIC_DECODER_H
#define ZOV_CODER_ARITHMETIC_DECODER_H

#include <cstddef>
#include <cstdint>

#include "coder/interval.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "zov/zov.h"

namespace zov {

constexpr std::size_t READER_BLOCK_SIZE = 1 << 16;
constexpr std::size_t FORMAT_BLOCK_SIZE = 256;  // the block size that fixes the allowance bytes

struct BitReader {
    ByteSource* source = nullptr;
    std::int64_t bytesBefore = 0;   // bytes of the file before the body (the header)
    std::int64_t bodyRead = 0;      // body bytes delivered by the source so far
    std::size_t pos = 0;            // next byte of buffer to start
    std::size_t end = 0;            // valid bytes in buffer
    std::uint32_t current = 0;      // byte being read
    int bitsLeft = 0;               // bits of `current` not yet delivered
    int allowanceUsed = 0;          // allowance bytes started (0..2)
    bool endSeen = false;
    Status status = Status::ok;     // badInput or readError once the bits ran out
    std::uint8_t allowance[2] = {0, 0};
    std::uint8_t buffer[READER_BLOCK_SIZE];
};

struct ArithmeticDecoder {
    std::uint16_t low = 0;
    std::uint16_t high = 0xFFFF;
    std::uint16_t value = 0;
};

void initBitReader(BitReader& reader, ByteSource& source, std::int64_t bytesBefore);

// Starts the next byte; the uncommon path (refill, allowance, end).
void nextByte(BitReader& reader);

ZOV_HOT_INLINE std::uint32_t getBit(BitReader& reader) {
    if (reader.bitsLeft == 0) {
        if (reader.pos < reader.end) {
            reader.current = reader.buffer[reader.pos++];
            reader.bitsLeft = 8;
        } else {
            nextByte(reader);
        }
    }
    --reader.bitsLeft;
    return (reader.current >> reader.bitsLeft) & 1;
}

void startDecoder(ArithmeticDecoder& decoder, BitReader& reader);

ZOV_HOT_INLINE std::uint16_t decoderTarget(const ArithmeticDecoder& decoder, const SymbolRange& range) {
    const std::uint32_t width =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(decoder.high - decoder.low)) + 1;
    const std::uint32_t offset =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(decoder.value - decoder.low)) + 1;
    return static_cast<std::uint16_t>((offset * range.total - 1) / width);
}

ZOV_HOT_INLINE void consumeRange(ArithmeticDecoder& decoder, BitReader& reader, const SymbolRange& range) {
    // The whole of a total of 1 leaves the interval as it is (see encodeRange).
    if (range.total == 1) return;
    std::uint16_t low = decoder.low;
    std::uint16_t high = decoder.high;
    std::uint16_t value = decoder.value;
    narrowInterval(low, high, range);
    for (;;) {
        if (((low ^ high) & 0x8000) == 0) {
            // the encoder emitted a bit here
        } else if (straddlesMiddle(low, high)) {
            value ^= 0x4000;  // the encoder deferred a bit here
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<std::uint16_t>(low << 1);
        high = static_cast<std::uint16_t>((high << 1) | 1);
        value = static_cast<std::uint16_t>((value << 1) | getBit(reader));
    }
    decoder.low = low;
    decoder.high = high;
    decoder.value = value;
}

// The number of bytes of the file up to and including the byte being read.
// While the allowance is served this is the file length - 1, then the file
// length, as with the format's block reads.
std::int64_t compressedBytesRead(const BitReader& reader);

}  // namespace zov

#endif
