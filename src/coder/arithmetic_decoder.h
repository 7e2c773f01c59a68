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
    std::size_t pos = 0;            // next byte of buffer to queue
    std::size_t end = 0;            // valid bytes in buffer
    // Bits queued ahead of the decoder, the next one in the top bit. The
    // reader queues bytes before they are needed, so what it learns on the
    // way (the end of the body, a failed read) takes effect only once the
    // decoder takes the bit where a one-bit-at-a-time reader would have met
    // it: `stopBit`, after which `status` becomes `stopStatus`.
    std::uint64_t window = 0;
    int windowBits = 0;
    std::int64_t bitsTaken = 0;     // bits handed to the decoder
    std::int64_t stopBit = INT64_MAX;
    Status stopStatus = Status::ok;
    bool endSeen = false;           // the source has nothing more to deliver
    bool readFailed = false;
    int allowanceQueued = 0;        // allowance bytes queued (0..2)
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

// Queues bytes until the window holds more than 56 bits.
void refillWindow(BitReader& reader);

// The next `count` bits (0..16), the first of them highest.
ZOV_HOT_INLINE std::uint32_t takeBits(BitReader& reader, int count) {
    if (reader.windowBits < count) refillWindow(reader);
    const auto bits = static_cast<std::uint32_t>((reader.window >> 1) >> (63 - count));
    reader.window <<= count;
    reader.windowBits -= count;
    reader.bitsTaken += count;
    if (reader.bitsTaken > reader.stopBit) [[unlikely]]
        reader.status = reader.stopStatus;
    return bits;
}

void startDecoder(ArithmeticDecoder& decoder, BitReader& reader);

// Where the code value lies, scaled to a total: the target is
// floor((scaled - 1) / width), and so target >= x exactly when
// scaled > x * width. A comparison costs a multiplication where the target
// costs a division, which lies on the path from one symbol to the next.
struct DecoderPoint {
    std::uint32_t scaled;
    std::uint32_t width;
};

ZOV_HOT_INLINE DecoderPoint decoderPoint(const ArithmeticDecoder& decoder, std::uint16_t total) {
    const std::uint32_t width =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(decoder.high - decoder.low)) + 1;
    const std::uint32_t offset =
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(decoder.value - decoder.low)) + 1;
    return {offset * total, width};
}

ZOV_HOT_INLINE bool targetAtLeast(const DecoderPoint& point, std::uint32_t x) { return point.scaled > x * point.width; }

ZOV_HOT_INLINE std::uint16_t targetOf(const DecoderPoint& point) {
    return static_cast<std::uint16_t>((point.scaled - 1) / point.width);
}

ZOV_HOT_INLINE std::uint16_t decoderTarget(const ArithmeticDecoder& decoder, const SymbolRange& range) {
    // Out of a total of 1 the target is 0 (the escape from a context with
    // nothing to count, on data that does not compress the usual case), and
    // the division can wait for a context that has something.
    if (range.total == 1) return 0;
    return targetOf(decoderPoint(decoder, range.total));
}

// Retraces the encoder's steps: the value follows the bounds, takes in one
// new bit per settled bit, and like them moves its distance from the middle
// for each deferred one (see interval.h).
ZOV_HOT_INLINE void consumeRange(ArithmeticDecoder& decoder, BitReader& reader, const SymbolRange& range) {
    // The whole of a total of 1 leaves the interval as it is (see encodeRange).
    if (range.total == 1) return;
    narrowInterval(decoder.low, decoder.high, range);
    std::uint32_t low = decoder.low;
    std::uint32_t high = decoder.high;
    if (settlesNothing(low, high)) return;
    const int agreeing = agreeingBits(low, high);
    shiftOutAgreeing(low, high, agreeing);
    const int deferred = settleDeferred(low, high);
    const int count = agreeing + deferred;
    const std::uint32_t flip = deferred != 0 ? 0x8000u : 0u;
    decoder.value = static_cast<std::uint16_t>(((std::uint32_t{decoder.value} << count) | takeBits(reader, count)) ^ flip);
    decoder.low = static_cast<std::uint16_t>(low);
    decoder.high = static_cast<std::uint16_t>(high);
}

// The number of bytes of the file up to and including the byte being read.
// While the allowance is served this is the file length - 1, then the file
// length, as with the format's block reads.
std::int64_t compressedBytesRead(const BitReader& reader);

// After the end symbol: the length of the file as the encoder wrote it. The
// decoder takes 16 bits before the encoder's first and one for each bit the
// encoder settled or deferred; the encoder's final bits add the deferred
// ones and two more, and its last byte is written whole (a 0x00 of its own
// when the bits fill whole bytes). So its B bits are the bits taken less 14,
// in floor(B / 8) + 1 bytes.
inline std::int64_t codedLengthOf(const BitReader& reader) {
    return reader.bytesBefore + (reader.bitsTaken - 14) / 8 + 1;
}

}  // namespace zov

#endif
