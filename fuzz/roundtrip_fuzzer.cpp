// Compresses an arbitrary byte string and decodes the result: the bytes and
// the header fields must come back unchanged, the flag must follow the number
// of distinct byte values, and the compressor's output must not depend on
// how its reads split the input, nor on the memory kept from earlier inputs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compress/compress_paths.h"
#include "fuzz_support.h"
#include "zov/zov.h"

using namespace zovfuzz;

namespace {

// Kept between inputs, as a caller coding many files would.
zov::CodingMemory memory;

// Inputs up to this long are also compressed by compressBuffer, reading
// whole, and compared. Longer ones would add a third coding pass to every
// input, for read splits that the short ones meet already (the short reads
// come in pieces of 1 to 300 bytes).
constexpr std::size_t COMPARED_MAX = 256;

// One input in THREADED_SHARE is also compressed with the coder on its own
// thread. It is chosen by a hash of all its bytes, not by a mark a mutation
// keeps: the fuzzer favours such inputs for the code they reach, and when
// their mutations stayed chosen too, more than half of the corpus ended in
// the mark and the thread's start set the pace of the whole run.
constexpr std::uint32_t THREADED_SHARE = 64;

// FNV-1a; fuzz/seeds.sh computes the same to write seeds that are chosen.
std::uint32_t inputHash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The header's stored fields come from the data too, so that they vary.
    zov::FileHeader header;
    std::uint8_t fields[10] = {'.', 'T', 'X', 'T', 0x21, 0x18, 0xCA, 0x73, 0x20, 0x80};
    std::memcpy(fields, data, size < sizeof fields ? size : sizeof fields);
    std::memcpy(header.extension, fields, 4);
    header.date = static_cast<std::uint16_t>(fields[4] | fields[5] << 8);
    header.time = static_cast<std::uint16_t>(fields[6] | fields[7] << 8);
    header.attributes = static_cast<std::uint16_t>(fields[8] | fields[9] << 8);

    zov::ByteSurvey survey;
    zov::surveyBytes(survey, data, size);
    const bool small = zov::distinctByteValues(survey) <= zov::SMALL_ALPHABET_MAX_VALUES;
    zov::FileHeader surveyed = header;
    zov::applySurvey(survey, surveyed);
    check(((surveyed.attributes & zov::SMALL_ALPHABET_FLAG) != 0) == small,
          "the flag does not follow the number of distinct byte values");

    // The input in short reads.
    DribbleSource dribble(data, size);
    static zov::VectorSink sink;
    sink.bytes.clear();
    const zov::CodingResult coded = zov::compressFile(surveyed, dribble, sink, nullptr, &memory);
    const std::vector<std::uint8_t>& image = sink.bytes;
    check(coded.status == zov::Status::ok, "compressFile over short reads failed");
    check(coded.plainBytes == static_cast<std::int64_t>(size), "the input figure is not the input length");
    check(coded.compressedBytes == static_cast<std::int64_t>(image.size()),
          "the output figure is not the compressed length");

    zov::FileHeader stored;
    check(zov::decodeHeader(image.data(), image.size(), stored) == zov::HeaderResult::ok,
          "the compressed file has no valid header");
    check(image.size() > zov::HEADER_SIZE, "the compressed file has no body");
    check(std::memcmp(stored.extension, header.extension, 4) == 0, "the stored extension changed");
    check(stored.date == header.date && stored.time == header.time, "the stored date or time changed");
    check(stored.attributes == surveyed.attributes, "the stored attribute word changed");

    static std::vector<std::uint8_t> restored;
    check(zov::decompressBuffer(image.data(), image.size(), restored, nullptr, &memory) == zov::Status::ok,
          "the compressed file does not decode");
    check(restored.size() == size && (size == 0 || std::memcmp(restored.data(), data, size) == 0),
          "the round trip changed the data");

    // The chosen inputs are compressed again with the coder handed to a
    // thread of its own at a check chosen by the hash too (from the start, or
    // after 256, 512 or 768 bytes): the bytes must be the same. Rare, since
    // such a run costs the thread and its ring of ranges.
    const std::uint32_t hash = inputHash(data, size);
    if (hash % THREADED_SHARE == 0 && zov::coderThreadAvailable()) {
        zov::MemorySource again(data, size);
        static zov::VectorSink threaded;
        threaded.bytes.clear();
        const std::int64_t handOverAt = std::int64_t{256} * (hash / THREADED_SHARE & 3);
        check(zov::compressWithCoderThreadAfter(surveyed, again, threaded, nullptr, handOverAt, &memory).status ==
                  zov::Status::ok,
              "compressing with the coder on its own thread failed");
        check(threaded.bytes == image, "the coder on its own thread wrote other bytes");
    }

    if (size > COMPARED_MAX) return 0;
    static std::vector<std::uint8_t> whole;
    check(zov::compressBuffer(data, size, header, whole, &memory) == zov::Status::ok, "compressBuffer failed");
    check(whole == image, "compressBuffer, reading whole, wrote other bytes than compressFile over short reads");
    return 0;
}
