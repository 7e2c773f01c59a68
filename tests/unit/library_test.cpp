// The interface for embedders: the decompressor pulled in pieces, the
// header read from a stream and its fields, the MS-DOS date and time words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"
#include "zov/zov.h"

namespace zov {
namespace {

using namespace test_files;

// Hands out at most `piece` bytes per read, and fails (-1) once `failAt`
// bytes have been delivered.
struct PieceSource final : ByteSource {
    // By default failAfter is SIZE_MAX, a position that pos never reaches, so the source then ends
    // only where its data ends.
    PieceSource(const Bytes& bytes, std::size_t pieceSize, std::size_t failAfter = SIZE_MAX)
        : data(bytes), piece(pieceSize), failAt(failAfter) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        // Tested before the subtraction below, so failAt - pos cannot wrap. With failAt 0 the very
        // first read fails.
        if (pos >= failAt) return -1;
        // The smallest of the four bounds wins. With 12 bytes of data, pieces of 5 and failAt 6,
        // reads give 5 bytes, then 1, then -1. Once pos reaches data.size() the result is 0, which
        // stands for the end of the input.
        const std::size_t n = std::min({capacity, piece, data.size() - pos, failAt - pos});
        std::copy_n(data.data() + pos, n, buffer);
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    // A reference, not a copy: the vector passed in must outlive the source and must not change
    // while it is read.
    const Bytes& data;
    std::size_t piece;
    std::size_t failAt;
    // Readable by the tests, which use it to see how far a reader went into the stream.
    std::size_t pos = 0;
};

// The outcome of a decoding in one form for both ways of running it, so that decodeAtOnce and
// decodeInPieces can be compared field by field.
struct Decoded {
    Status status = Status::ok;
    Bytes bytes;
    std::int64_t compressed = 0;
};

// The whole body through decompressBody.
Decoded decodeAtOnce(const Bytes& body, std::uint16_t countLimit, std::size_t failAt = SIZE_MAX) {
    // A piece size of SIZE_MAX puts no limit on a read, so only the decoder's own capacity, the
    // data's end and failAt bound it.
    PieceSource source(body, SIZE_MAX, failAt);
    VectorSink sink;
    const CodingResult result = decompressBody(source, countLimit, sink);
    return {result.status, std::move(sink.bytes), result.compressedBytes};
}

// The whole body through a Decompressor, pulled `readSize` bytes at a time.
// Checks on the way what every read promises.
Decoded decodeInPieces(const Bytes& body, std::uint16_t countLimit, std::size_t readSize,
                       std::size_t failAt = SIZE_MAX) {
    // The same kind of source as in decodeAtOnce, so a difference between the two results comes
    // from the decoder's output side and not from how its input arrived.
    PieceSource source(body, SIZE_MAX, failAt);
    Decompressor decoder;
    Decoded out;
    Bytes piece(readSize);
    // Stays -1 if start() fails and the loop is skipped, which is what the checks below expect
    // together with a status other than ok.
    std::ptrdiff_t n = -1;
    if (decoder.start(source, countLimit) == Status::ok) {
        // The loop ends on 0 (end of the body) or a negative value (failure), and n keeps that
        // last answer for the checks after it.
        while ((n = decoder.read(piece.data(), piece.size())) > 0) {
            EXPECT_LE(static_cast<std::size_t>(n), readSize);
            out.bytes.insert(out.bytes.end(), piece.begin(), piece.begin() + n);
        }
    }
    out.status = decoder.status();
    out.compressed = decoder.compressedBytes();
    // The decoder's own count has to agree with the bytes handed out, also when the body failed
    // half way.
    EXPECT_EQ(decoder.restoredBytes(), static_cast<std::int64_t>(out.bytes.size()));
    // A negative answer and a bad status must come together: a failure may not look like a plain
    // end, nor an end like a failure.
    EXPECT_EQ(n < 0, out.status != Status::ok);
    EXPECT_EQ(decoder.finished(), out.status == Status::ok);
    // The answer at the end or at the failure stays.
    EXPECT_EQ(decoder.read(piece.data(), piece.size()), n);
    // The extra read above must not change the status either, so a caller may ask again after the
    // end or after a failure.
    EXPECT_EQ(decoder.status(), out.status);
    return out;
}

// At size 1 the decoder has to stop and resume around every single byte. 7 divides no power of two
// above 1, so its stops drift against block boundaries, and 64 KiB lets a small file come out in
// one call.
const std::size_t READ_SIZES[] = {1, 7, 64 * 1024};

// Pulls a started decoder to its end, 4 KiB at a time, and compares.
void expectToRestore(Decompressor& decoder, const Bytes& input) {
    // One byte more than the input, so that room is left when the whole input is back and the
    // final 0 really means the end of the body. With an exact fit the last read would have
    // capacity 0 and return 0 in any case. A decoder that gives a byte too many fills the spare
    // one and fails the comparison on length.
    Bytes back(input.size() + 1);
    std::size_t got = 0;
    std::ptrdiff_t n;
    while ((n = decoder.read(back.data() + got, std::min<std::size_t>(4096, back.size() - got))) > 0)
        got += static_cast<std::size_t>(n);
    // Tells the end (0) from a failure (-1), since both leave the loop.
    EXPECT_EQ(n, 0);
    back.resize(got);
    EXPECT_TRUE(back == input) << got << " bytes restored of " << input.size();
}

// Cuts at the first dot: "alice29.txt" gives "alice29.ZOV". Without a dot, find returns npos and
// the whole name is kept, so "README" gives "README.ZOV".
std::string goldenImageName(const std::string& input) { return input.substr(0, input.find('.')) + ".ZOV"; }

class StreamingDecompressor : public testing::TestWithParam<std::string> {};

// Decodes each golden body in one call first, then once per read size, and holds every pulled
// result against that one.
TEST_P(StreamingDecompressor, GivesTheBytesOfDecompressBody) {
    const Bytes input = readFile(GOLDEN / "inputs" / GetParam());
    const Bytes image = readFile(GOLDEN / goldenImageName(GetParam()));
    FileHeader header;
    ASSERT_EQ(decodeHeader(image.data(), image.size(), header), HeaderResult::ok);
    // Comes after the header check, because the range is valid only if the image holds at least
    // HEADER_SIZE bytes.
    const Bytes body(image.begin() + HEADER_SIZE, image.end());
    // The count limit is not stored in the body. It follows from the flag in the header's
    // attribute word, so the header has to be decoded first.
    const Decoded whole = decodeAtOnce(body, countLimitOf(header));
    ASSERT_EQ(whole.status, Status::ok);
    // Ties the reference result to the known input. Without this, two decoders that go wrong in
    // the same way would still agree.
    ASSERT_TRUE(whole.bytes == input);
    for (const std::size_t readSize : READ_SIZES) {
        const Decoded pieces = decodeInPieces(body, countLimitOf(header), readSize);
        EXPECT_EQ(pieces.status, Status::ok) << "read size " << readSize;
        EXPECT_TRUE(pieces.bytes == whole.bytes) << "read size " << readSize << ": " << pieces.bytes.size()
                                                 << " bytes restored of " << whole.bytes.size();
        // The count of compressed bytes must depend on the body alone, not on the size of the
        // caller's buffer.
        EXPECT_EQ(pieces.compressed, whole.compressed) << "read size " << readSize;
    }
}

// An embedder's whole road: the header from a stream that trickles, then the
// body from the same stream.
TEST_P(StreamingDecompressor, ReadsHeaderAndBodyFromOneStream) {
    const Bytes input = readFile(GOLDEN / "inputs" / GetParam());
    const Bytes image = readFile(GOLDEN / goldenImageName(GetParam()));
    // At most 5 bytes per read, so the 12 header bytes cannot arrive in one call and readHeader
    // has to go on asking until it has them.
    PieceSource source(image, 5);
    FileHeader header;
    // Starts on a value other than ok, so the check below passes only if readHeader sets it.
    HeaderResult parsed = HeaderResult::shortMagic;
    ASSERT_EQ(readHeader(source, header, parsed), Status::ok);
    ASSERT_EQ(parsed, HeaderResult::ok);
    Decompressor decoder;
    // The decoder goes on from where readHeader left the source. This works only because
    // readHeader takes no byte beyond the header.
    ASSERT_EQ(decoder.start(source, countLimitOf(header)), Status::ok);
    expectToRestore(decoder, input);
}

// The parameters are the files found in inputs/, so a file added there joins both tests by itself
// and needs its image under the name that goldenImageName gives.
INSTANTIATE_TEST_SUITE_P(Golden, StreamingDecompressor, testing::ValuesIn(filesIn(GOLDEN / "inputs")), testName);

// A damaged body: the same bytes restored before the failure and the same
// Status as decompressBody, for every read size.
TEST(StreamingDecompressorDamage, FailsAsDecompressBodyDoes) {
    const Bytes image = readFile(GOLDEN / "alice29.ZOV");
    FileHeader header;
    ASSERT_EQ(decodeHeader(image.data(), image.size(), header), HeaderResult::ok);
    const Bytes body(image.begin() + HEADER_SIZE, image.end());
    const std::size_t half = body.size() / 2;
    struct Case {
        const char* name;
        std::size_t cutAt;        // body bytes kept
        std::size_t flipAt;       // byte whose bits are inverted (SIZE_MAX: none)
        std::size_t failAt;       // the source fails after this many bytes
        // False for the flipped bytes: a changed byte may still decode to a regular end with other
        // contents. Such cases only have to agree with decompressBody.
        bool mustFail;
    } cases[] = {
        {"empty body", 0, SIZE_MAX, SIZE_MAX, true},
        {"one byte", 1, SIZE_MAX, SIZE_MAX, true},
        {"cut in half", half, SIZE_MAX, SIZE_MAX, true},
        {"the last three bytes missing", body.size() - 3, SIZE_MAX, SIZE_MAX, true},
        {"read error at the start", body.size(), SIZE_MAX, 0, true},
        {"read error in the middle", body.size(), SIZE_MAX, half, true},
        {"flipped early", body.size(), 40, SIZE_MAX, false},
        {"flipped in the middle", body.size(), half, SIZE_MAX, false},
        {"flipped near the end", body.size(), body.size() - 8, SIZE_MAX, false},
    };
    for (const Case& c : cases) {
        Bytes damaged(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(c.cutAt));
        // The comparison also skips the cases without a flip, whose flipAt is SIZE_MAX. The
        // operator ~ works on int, so the cast takes the low byte back: 0x4A becomes 0xB5.
        if (c.flipAt < damaged.size()) damaged[c.flipAt] = static_cast<std::uint8_t>(~damaged[c.flipAt]);
        // The outcome of decompressBody is the yardstick. For the flips no fixed Status is written
        // down, only that both ways give the same one.
        const Decoded whole = decodeAtOnce(damaged, countLimitOf(header), c.failAt);
        if (c.mustFail) {
            EXPECT_NE(whole.status, Status::ok) << c.name;
        }
        for (const std::size_t readSize : READ_SIZES) {
            const Decoded pieces = decodeInPieces(damaged, countLimitOf(header), readSize, c.failAt);
            EXPECT_EQ(pieces.status, whole.status) << c.name << ", read size " << readSize;
            EXPECT_TRUE(pieces.bytes == whole.bytes) << c.name << ", read size " << readSize << ": "
                                                     << pieces.bytes.size() << " bytes, " << whole.bytes.size()
                                                     << " from decompressBody";
        }
    }
}

TEST(StreamingDecompressorUse, ReadsBeforeStartAndOfNothing) {
    Decompressor idle;
    std::uint8_t byte = 0;
    // Without a source a read is a failure (-1), not an empty end (0).
    EXPECT_EQ(idle.read(&byte, 1), -1);

    // A capacity of 0 decodes nothing; the next read goes on from there.
    const Bytes image = readFile(GOLDEN / "one.ZOV");
    const Bytes input = readFile(GOLDEN / "inputs" / "one.dat");
    // The counts expected below (1, then 0) hold only for an input of exactly one byte.
    ASSERT_EQ(input.size(), 1u);
    MemorySource source(image.data() + HEADER_SIZE, image.size() - HEADER_SIZE);
    Decompressor decoder;
    // The header is skipped without being parsed, so the limit is named outright instead of coming
    // from countLimitOf.
    ASSERT_EQ(decoder.start(source, SMALL_COUNT_LIMIT), Status::ok);
    // 0 is also the answer at the end of the body. A caller who passes capacity 0 has to ask
    // finished() to tell the two apart, as the next check does.
    EXPECT_EQ(decoder.read(&byte, 0), 0);
    EXPECT_FALSE(decoder.finished());
    EXPECT_EQ(decoder.read(&byte, 1), 1);
    EXPECT_EQ(byte, input[0]);
    // The end is reported by a read of its own, after the one that gave the last byte. Only then
    // does the test expect finished() to be true.
    EXPECT_EQ(decoder.read(&byte, 1), 0);
    EXPECT_TRUE(decoder.finished());

    // start() again begins afresh.
    MemorySource again(image.data() + HEADER_SIZE, image.size() - HEADER_SIZE);
    // The decoder has just finished a body here, so its end state and its count of 1 restored byte
    // must both be reset.
    ASSERT_EQ(decoder.start(again, SMALL_COUNT_LIMIT), Status::ok);
    EXPECT_FALSE(decoder.finished());
    EXPECT_EQ(decoder.restoredBytes(), 0);
    std::uint8_t two[2] = {};
    // Asks for two bytes and gets one: a read may come back short at the end of the body without
    // being a failure.
    EXPECT_EQ(decoder.read(two, 2), 1);
    EXPECT_EQ(two[0], input[0]);
}

// The length that decompressBody reports is the length of the file as it
// was written, whatever follows it: inputs of 0 to 40 bytes end on every bit
// of their last byte, each followed by nothing, by zeros and by other bytes.
TEST(CodedLength, IsTheLengthWrittenWhateverFollows) {
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same inputs on every
    // platform.
    std::uint32_t seed = 12345;
    std::set<std::size_t> lastBits;
    for (std::size_t size = 0; size <= 40; ++size) {
        // Variant 0 draws from three letters and the others from all byte values. The seed runs on
        // between variants, so 1 to 3 are fed from different stretches of the sequence.
        for (int variant = 0; variant < 4; ++variant) {
            Bytes input(size);
            for (std::uint8_t& b : input) {
                seed = seed * 1103515245u + 12345u;
                // Uses the bits from 16 up, because the lowest bits of such a generator repeat
                // after a few steps. The first step from 12345 gives 3554416254; shifted, that is
                // 54236, which leaves 2 modulo 3, so the first letter is 'c'.
                b = variant == 0 ? static_cast<std::uint8_t>('a' + (seed >> 16) % 3) : static_cast<std::uint8_t>(seed >> 16);
            }
            Bytes image;
            ASSERT_EQ(compressBuffer(input.data(), input.size(), FileHeader{}, image), Status::ok);
            FileHeader header;
            ASSERT_EQ(decodeHeader(image.data(), image.size(), header), HeaderResult::ok);
            // Folds length and last byte into one key. Two pairs can share a key (length 20 with
            // 0x35 and length 21 with 0x25 both give 373), so the set may count too few different
            // endings but never too many.
            lastBits.insert(image.size() * 16 + image.back());
            for (const Bytes& tail : {Bytes{}, Bytes{0}, Bytes{0, 0, 0}, Bytes{0xFF}, Bytes{0x91, 0x4A, 0x2E, 0x20, 0x20}}) {
                Bytes file = image;
                file.insert(file.end(), tail.begin(), tail.end());
                // The tail is part of what the source offers, so the decoder is free to read into
                // it. It just must not count it.
                MemorySource body(file.data() + HEADER_SIZE, file.size() - HEADER_SIZE);
                VectorSink sink;
                const CodingResult result = decompressBody(body, countLimitOf(header), sink);
                ASSERT_EQ(result.status, Status::ok);
                EXPECT_TRUE(sink.bytes == input);
                // codedLength includes the header: it is compared with the size of the whole
                // image, although the source began HEADER_SIZE bytes in.
                EXPECT_EQ(result.codedLength, static_cast<std::int64_t>(image.size())) << size << " + " << tail.size();
            }
        }
    }
    EXPECT_GT(lastBits.size(), 40u);  // many different last bytes and lengths: not one case over again
    // A body that does not decode to its end has no length.
    const Bytes cut{MAGIC_0, MAGIC_1, '.', ' ', ' ', ' ', 0, 0, 0, 0, 0, 0};
    // The data is a header and nothing else, so the body has length 0 and the decoder finds no end
    // in it.
    MemorySource none(cut.data() + HEADER_SIZE, 0);
    VectorSink sink;
    EXPECT_EQ(decompressBody(none, LARGE_COUNT_LIMIT, sink).codedLength, 0);
}

// ---------------------------------------------------------------------------
// Memory kept between runs.

// Runs that share a CodingMemory, and a Decompressor that starts one body
// after another, write what fresh runs write: each image is the golden one
// and decodes to its input, whatever ran before it (a large model, a small
// one, the other direction, a damaged body).
TEST(CodingMemoryReuse, RunsWriteWhatFreshRunsWrite) {
    // The first file comes again at the end, so the same data runs once on new memory and once
    // after nine other files and their damaged copies.
    const char* const order[] = {"alice29.txt", "one.dat", "all256.bin", "empty.dat", "zeros.dat",
                                 "fireworks.jpeg", "prog.h", "b257.bin", "threshold.bin", "alice29.txt"};
    // Shared by compressBuffer and decompressBuffer, in turns. The puller beside it is one object
    // restarted for each file.
    CodingMemory memory;
    Decompressor puller;
    for (const char* name : order) {
        SCOPED_TRACE(name);
        const Bytes input = readFile(GOLDEN / "inputs" / name);
        const Bytes golden = readFile(GOLDEN / goldenImageName(name));
        FileHeader header;
        ASSERT_EQ(decodeHeader(golden.data(), golden.size(), header), HeaderResult::ok);

        Bytes image;
        // Takes the header decoded from the golden image, so that date, time and extension match
        // and the comparison can cover the whole file.
        ASSERT_EQ(compressBuffer(input.data(), input.size(), header, image, &memory), Status::ok);
        EXPECT_TRUE(image == golden) << image.size() << " bytes written, " << golden.size() << " golden";

        Bytes restored;
        ASSERT_EQ(decompressBuffer(golden.data(), golden.size(), restored, nullptr, &memory), Status::ok);
        EXPECT_TRUE(restored == input);

        MemorySource body(golden.data() + HEADER_SIZE, golden.size() - HEADER_SIZE);
        // The source must live until expectToRestore returns, since the decoder pulls from it
        // during the reads and not just in start().
        ASSERT_EQ(puller.start(body, countLimitOf(header)), Status::ok);
        expectToRestore(puller, input);

        // A damaged body in between: cut short, it fails, and leaves nothing
        // behind for the next run.
        Bytes cut(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(golden.size() / 2 + HEADER_SIZE / 2));
        // The cut keeps the header and half the body: an image of 112 bytes is cut to 56 + 6 = 62,
        // which is 12 + 50. So the failure comes from the body and not from a short header.
        EXPECT_EQ(decompressBuffer(cut.data(), cut.size(), restored, nullptr, &memory), Status::badInput);
    }
}

// ---------------------------------------------------------------------------
// The header from a stream, and its fields.

TEST(HeaderFromStream, ReportsWhatTheBytesAre) {
    FileHeader made;
    std::memcpy(made.extension, ".TXT", 4);
    made.date = 0x18B1;
    made.time = 0x73CA;
    // The top bit is the flag for a small alphabet, the rest (0x21) the file's attributes. The
    // stream has to carry the word with both parts.
    made.attributes = 0x8021;
    Bytes whole(HEADER_SIZE);
    encodeHeader(made, whole.data());
    Bytes badMagic = whole;
    // Only the second magic byte is changed, so a check of the first one alone would not notice.
    badMagic[1] = 0x4B;
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t failAt;
        Status status;
        HeaderResult result;
    } cases[] = {
        {"whole header", whole, SIZE_MAX, Status::ok, HeaderResult::ok},
        {"nothing", {}, SIZE_MAX, Status::ok, HeaderResult::shortMagic},
        {"one byte", Bytes(whole.begin(), whole.begin() + 1), SIZE_MAX, Status::ok, HeaderResult::shortMagic},
        {"eleven bytes", Bytes(whole.begin(), whole.begin() + 11), SIZE_MAX, Status::ok, HeaderResult::shortInfo},
        {"wrong magic", badMagic, SIZE_MAX, Status::ok, HeaderResult::badMagic},
        {"read error", whole, 6, Status::readError, HeaderResult::shortMagic},
    };
    for (const Case& c : cases) {
        // The explicit types make all three values std::size_t, which the braced list needs to
        // have one element type. For the read error at 6, pieces of 5 deliver 5 bytes, then 1,
        // then fail.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, SIZE_MAX}) {
            PieceSource source(c.bytes, piece, c.failAt);
            FileHeader header;
            HeaderResult result = HeaderResult::shortMagic;
            EXPECT_EQ(readHeader(source, header, result), c.status) << c.name << ", pieces of " << piece;
            // After a failed read nothing is known about the bytes, so neither the result nor the
            // fields are compared.
            if (c.status != Status::ok) continue;
            EXPECT_EQ(result, c.result) << c.name << ", pieces of " << piece;
            if (result != HeaderResult::ok) continue;
            EXPECT_EQ(std::memcmp(header.extension, made.extension, 4), 0);
            EXPECT_EQ(header.date, made.date);
            EXPECT_EQ(header.time, made.time);
            EXPECT_EQ(header.attributes, made.attributes);
            // The source must stand on the first byte of the body, or a decoder started on it next
            // would miss the beginning.
            EXPECT_EQ(source.pos, HEADER_SIZE) << "read past the header";
        }
    }
}

TEST(HeaderFields, ExtensionTextAndFlag) {
    const struct {
        std::uint8_t extension[4];
        std::string text;
    } extensions[] = {
        {{'.', 'T', 'X', 'T'}, ".TXT"},
        {{'.', 'H', 0, 0}, ".H"},
        {{'.', ' ', ' ', ' '}, ".   "},
        {{'.', 0, 'X', 'Y'}, "."},  // nothing after the first NUL counts
    };
    for (const auto& e : extensions) {
        FileHeader header;
        std::memcpy(header.extension, e.extension, 4);
        // Blanks are part of the text and a NUL ends it, so '.', 'H', 0, 0 gives ".H" while a dot
        // with three blanks keeps all four characters.
        EXPECT_EQ(storedExtensionText(header), e.text);
    }
    // Bit 15 alone decides the alphabet: 0x8021 has it set and leaves 0x0021 for the file, while
    // 0x7FFF has every other bit set and still counts as a large alphabet.
    const struct {
        std::uint16_t attributes;
        bool small;
        std::uint16_t file;
    } words[] = {{0x0020, false, 0x0020}, {0x8021, true, 0x0021}, {0x8000, true, 0x0000}, {0x7FFF, false, 0x7FFF}};
    for (const auto& w : words) {
        FileHeader header;
        header.attributes = w.attributes;
        EXPECT_EQ(hasSmallAlphabet(header), w.small) << w.attributes;
        EXPECT_EQ(fileAttributes(header), w.file) << w.attributes;
        EXPECT_EQ(countLimitOf(header), w.small ? SMALL_COUNT_LIMIT : LARGE_COUNT_LIMIT);
    }
}

// ---------------------------------------------------------------------------
// MS-DOS date and time words.

TEST(DosStampWords, PackValidFieldsAndRefuseTheRest) {
    // The date word is (year - 1980) << 9 | month << 5 | day, the time word hour << 11 | minute <<
    // 5 | second / 2. For 17 May 1992 14:30:20 that is 0x1800 + 0xA0 + 0x11 = 0x18B1 and 0x7000 +
    // 0x3C0 + 0x0A = 0x73CA. Seven bits of year reach 1980 + 127 = 2107.
    const struct Case {
        const char* name;
        DosDateTime fields;
        bool valid;
        std::uint16_t date, time;  // the words, for a valid case
    } cases[] = {
        {"first moment", {1980, 1, 1, 0, 0, 0}, true, 0x0021, 0x0000},
        {"last moment", {2107, 12, 31, 23, 59, 58}, true, 0xFF9F, 0xBF7D},
        {"an odd second rounds down", {2107, 12, 31, 23, 59, 59}, true, 0xFF9F, 0xBF7D},
        {"17 May 1992 14:30:20", {1992, 5, 17, 14, 30, 20}, true, 0x18B1, 0x73CA},
        {"29 February 2000", {2000, 2, 29, 12, 0, 0}, true, 0x285D, 0x6000},
        {"29 February 2004", {2004, 2, 29, 0, 0, 0}, true, 0x305D, 0x0000},
        {"30 April", {1992, 4, 30, 0, 0, 0}, true, 0x189E, 0x0000},
        {"1979", {1979, 12, 31, 23, 59, 58}, false, 0, 0},
        {"2108", {2108, 1, 1, 0, 0, 0}, false, 0, 0},
        {"month 0", {1992, 0, 1, 0, 0, 0}, false, 0, 0},
        {"month 13", {1992, 13, 1, 0, 0, 0}, false, 0, 0},
        {"day 0", {1992, 5, 0, 0, 0, 0}, false, 0, 0},
        {"day 32", {1992, 5, 32, 0, 0, 0}, false, 0, 0},
        {"31 April", {1992, 4, 31, 0, 0, 0}, false, 0, 0},
        {"29 February 1993", {1993, 2, 29, 0, 0, 0}, false, 0, 0},
        {"29 February 2100", {2100, 2, 29, 0, 0, 0}, false, 0, 0},
        {"hour 24", {1992, 5, 17, 24, 0, 0}, false, 0, 0},
        {"hour -1", {1992, 5, 17, -1, 0, 0}, false, 0, 0},
        {"minute 60", {1992, 5, 17, 0, 60, 0}, false, 0, 0},
        {"second 60", {1992, 5, 17, 0, 0, 60}, false, 0, 0},
        {"second -2", {1992, 5, 17, 0, 0, -2}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Days are checked against the month of that very year: 2000 is a leap year because 400
        // divides it, 2100 is not, so its 29 February is refused.
        EXPECT_EQ(isValidDosDateTime(c.fields), c.valid) << c.name;
        // Marker values that no valid case packs to, so a write to the stamp shows.
        DosStamp stamp{0x1234, 0x5678};
        EXPECT_EQ(packDosStamp(c.fields, stamp), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(stamp.date, 0x1234) << c.name << ": words changed";
            EXPECT_EQ(stamp.time, 0x5678) << c.name << ": words changed";
            continue;
        }
        EXPECT_EQ(stamp.date, c.date) << c.name;
        EXPECT_EQ(stamp.time, c.time) << c.name;
        EXPECT_TRUE(isValidDosStamp(stamp)) << c.name;
        const DosDateTime back = unpackDosStamp(stamp);
        EXPECT_EQ(back.year, c.fields.year) << c.name;
        EXPECT_EQ(back.month, c.fields.month) << c.name;
        EXPECT_EQ(back.day, c.fields.day) << c.name;
        EXPECT_EQ(back.hour, c.fields.hour) << c.name;
        EXPECT_EQ(back.minute, c.fields.minute) << c.name;
        // Seconds are stored in units of two, so an odd one comes back one lower: 59 is stored as
        // 29 and returns as 58.
        EXPECT_EQ(back.second, c.fields.second & ~1) << c.name;
    }
    DosStamp first, last;
    ASSERT_TRUE(packDosStamp({1980, 1, 1, 0, 0, 0}, first));
    ASSERT_TRUE(packDosStamp({2107, 12, 31, 23, 59, 58}, last));
    // The named bounds must be the words that packing gives for the first and last moment.
    // clampedDosStamp is checked against the same constants below.
    EXPECT_EQ(first.date, DOS_FIRST_STAMP.date);
    EXPECT_EQ(first.time, DOS_FIRST_STAMP.time);
    EXPECT_EQ(last.date, DOS_LAST_STAMP.date);
    EXPECT_EQ(last.time, DOS_LAST_STAMP.time);
}

// A calendar's moment: clamped to the words' range, a leap second kept in
// its minute.
TEST(DosStampWords, ClampCalendarMoments) {
    const struct {
        const char* name;
        DosDateTime fields;
        DosStamp stamp;
    } cases[] = {
        {"17 May 1992 14:30:20", {1992, 5, 17, 14, 30, 20}, {0x18B1, 0x73CA}},
        {"an odd second", {1992, 5, 17, 14, 30, 21}, {0x18B1, 0x73CA}},
        {"a leap second", {1992, 5, 17, 14, 30, 60}, {0x18B1, (14 << 11) | (30 << 5) | 29}},
        {"61 of an older calendar", {1992, 5, 17, 14, 30, 61}, {0x18B1, (14 << 11) | (30 << 5) | 29}},
        {"first moment", {1980, 1, 1, 0, 0, 0}, DOS_FIRST_STAMP},
        {"last moment", {2107, 12, 31, 23, 59, 59}, DOS_LAST_STAMP},
        {"the second before 1980", {1979, 12, 31, 23, 59, 59}, DOS_FIRST_STAMP},
        {"year 0", {0, 1, 1, 0, 0, 0}, DOS_FIRST_STAMP},
        {"the second after 2107", {2108, 1, 1, 0, 0, 0}, DOS_LAST_STAMP},
        {"year 30000", {30000, 6, 1, 12, 0, 0}, DOS_LAST_STAMP},
        {"month 13", {1992, 13, 1, 0, 0, 0}, DOS_FIRST_STAMP},
        {"second 62", {1992, 5, 17, 0, 0, 62}, DOS_FIRST_STAMP},
    };
    for (const auto& c : cases) {
        // Years outside the range go to the nearer end. Fields that name no moment, such as month
        // 13 or second 62, give the first stamp even when the year fits. Seconds 60 and 61 become
        // 58, stored as 29, so 14:30:60 gives 0x73DD.
        const DosStamp stamp = clampedDosStamp(c.fields);
        EXPECT_EQ(stamp.date, c.stamp.date) << c.name;
        EXPECT_EQ(stamp.time, c.stamp.time) << c.name;
    }
}

// Words that name no moment unpack to their fields as stored, and are not
// valid.
TEST(DosStampWords, UnpackInvalidWordsAsStored) {
    const struct {
        const char* name;
        DosStamp stamp;
        DosDateTime fields;
    } cases[] = {
        {"all zero", {0x0000, 0x0000}, {1980, 0, 0, 0, 0, 0}},
        {"month 13", {(12 << 9) | (13 << 5) | 1, 0}, {1992, 13, 1, 0, 0, 0}},
        {"month 15, day 31", {0xFFFF, 0}, {2107, 15, 31, 0, 0, 0}},
        {"31 February", {(12 << 9) | (2 << 5) | 31, 0}, {1992, 2, 31, 0, 0, 0}},
        {"hour 24", {0x18B1, 24 << 11}, {1992, 5, 17, 24, 0, 0}},
        {"minute 60", {0x18B1, 60 << 5}, {1992, 5, 17, 0, 60, 0}},
        {"second 60", {0x18B1, 30}, {1992, 5, 17, 0, 0, 60}},
        {"all ones", {0x18B1, 0xFFFF}, {1992, 5, 17, 31, 63, 62}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(isValidDosStamp(c.stamp)) << c.name;
        // Unpacking neither checks nor clamps: 0xFFFF as a time gives hour 31, minute 63 and
        // second 31 * 2 = 62. A caller who needs a real moment has to ask isValidDosStamp.
        const DosDateTime f = unpackDosStamp(c.stamp);
        EXPECT_EQ(f.year, c.fields.year) << c.name;
        EXPECT_EQ(f.month, c.fields.month) << c.name;
        EXPECT_EQ(f.day, c.fields.day) << c.name;
        EXPECT_EQ(f.hour, c.fields.hour) << c.name;
        EXPECT_EQ(f.minute, c.fields.minute) << c.name;
        EXPECT_EQ(f.second, c.fields.second) << c.name;
    }
}

}  // namespace
}  // namespace zov
