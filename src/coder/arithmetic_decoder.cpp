#include "coder/arithmetic_decoder.h"

#include <algorithm>
#include <cstdint>

namespace zov {

void initBitReader(BitReader& reader, ByteSource& source, std::int64_t bytesBefore) {
    reader.source = &source;
    reader.bytesBefore = bytesBefore;
    reader.bodyRead = 0;
    reader.pos = 0;
    reader.end = 0;
    reader.window = 0;
    reader.windowBits = 0;
    reader.bitsTaken = 0;
    reader.stopBit = INT64_MAX;
    reader.stopStatus = Status::ok;
    reader.endSeen = false;
    reader.readFailed = false;
    reader.allowanceQueued = 0;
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

namespace {

// The byte after those queued: the body, then the two allowance bytes, then
// zeros. A read that fails ends the body at once, without allowance.
std::uint8_t nextByte(BitReader& reader) {
    for (;;) {
        if (reader.pos < reader.end) return reader.buffer[reader.pos++];
        if (reader.endSeen) break;
        const std::ptrdiff_t got = reader.source->read(reader.buffer, READER_BLOCK_SIZE);
        if (got > 0) {
            noteAllowance(reader, reader.bodyRead, static_cast<std::size_t>(got));
            reader.bodyRead += got;
            reader.pos = 0;
            reader.end = static_cast<std::size_t>(got);
            continue;
        }
        reader.endSeen = true;
        reader.readFailed = got < 0;
        // The first bit of the third byte past the end (or of the byte after
        // a failed read) is the first bit the body cannot supply.
        reader.stopBit = 8 * (reader.bodyRead + (reader.readFailed ? 0 : 2));
        reader.stopStatus = reader.readFailed ? Status::readError : Status::badInput;
        if (reader.bitsTaken > reader.stopBit) reader.status = reader.stopStatus;
    }
    if (!reader.readFailed && reader.allowanceQueued < 2) return reader.allowance[reader.allowanceQueued++];
    return 0;
}

}  // namespace

void refillWindow(BitReader& reader) {
    while (reader.windowBits <= 56) {
        reader.window |= std::uint64_t{nextByte(reader)} << (56 - reader.windowBits);
        reader.windowBits += 8;
    }
}

void startDecoder(ArithmeticDecoder& decoder, BitReader& reader) {
    decoder.value = static_cast<std::uint16_t>(takeBits(reader, 16));
    decoder.low = 0;
    decoder.high = 0xFFFF;
}

std::int64_t compressedBytesRead(const BitReader& reader) {
    // The figure of a reader that starts one byte at a time: the bytes of the
    // file up to the one being read. Past the end of the body it counts down
    // from 2 over the allowance bytes it serves.
    const std::int64_t started = (reader.bitsTaken + 7) / 8;
    const std::int64_t bodyLength = reader.endSeen ? reader.bodyRead : INT64_MAX;
    if (started <= bodyLength) return reader.bytesBefore + started;
    const std::int64_t allowanceUsed = reader.readFailed ? 0 : std::min<std::int64_t>(2, started - bodyLength);
    return reader.bytesBefore + bodyLength - 2 + allowanceUsed;
}

}  // namespace zov
