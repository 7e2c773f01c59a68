#include "coder/arithmetic_decoder.h"

namespace zov {

void initBitReader(BitReader& reader, ByteSource& source, std::int64_t bytesBefore) {
    reader.source = &source;
    reader.bytesBefore = bytesBefore;
    reader.bodyRead = 0;
    reader.pos = 0;
    reader.end = 0;
    reader.current = 0;
    reader.bitsLeft = 0;
    reader.allowanceUsed = 0;
    reader.endSeen = false;
    reader.status = Status::ok;
    reader.allowance[0] = 0;
    reader.allowance[1] = 0;
}

namespace {

// Remembers the body bytes that a reader with 256-byte blocks would still hold
// at the start of its buffer: the bytes at the last offsets = 0 and = 1 modulo
// the block size among those read so far.
void noteAllowance(BitReader& reader, std::int64_t chunkStart, std::size_t chunkSize) {
    const std::int64_t chunkEnd = chunkStart + static_cast<std::int64_t>(chunkSize);
    const std::int64_t block = static_cast<std::int64_t>(FORMAT_BLOCK_SIZE);
    for (int k = 0; k < 2; ++k) {
        // largest p < chunkEnd with p % block == k
        std::int64_t p = ((chunkEnd - 1 - k) / block) * block + k;
        if (chunkEnd - 1 - k < 0) continue;
        if (p >= chunkStart) reader.allowance[k] = reader.buffer[p - chunkStart];
    }
}

}  // namespace

void nextByte(BitReader& reader) {
    if (!reader.endSeen) {
        std::ptrdiff_t got = 0;
        if (reader.status == Status::ok) got = reader.source->read(reader.buffer, READER_BLOCK_SIZE);
        if (got > 0) {
            noteAllowance(reader, reader.bodyRead, static_cast<std::size_t>(got));
            reader.bodyRead += got;
            reader.end = static_cast<std::size_t>(got);
            reader.current = reader.buffer[0];
            reader.pos = 1;
            reader.bitsLeft = 8;
            return;
        }
        if (got < 0) reader.status = Status::readError;
        reader.endSeen = true;
        reader.pos = 0;
        reader.end = 0;
    }
    if (reader.allowanceUsed < 2 && reader.status == Status::ok) {
        reader.current = reader.allowance[reader.allowanceUsed++];
        reader.bitsLeft = 8;
        return;
    }
    // The third byte past the end: the body is bad. From here on the reader
    // delivers zero bits; the caller checks `status` after each step.
    if (reader.status == Status::ok) reader.status = Status::badInput;
    reader.current = 0;
    reader.bitsLeft = 8;
}

void startDecoder(ArithmeticDecoder& decoder, BitReader& reader) {
    std::uint16_t value = 0;
    for (int i = 0; i < 16; ++i) value = static_cast<std::uint16_t>((value << 1) | getBit(reader));
    decoder.value = value;
    decoder.low = 0;
    decoder.high = 0xFFFF;
}

std::int64_t compressedBytesRead(const BitReader& reader) {
    if (reader.endSeen) {
        // stream position = file length; bytes left counts down from 2
        return reader.bytesBefore + reader.bodyRead + 1 - (2 - (reader.allowanceUsed - 1));
    }
    // bytes before the current one, plus the current one
    return reader.bytesBefore + reader.bodyRead - static_cast<std::int64_t>(reader.end - reader.pos);
}

}  // namespace zov
