/*
 * Holds the slower paths of the encoder: setup, block output, long runs and the ending. Bits enter
 * the word `bits` through putBits, move to the buffer as bytes, and reach the sink in writeBlock.
 * To end a stream, finishEncoder must come before flushBitWriter, which pads and sends the last
 * byte.
 */
#include "coder/arithmetic_encoder.h"

namespace zov {

void initBitWriter(BitWriter& writer, ByteSink& sink, std::int64_t bytesBefore) {
    writer.sink = &sink;
    writer.bytesHanded = bytesBefore;
    writer.bytePos = 0;
    writer.bits = 0;
    writer.bitCount = 0;
    writer.failed = false;
}

void initEncoder(ArithmeticEncoder& encoder) {
    encoder.low = 0;
    encoder.high = 0xFFFF;
    encoder.pendingBits = 0;
}

void writeBlock(BitWriter& writer) {
    if (writer.bytePos == 0) return;
    // After one refusal the sink is not called again, but the counts go on and the buffer is still
    // emptied, so later putBits calls keep their room.
    if (!writer.failed && !writer.sink->write(writer.buffer, writer.bytePos)) writer.failed = true;
    writer.bytesHanded += static_cast<std::int64_t>(writer.bytePos);
    writer.bytePos = 0;
}

namespace {

// Moves the complete bytes collected in `bits` to the buffer (at most three,
// and the buffer always has room for four).
void drainBits(BitWriter& writer) {
    while (writer.bitCount >= 8) {
        writer.bitCount -= 8;
        writer.buffer[writer.bytePos++] = static_cast<std::uint8_t>(writer.bits >> writer.bitCount);
    }
}

}  // namespace

void writeCompleteBytes(BitWriter& writer) {
    drainBits(writer);
    writeBlock(writer);
}

void putRun(BitWriter& writer, std::uint32_t bit, std::int64_t count) {
    const std::uint32_t word = bit ? 0xFFFFFFFFu : 0u;
    for (; count >= 32; count -= 32) putBits(writer, word, 32);
    // A run of 70 goes out as 32, 32 and 6; the test avoids a shift by 32 when nothing is left.
    if (count > 0) putBits(writer, word >> (32 - count), static_cast<int>(count));
}

void finishEncoder(ArithmeticEncoder& encoder, BitWriter& writer) {
    const std::uint32_t bit = (encoder.low >> 14) & 1;
    putBits(writer, bit, 1);
    ++encoder.pendingBits;
    putRun(writer, bit ^ 1, encoder.pendingBits);
    encoder.pendingBits = -1;
}

bool flushBitWriter(BitWriter& writer) {
    drainBits(writer);
    // The current byte goes out even when it holds no bit yet.
    const auto current = static_cast<std::uint32_t>(writer.bits) & ((1u << writer.bitCount) - 1);
    // At most 7 bits remain here; they move to the top, so 101 becomes 0xA0.
    writer.buffer[writer.bytePos] = static_cast<std::uint8_t>(current << (8 - writer.bitCount));
    writer.bits = 0;
    writer.bitCount = 0;
    ++writer.bytePos;
    writeBlock(writer);
    return !writer.failed;
}

}  // namespace zov
