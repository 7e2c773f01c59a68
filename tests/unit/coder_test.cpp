// The arithmetic encoder with its bit writer and the decoder with its bit
// reader, driven directly with count ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coder/arithmetic_decoder.h"
#include "coder/arithmetic_encoder.h"
#include "zov/zov.h"

namespace zov {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& bytes) {
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    return s;
}

// Hands its data out in pieces of at most `chunk` bytes and notes whether it
// was asked for more after the end.
struct ChunkedSource final : ByteSource {
    ChunkedSource(const Bytes& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        std::size_t n = data_.size() - pos_;
        if (n > capacity) n = capacity;
        if (n > chunk_) n = chunk_;
        for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[pos_ + i];
        pos_ += n;
        if (n == 0) readPastEnd = true;
        return static_cast<std::ptrdiff_t>(n);
    }
    bool readPastEnd = false;

private:
    const Bytes& data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

constexpr std::size_t WHOLE = static_cast<std::size_t>(-1);

// An encoder and its writer behind a sink that already holds the header.
struct Encoding {
    VectorSink sink;
    std::unique_ptr<BitWriter> writer = std::make_unique<BitWriter>();
    ArithmeticEncoder encoder;
    Encoding() {
        initBitWriter(*writer, sink, static_cast<std::int64_t>(HEADER_SIZE));
        initEncoder(encoder);
    }
    void encode(const SymbolRange& range) { encodeRange(encoder, *writer, range); }
    std::int64_t written() const { return compressedBytesWritten(encoder, *writer); }
    Bytes finish() {
        finishEncoder(encoder, *writer);
        EXPECT_TRUE(flushBitWriter(*writer));
        return sink.bytes;
    }
};

Bytes encodeAll(const std::vector<SymbolRange>& ranges) {
    Encoding e;
    for (const SymbolRange& r : ranges) e.encode(r);
    return e.finish();
}

struct Decoding {
    std::unique_ptr<BitReader> reader = std::make_unique<BitReader>();
    ArithmeticDecoder decoder;
    explicit Decoding(ByteSource& source) {
        initBitReader(*reader, source, static_cast<std::int64_t>(HEADER_SIZE));
        startDecoder(decoder, *reader);
    }
    std::uint16_t target(std::uint16_t total) const { return decoderTarget(decoder, SymbolRange{0, 0, total}); }
    void consume(const SymbolRange& range) { consumeRange(decoder, *reader, range); }
    Status status() const { return reader->status; }
};

std::vector<SymbolRange> repeat(SymbolRange range, int times) { return std::vector<SymbolRange>(times, range); }

// Bytes that hold `bits` most significant bit first, zero filled, plus the
// empty byte that ends every body.
Bytes packBody(const std::vector<int>& bits) {
    Bytes body(bits.size() / 8 + 1, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) body[i / 8] = static_cast<std::uint8_t>(body[i / 8] | (0x80 >> (i % 8)));
    return body;
}

// The interval update shared by both sides, against the plain 32-bit
// arithmetic it stands for: for every total, slices at both ends and at
// random, on the full interval and on random intervals of the kind that
// appear between two ranges (low < 0x8000 <= high, not both in the middle
// half).
TEST(IntervalUpdate, MatchesPlainArithmetic) {
    std::mt19937 rng(1992);
    auto randomInterval = [&rng]() -> std::pair<std::uint16_t, std::uint16_t> {
        for (;;) {
            const auto low = static_cast<std::uint16_t>(rng() % 0x8000);
            const auto high = static_cast<std::uint16_t>(0x8000 + rng() % 0x8000);
            if (low < 0x4000 || high >= 0xC000) return {low, high};
        }
    };
    long wrong = 0;
    for (std::uint32_t total = 1; total < MAX_TOTAL; ++total) {
        const auto t = static_cast<std::uint16_t>(total);
        const auto s = static_cast<std::uint16_t>(rng() % total);
        const SymbolRange slices[] = {{0, 1, t}, {static_cast<std::uint16_t>(t - 1), t, t}, {0, t, t},
                                      {s, static_cast<std::uint16_t>(s + 1 + rng() % (total - s)), t}};
        std::pair<std::uint16_t, std::uint16_t> intervals[6] = {{0, 0xFFFF}, {0x3FFF, 0xC000}, {0x7FFF, 0x8000}};
        for (int i = 3; i < 6; ++i) intervals[i] = randomInterval();
        for (const auto& [low0, high0] : intervals) {
            for (const SymbolRange& r : slices) {
                const std::uint32_t width = static_cast<std::uint16_t>(high0 - low0) + 1u;
                const auto expectHigh = static_cast<std::uint16_t>(low0 + width * r.high / r.total - 1);
                const auto expectLow = static_cast<std::uint16_t>(low0 + width * r.low / r.total);
                std::uint16_t low = low0, high = high0;
                narrowInterval(low, high, r);
                if (low != expectLow || high != expectHigh) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "[" << low0 << ", " << high0 << "] narrowed to {" << r.low << ", " << r.high
                                      << ", " << r.total << "}: [" << low << ", " << high << "], expected ["
                                      << expectLow << ", " << expectHigh << "]";
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Settling the certain bits in two counts (and the test that none settle),
// against the loop over single bits that it stands for, for narrowed
// intervals low <= high all over the code space.
TEST(IntervalUpdate, SettlesTheBitsOfTheBitByBitLoop) {
    long wrong = 0;
    for (std::uint32_t low0 = 0; low0 <= 0xFFFF; ++low0) {
        for (std::uint32_t high0 = low0; high0 <= 0xFFFF; high0 += 1 + (high0 - low0) / 64) {
            std::uint32_t low = low0, high = high0;
            int agreeing = 0, deferred = 0;
            for (;;) {
                if (((low ^ high) & 0x8000) == 0) {
                    ++agreeing;
                } else if ((low & 0x4000) && !(high & 0x4000)) {
                    ++deferred;
                    low &= 0x3FFF;
                    high |= 0x4000;
                } else {
                    break;
                }
                low = (low << 1) & 0xFFFF;
                high = ((high << 1) | 1) & 0xFFFF;
            }
            std::uint32_t fastLow = low0, fastHigh = high0;
            const int fastAgreeing = agreeingBits(fastLow, fastHigh);
            shiftOutAgreeing(fastLow, fastHigh, fastAgreeing);
            const int fastDeferred = settleDeferred(fastLow, fastHigh);
            const bool nothing = settlesNothing(low0, high0);
            if (fastAgreeing != agreeing || fastDeferred != deferred || fastLow != low || fastHigh != high ||
                nothing != (agreeing + deferred == 0)) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "[" << low0 << ", " << high0 << "]: " << (nothing ? "nothing settles, " : "")
                                  << fastAgreeing << " agreeing, "
                                  << fastDeferred << " deferred, [" << fastLow << ", " << fastHigh
                                  << "]; bit by bit " << agreeing << ", " << deferred << ", [" << low << ", "
                                  << high << "]";
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ArithmeticEncoder, BodiesForKnownRanges) {
    struct Case {
        const char* why;
        std::vector<SymbolRange> ranges;
        Bytes body;
    };
    const Case cases[] = {
        {"one settled 0 bit, then 0 and 1", {{0, 1, 2}}, {0x20}},
        {"a deferred bit", {{1, 3, 4}}, {0x60}},
        {"exactly 8 bits: the empty byte is still written", repeat({0, 1, 2}, 6), {0x01, 0x00}},
        {"six 1 bits", repeat({1, 2, 2}, 6), {0xFD, 0x00}},
        {"7 deferred bits, none settled while coding", repeat({1, 2, 3}, 5), {0x7F, 0x80}},
        {"three thirds", {{2, 3, 3}, {0, 1, 3}, {1, 2, 3}}, {0xB8}},
        {"mixed widths up to the largest total",
         {{5, 6, 7}, {0, 3, 10}, {9, 10, 10}, {100, 101, 16382}},
         {0xC0, 0xBC, 0x57, 0x00}},
        {"no range at all: just the final bits", {}, {0x40}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(encodeAll(c.ranges)), hex(c.body)) << c.why;
    }
}

TEST(ArithmeticDecoder, TargetsForKnownBodies) {
    struct Case {
        Bytes body;
        std::vector<std::uint16_t> targets;
        std::vector<SymbolRange> ranges;  // consumed in order; their totals are the totals asked for
    };
    const Case cases[] = {
        {{0x20}, {0}, {{0, 1, 2}}},
        {{0x60}, {1}, {{1, 3, 4}}},
        {{0x01, 0x00}, std::vector<std::uint16_t>(6, 0), repeat({0, 1, 2}, 6)},
        {{0xFD, 0x00}, std::vector<std::uint16_t>(6, 1), repeat({1, 2, 2}, 6)},
        {{0xB8}, {2, 0, 1}, {{2, 3, 3}, {0, 1, 3}, {1, 2, 3}}},
        {{0x7F, 0x80}, std::vector<std::uint16_t>(5, 1), repeat({1, 2, 3}, 5)},
        {{0xC0, 0xBC, 0x57, 0x00}, {5, 2, 9, 100}, {{5, 6, 7}, {0, 3, 10}, {9, 10, 10}, {100, 101, 16382}}},
    };
    // What follows the body: nothing (the reader serves its allowance), or two
    // bytes that stand where the allowance would, in every combination of
    // all-0 and all-1 bits. Each is also read in one-byte pieces.
    const Bytes trailers[] = {{}, {0x00, 0x00}, {0xFF, 0xFF}, {0x00, 0xFF}, {0xFF, 0x00}};
    for (const Case& c : cases) {
        for (const Bytes& trailer : trailers) {
            for (std::size_t chunk : {WHOLE, std::size_t{1}}) {
                Bytes data = c.body;
                data.insert(data.end(), trailer.begin(), trailer.end());
                ChunkedSource source(data, chunk);
                Decoding d(source);
                std::vector<std::uint16_t> targets;
                for (const SymbolRange& r : c.ranges) {
                    targets.push_back(d.target(r.total));
                    d.consume(r);
                }
                EXPECT_EQ(targets, c.targets) << "body " << hex(c.body) << " followed by " << hex(trailer)
                                              << (chunk == 1 ? " in one-byte reads" : "");
                EXPECT_EQ(d.status(), Status::ok) << hex(data);
            }
        }
    }
}

TEST(ArithmeticEncoder, ByteCountFigure) {
    // Right after the start the figure is what the sink already holds; then it
    // grows by each complete byte, whether or not the writer has handed it on.
    Encoding e;
    EXPECT_EQ(e.written(), 12);
    const std::pair<int, std::int64_t> steps[] = {{7, 12}, {1, 13}, {7, 13}, {1, 14}, {800, 114}};
    for (const auto& [bits, expected] : steps) {
        for (int i = 0; i < bits; ++i) e.encode({0, 1, 2});  // one settled bit each
        EXPECT_EQ(e.written(), expected);
    }
    EXPECT_TRUE(e.sink.bytes.empty()) << "the writer hands on whole blocks only";
    const Bytes body = e.finish();
    EXPECT_EQ(e.written(), 12 + static_cast<std::int64_t>(body.size()));
}

// Ranges that settle exactly one bit each from the full interval, so the
// bits of the body are easy to state.
TEST(ArithmeticCoder, BodiesAtBlockBoundaries) {
    struct Case {
        SymbolRange range;
        int times;
        std::size_t bodySize;
    };
    const Case cases[] = {
        {{0, 1, 2}, 2038, 256},   // 2040 bits: body a whole block, the decoder needs 1 byte more
        {{1, 2, 2}, 2041, 256},   // 2043 bits: a whole block, 2 bytes more
        {{0, 1, 2}, 2046, 257},   // 2048 bits: the block fills at the last bit; a 0x00 byte follows
        {{1, 2, 2}, 2046, 257},
        {{1, 2, 2}, 2047, 257},
        {{0, 1, 2}, 4086, 512},   // two whole blocks
        {{1, 2, 2}, 4094, 513},
    };
    for (const Case& c : cases) {
        const std::vector<SymbolRange> ranges = repeat(c.range, c.times);
        Encoding e;
        for (const SymbolRange& r : ranges) e.encode(r);
        const Bytes body = e.finish();
        // The settled bits, then bit 14 of low (0) and one complement bit.
        std::vector<int> bits(static_cast<std::size_t>(c.times), c.range.low);
        bits.push_back(0);
        bits.push_back(1);
        ASSERT_EQ(body.size(), c.bodySize) << c.times << " ranges";
        EXPECT_EQ(body, packBody(bits)) << c.times << " ranges";
        EXPECT_EQ(e.written(), 12 + static_cast<std::int64_t>(body.size()));

        for (std::size_t chunk : {WHOLE, std::size_t{256}, std::size_t{1}}) {
            ChunkedSource source(body, chunk);
            Decoding d(source);
            int wrong = 0;
            for (const SymbolRange& r : ranges) {
                wrong += d.target(r.total) != r.low;
                d.consume(r);
            }
            EXPECT_EQ(wrong, 0) << c.times << " ranges, pieces of " << chunk;
            EXPECT_EQ(d.status(), Status::ok) << c.times << " ranges, pieces of " << chunk;
            EXPECT_TRUE(source.readPastEnd) << "the end is found only by a read that delivers nothing";
        }
    }
}

// From the full interval a choice between the halves of a total of 2 shifts
// exactly one bit into the decoder's window, and the target is the top bit of
// the window: so the targets read the input back bit for bit, allowance
// included, and the boundary of the allowance can be found exactly.
TEST(BitReader, ServesTwoAllowanceBytesThenReportsBadInput) {
    std::mt19937 rng(20240517);
    for (std::size_t length : {0u, 1u, 2u, 3u, 255u, 256u, 257u, 258u, 511u, 512u, 513u, 1000u}) {
        Bytes body(length);
        for (auto& b : body) b = static_cast<std::uint8_t>(rng());
        // A reader with 256-byte blocks keeps the last block in its buffer;
        // the allowance is its first two bytes. One byte after a one-byte
        // block is left from the block before (unknown if there was none).
        const std::size_t lastBlock = length == 0 ? 0 : (length - 1) / 256 * 256;
        const bool secondKnown = length > 1;
        const std::size_t secondAt = lastBlock + 1 < length ? lastBlock + 1 : lastBlock - 255;

        for (std::size_t chunk : {WHOLE, std::size_t{256}, std::size_t{100}, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << length << "-byte body in pieces of " << chunk);
            ChunkedSource source(body, chunk);
            Decoding d(source);
            EXPECT_EQ(d.status(), Status::ok) << "the 16 bits of the start come from the allowance at worst";
            // The figure is the number of file bytes up to the one being read;
            // over the allowance it is the length - 1, then the length.
            auto expectedFigure = [&](std::size_t bitsRead) -> std::int64_t {
                const std::size_t index = (bitsRead - 1) / 8;
                const std::int64_t fileLength = 12 + static_cast<std::int64_t>(length);
                if (index < length) return 12 + static_cast<std::int64_t>(index) + 1;
                return index == length ? fileLength - 1 : fileLength;
            };
            EXPECT_EQ(compressedBytesRead(*d.reader), expectedFigure(16));
            int wrongBits = 0;
            int wrongFigures = 0;
            for (std::size_t i = 0; i < 8 * length; ++i) {
                const std::uint16_t bit = d.target(2);
                wrongBits += bit != ((body[i / 8] >> (7 - i % 8)) & 1);
                d.consume(bit ? SymbolRange{1, 2, 2} : SymbolRange{0, 1, 2});
                wrongFigures += compressedBytesRead(*d.reader) != expectedFigure(17 + i);
                ASSERT_EQ(d.status(), Status::ok) << "bit " << i;
            }
            EXPECT_EQ(wrongBits, 0);
            EXPECT_EQ(wrongFigures, 0);
            // The window now holds exactly the two allowance bytes.
            if (length > 0) {
                EXPECT_EQ(d.decoder.value >> 8, body[lastBlock]);
            }
            if (secondKnown) {
                EXPECT_EQ(d.decoder.value & 0xFF, body[secondAt]);
            }
            // The first bit of a third byte past the end is refused.
            d.consume(d.target(2) ? SymbolRange{1, 2, 2} : SymbolRange{0, 1, 2});
            EXPECT_EQ(d.status(), Status::badInput);
        }
    }
}

// A failed read ends the body at once, with no allowance: the reader takes
// its bytes ahead of need, but the error takes effect at the first bit after
// the last byte delivered, neither earlier nor later.
TEST(BitReader, ReportsReadErrorOfItsSource) {
    struct FailingSource final : ByteSource {
        FailingSource(const Bytes& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
        std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
            std::size_t n = std::min({data_.size() - pos_, capacity, chunk_});
            if (n == 0) return -1;
            for (std::size_t i = 0; i < n; ++i) buffer[i] = data_[pos_ + i];
            pos_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        const Bytes& data_;
        std::size_t chunk_;
        std::size_t pos_ = 0;
    };
    for (std::size_t length : {0u, 1u, 2u, 3u, 300u}) {
        for (std::size_t chunk : {WHOLE, std::size_t{1}}) {
            SCOPED_TRACE(testing::Message() << length << " bytes delivered in pieces of " << chunk);
            const Bytes body(length, 0xA5);
            FailingSource source(body, chunk);
            Decoding d(source);
            if (8 * length < 16) {
                EXPECT_EQ(d.status(), Status::readError) << "the 16 bits of the start run past the bytes";
                continue;
            }
            // One bit per range, as in the allowance test above.
            std::size_t taken = 16;
            while (d.status() == Status::ok && taken <= 8 * length) {
                d.consume(d.target(2) ? SymbolRange{1, 2, 2} : SymbolRange{0, 1, 2});
                ++taken;
            }
            EXPECT_EQ(d.status(), Status::readError);
            EXPECT_EQ(taken, 8 * length + 1) << "the first bit that fails";
        }
    }
}

// Codes the narrowest slices of the largest total that keep both 0x7FFF and
// 0x8000 inside the interval: no bit ever settles and every bit is deferred,
// far past what a 16-bit count holds.
TEST(ArithmeticCoder, LongRunOfDeferredBitsRoundTrips) {
    constexpr std::uint16_t TOTAL = 16382;
    Encoding e;
    std::vector<SymbolRange> ranges;
    auto sliceHolding = [&e](std::uint16_t value) {
        const ArithmeticDecoder at{e.encoder.low, e.encoder.high, value};
        return decoderTarget(at, SymbolRange{0, 0, TOTAL});
    };
    while (e.encoder.pendingBits <= 70000) {
        ranges.push_back({sliceHolding(0x7FFF), static_cast<std::uint16_t>(sliceHolding(0x8000) + 1), TOTAL});
        e.encode(ranges.back());
        ASSERT_LT(ranges.size(), 100000u);
    }
    const std::int64_t deferred = e.encoder.pendingBits;
    EXPECT_TRUE(e.sink.bytes.empty());
    EXPECT_EQ(e.written(), 12 + deferred / 8) << "the deferred bits count in whole bytes";
    const int b = (e.encoder.low >> 14) & 1;
    const Bytes body = e.finish();

    // bit 14 of low, then its complement for every deferred bit and once more
    std::vector<int> bits{b};
    bits.insert(bits.end(), static_cast<std::size_t>(deferred + 1), 1 - b);
    EXPECT_EQ(body, packBody(bits)) << "after " << deferred << " deferred bits";
    EXPECT_EQ(e.written(), 12 + static_cast<std::int64_t>(body.size()));

    ChunkedSource source(body, WHOLE);
    Decoding d(source);
    int wrong = 0;
    for (const SymbolRange& r : ranges) {
        const std::uint16_t t = d.target(r.total);
        wrong += t < r.low || t >= r.high;
        d.consume(r);
    }
    EXPECT_EQ(wrong, 0) << "of " << ranges.size() << " targets";
    EXPECT_EQ(d.status(), Status::ok);
}

TEST(ArithmeticCoder, MillionRandomRangesRoundTrip) {
    constexpr std::size_t COUNT = 1'000'000;
    std::mt19937_64 rng(0x5A0F'1992);
    std::vector<SymbolRange> ranges(COUNT);
    for (SymbolRange& r : ranges) {
        const auto total = static_cast<std::uint16_t>(1 + rng() % 16382);
        auto a = static_cast<std::uint16_t>(rng() % (total + 1u));
        auto b = static_cast<std::uint16_t>(rng() % total);
        if (b >= a) ++b;  // b != a, both in 0..total
        r = a < b ? SymbolRange{a, b, total} : SymbolRange{b, a, total};
    }

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    Encoding e;
    for (const SymbolRange& r : ranges) e.encode(r);
    const Bytes body = e.finish();
    const auto t1 = Clock::now();
    EXPECT_EQ(e.written(), 12 + static_cast<std::int64_t>(body.size()));

    ChunkedSource source(body, WHOLE);
    Decoding d(source);
    std::size_t firstWrong = COUNT;
    for (std::size_t i = 0; i < COUNT; ++i) {
        const SymbolRange& r = ranges[i];
        const std::uint16_t t = d.target(r.total);
        if ((t < r.low || t >= r.high) && firstWrong == COUNT) firstWrong = i;
        d.consume(r);
    }
    const auto t2 = Clock::now();
    EXPECT_EQ(firstWrong, COUNT) << "first target outside its slice at range " << firstWrong;
    EXPECT_EQ(d.status(), Status::ok);

    const double enc = std::chrono::duration<double>(t1 - t0).count();
    const double dec = std::chrono::duration<double>(t2 - t1).count();
    std::printf("[ figures  ] %zu ranges, %zu body bytes: encode %.0f ranges/s, decode %.0f ranges/s, "
                "round trip %.0f ranges/s\n",
                COUNT, body.size(), COUNT / enc, COUNT / dec, COUNT / (enc + dec));
    RecordProperty("round_trip_ranges_per_second", std::to_string(static_cast<long long>(COUNT / (enc + dec))));
}

}  // namespace
}  // namespace zov
