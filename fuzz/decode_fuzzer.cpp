// Decodes an arbitrary byte string as a whole compressed file, header
// included. Whatever the bytes, decoding must end with ok or badInput, its
// output must stay proportional to the input, and neither the way the reads
// split the data nor the in-memory path may change what comes out.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "zov/zov.h"

using namespace zovfuzz;

namespace {

// The most probable symbol of a context has a probability of at most 255/256
// and every decoded symbol narrows the 16-bit interval, so one body bit
// yields fewer than 200 symbols. The bound leaves room for the 16 bits read
// at the start and the two bytes served past the end.
constexpr std::size_t MAX_BYTES_PER_BODY_BYTE = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zov::FileHeader header;
    const zov::HeaderResult parsed = zov::decodeHeader(data, size, header);
    if (parsed != zov::HeaderResult::ok) {
        std::vector<std::uint8_t> ignored;
        check(zov::decompressBuffer(data, size, ignored) == zov::Status::badInput,
              "a file without a whole header is not refused");
        return 0;
    }
    const std::uint8_t* body = data + zov::HEADER_SIZE;
    const std::size_t bodySize = size - zov::HEADER_SIZE;
    const std::size_t limit = MAX_BYTES_PER_BODY_BYTE * (bodySize + 4);

    zov::MemorySource whole(body, bodySize);
    BoundedSink first(limit);
    const zov::CodingResult a = zov::decompressBody(whole, zov::countLimitOf(header), first);
    check(a.status == zov::Status::ok || a.status == zov::Status::badInput,
          "decoding ended with a status other than ok or badInput");
    check(a.plainBytes == static_cast<std::int64_t>(first.bytes.size()),
          "the restored-bytes figure differs from the bytes written");
    check(a.compressedBytes >= static_cast<std::int64_t>(zov::HEADER_SIZE) && a.compressedBytes <= static_cast<std::int64_t>(size),
          "the compressed-position figure lies outside the file");

    DribbleSource dribble(body, bodySize);
    BoundedSink second(limit);
    const zov::CodingResult b = zov::decompressBody(dribble, zov::countLimitOf(header), second);
    check(b.status == a.status, "short reads changed the status");
    check(b.compressedBytes == a.compressedBytes && b.plainBytes == a.plainBytes, "short reads changed the figures");
    check(second.bytes == first.bytes, "short reads changed the restored bytes");

    std::vector<std::uint8_t> restored;
    zov::FileHeader fromBuffer;
    const zov::Status c = zov::decompressBuffer(data, size, restored, &fromBuffer);
    check(c == a.status, "decompressBuffer disagrees with decompressBody on the status");
    check(restored == first.bytes, "decompressBuffer disagrees with decompressBody on the bytes");
    check(fromBuffer.date == header.date && fromBuffer.time == header.time &&
              fromBuffer.attributes == header.attributes,
          "decompressBuffer returned another header");
    return 0;
}
