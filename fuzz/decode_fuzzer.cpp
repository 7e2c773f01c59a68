// Decodes an arbitrary byte string as a whole compressed file, header
// included. Whatever the bytes, decoding must end with ok or badInput, its
// output must stay proportional to the input, and neither the entry point,
// the way the reads split the data nor the memory kept from earlier inputs
// may change what comes out.
//
// A damaged body decodes to some twenty bytes per body byte, and some to two
// thousand: decoding every input to its end would spend the run on a few long
// outputs. The pulling decoder, reading in short pieces, stops after
// OUTPUT_BUDGET bytes; inputs that end within it are decoded again by the
// other entry points, reading whole, and compared in full.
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
constexpr std::size_t OUTPUT_BUDGET = 4096;
constexpr std::size_t WRAPPER_COMPARED_MAX = 1024;

// Kept between inputs, as a caller decoding many files would: every input
// starts on the memory the one before left.
zov::CodingMemory memory;
zov::Decompressor puller;

// What the pulling decoder made of a body, up to a budget. The bytes are
// kept between inputs, so that their storage is not asked for anew (the
// sanitizer fills every new block).
struct Pulled {
    std::vector<std::uint8_t> bytes;
    bool ended = false;  // finished or failed within the budget
};

void pull(Pulled& out, zov::Decompressor& decoder, zov::ByteSource& in, std::uint16_t countLimit, std::size_t budget,
          const std::size_t* pieces, std::size_t pieceCount) {
    out.bytes.clear();
    out.ended = true;
    if (decoder.start(in, countLimit) != zov::Status::ok) {
        check(decoder.read(nullptr, 0) == -1, "a failed start is followed by a read that gives data");
        return;
    }
    out.bytes.resize(budget);
    std::size_t got = 0;
    for (std::size_t turn = 0;; ++turn) {
        std::size_t want = pieces[turn % pieceCount];
        if (want > budget - got) want = budget - got;
        if (want == 0) {
            out.ended = false;
            break;
        }
        const std::ptrdiff_t n = decoder.read(out.bytes.data() + got, want);
        check(n <= static_cast<std::ptrdiff_t>(want), "the decoder gave more than was asked for");
        if (n <= 0) {
            check(n == 0 ? decoder.finished() : decoder.status() != zov::Status::ok,
                  "the decoder stopped without the end symbol or a failure");
            std::uint8_t more;
            check(decoder.read(&more, 1) == n, "a read after the end or a failure gives something else");
            break;
        }
        check(static_cast<std::size_t>(n) == want || decoder.finished() || decoder.status() != zov::Status::ok,
              "a short piece before the end");
        got += static_cast<std::size_t>(n);
    }
    out.bytes.resize(got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zov::FileHeader header;
    const zov::HeaderResult parsed = zov::decodeHeader(data, size, header);
    if (parsed != zov::HeaderResult::ok) {
        std::vector<std::uint8_t> ignored;
        check(zov::decompressBuffer(data, size, ignored, nullptr, &memory) == zov::Status::badInput,
              "a file without a whole header is not refused");
        return 0;
    }
    const std::uint8_t* body = data + zov::HEADER_SIZE;
    const std::size_t bodySize = size - zov::HEADER_SIZE;
    const std::size_t limit = MAX_BYTES_PER_BODY_BYTE * (bodySize + 4);
    const std::uint16_t countLimit = zov::countLimitOf(header);

    // Short reads under pieces of every size.
    static constexpr std::size_t smallPieces[] = {1, 3, 255, 17, 4096, 2, 64};
    DribbleSource dribble(body, bodySize);
    static Pulled a;
    pull(a, puller, dribble, countLimit, limit + 1 < OUTPUT_BUDGET ? limit + 1 : OUTPUT_BUDGET, smallPieces,
         sizeof smallPieces / sizeof smallPieces[0]);
    check(a.bytes.size() <= limit, "the output grew out of proportion to the input");
    if (a.ended) {
        check(puller.status() == zov::Status::ok || puller.status() == zov::Status::badInput,
              "decoding ended with a status other than ok or badInput");
        check(puller.restoredBytes() == static_cast<std::int64_t>(a.bytes.size()),
              "the restored-bytes figure differs from the bytes delivered");
    }
    const std::int64_t position = puller.compressedBytes();
    check(position >= static_cast<std::int64_t>(zov::HEADER_SIZE) && position <= static_cast<std::int64_t>(size),
          "the compressed-position figure lies outside the file");

    // Cut off at the budget: the other entry points would have to decode as
    // far again only to be compared on the same stretch.
    if (!a.ended) return 0;

    zov::MemorySource whole(body, bodySize);
    static BoundedSink first(0);
    first.limit = limit;
    first.bytes.clear();
    const zov::CodingResult b = zov::decompressBody(whole, countLimit, first, nullptr, &memory);
    check(b.status == puller.status(), "decompressBody and the pulling decoder end differently");
    check(first.bytes == a.bytes, "decompressBody and the pulling decoder restore different bytes");
    check(b.plainBytes == static_cast<std::int64_t>(first.bytes.size()),
          "the restored-bytes figure differs from the bytes written");
    check(b.compressedBytes == position, "decompressBody and the pulling decoder reach different positions");

    // decompressBuffer only wraps decompressBody: what it could get wrong
    // (the header, the status) shows on short outputs as well.
    if (first.bytes.size() > WRAPPER_COMPARED_MAX) return 0;
    static std::vector<std::uint8_t> restored;
    zov::FileHeader fromBuffer;
    const zov::Status c = zov::decompressBuffer(data, size, restored, &fromBuffer, &memory);
    check(c == b.status, "decompressBuffer disagrees with decompressBody on the status");
    check(restored == first.bytes, "decompressBuffer disagrees with decompressBody on the bytes");
    check(fromBuffer.date == header.date && fromBuffer.time == header.time &&
              fromBuffer.attributes == header.attributes,
          "decompressBuffer returned another header");
    return 0;
}
