#include "coder/arithmetic_encoder.h"

namespace zov {

void initBitWriter(BitWriter& writer, ByteSink& sink, std::int64_t bytesBefore) {
    writer.sink = &sink;
    writer.bytesHanded = bytesBefore;
    writer.bytePos = 0;
    writer.current = 0;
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
    if (!writer.failed && !writer.sink->write(writer.buffer, writer.bytePos)) writer.failed = true;
    writer.bytesHanded += static_cast<std::int64_t>(writer.bytePos);
    writer.bytePos = 0;
}

void finishEncoder(ArithmeticEncoder& encoder, BitWriter& writer) {
    const std::uint32_t bit = (encoder.low >> 14) & 1;
    putBit(writer, bit);
    ++encoder.pendingBits;
    while (encoder.pendingBits-- > 0) putBit(writer, bit ^ 1);
}

bool flushBitWriter(BitWriter& writer) {
    // The current byte goes out even when it holds no bit yet.
    writer.buffer[writer.bytePos] = static_cast<std::uint8_t>(writer.current << (8 - writer.bitCount));
    writer.current = 0;
    writer.bitCount = 0;
    ++writer.bytePos;
    writeBlock(writer);
    return !writer.failed;
}

}  // namespace zov
