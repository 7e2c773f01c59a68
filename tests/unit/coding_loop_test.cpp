// The two coding loops: the flush decision, the progress figures, the end of
// the body and the failures of sources and sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compress/flush_decision.h"
#include "compress_paths.h"
#include "zov/zov.h"

namespace zov {
namespace {

using test_paths::COMPRESS_PATHS;
using test_paths::CompressPath;
using test_paths::compressOn;

using Bytes = std::vector<std::uint8_t>;
using Figures = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct RecordingListener final : ProgressListener {
    Figures calls;
    void progress(std::int64_t first, std::int64_t second) override { calls.emplace_back(first, second); }
};

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// Compresses well from the first bytes on: a short cycle of letters.
Bytes cyclicText(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>("abc"[i % 3]);
    return b;
}

Bytes repeatedText(int doublings) {
    std::string text = "hello hello hello world, the quick brown fox jumps over the lazy dog";
    for (int i = 0; i < doublings; ++i) text += text;
    return Bytes(text.begin(), text.end());
}

FileHeader plainHeader() {
    FileHeader h;
    h.date = 0x18B1;
    h.time = 0x73CA;
    h.attributes = 0x20;
    return h;
}

struct Compressed {
    CodingResult result;
    Bytes image;
    Figures calls;
};

Compressed compress(const Bytes& data, const CompressPath& path = COMPRESS_PATHS[0]) {
    FileHeader header = plainHeader();
    ByteSurvey survey;
    surveyBytes(survey, data.data(), data.size());
    applySurvey(survey, header);
    MemorySource source(data.data(), data.size());
    VectorSink sink;
    RecordingListener listener;
    Compressed c;
    c.result = compressOn(path, header, source, sink, &listener);
    c.image = std::move(sink.bytes);
    c.calls = listener.calls;
    return c;
}

struct Decompressed {
    CodingResult result;
    Bytes data;
    Figures calls;
};

Decompressed decompress(const Bytes& image) {
    FileHeader header;
    EXPECT_EQ(decodeHeader(image.data(), image.size(), header), HeaderResult::ok);
    MemorySource source(image.data() + HEADER_SIZE, image.size() - HEADER_SIZE);
    VectorSink sink;
    RecordingListener listener;
    Decompressed d;
    d.result = decompressBody(source, countLimitOf(header), sink, &listener);
    d.data = std::move(sink.bytes);
    d.calls = listener.calls;
    return d;
}

// Every case of a table with every way of running the compressor.
template <class Case, std::size_t N>
std::vector<std::pair<const Case&, const CompressPath&>> casesOnEveryPath(const Case (&cases)[N]) {
    std::vector<std::pair<const Case&, const CompressPath&>> all;
    for (const Case& c : cases)
        for (const CompressPath& path : COMPRESS_PATHS) all.emplace_back(c, path);
    return all;
}

std::vector<std::int64_t> firstsOf(const Figures& f) {
    std::vector<std::int64_t> v;
    for (const auto& c : f) v.push_back(c.first);
    return v;
}

std::vector<std::int64_t> secondsOf(const Figures& f) {
    std::vector<std::int64_t> v;
    for (const auto& c : f) v.push_back(c.second);
    return v;
}

TEST(FlushDecision, Thresholds) {
    struct Check {
        std::int64_t input, output;
        bool fires;
    };
    struct Case {
        const char* why;
        std::vector<Check> checks;  // made in order on one fresh decision
    };
    const std::int64_t big = 5'000'000'000;  // figures past 2 GiB
    const Case cases[] = {
        {"first check: 243 of 255, the header included", {{255, 243, true}}},
        {"first check: 242 of 255", {{255, 242, false}}},
        {"244 of 256", {{255, 100, false}, {511, 344, true}}},
        {"243 of 256", {{255, 100, false}, {511, 343, false}}},
        {"after a flush, 243 of 255", {{255, 300, true}, {510, 543, true}}},
        {"after a flush, 242 of 255", {{255, 300, true}, {510, 542, false}}},
        {"the figures move on after a check that does not fire",
         {{255, 100, false}, {511, 343, false}, {767, 587, true}}},
        {"no growth", {{255, 12, false}, {511, 12, false}}},
        {"large figures, 244 of 256", {{big, big, false}, {big + 256, big + 244, true}}},
        {"large figures, 243 of 256", {{big, big, false}, {big + 256, big + 243, false}}},
    };
    for (const Case& c : cases) {
        FlushDecision decision;
        for (std::size_t i = 0; i < c.checks.size(); ++i) {
            const Check& k = c.checks[i];
            EXPECT_EQ(shouldFlush(decision, k.input, k.output), k.fires) << c.why << ", check " << i + 1;
        }
    }
}

// Every 256th pass of the compressor reports its figures before it reads the
// byte of that pass; the decompressor reports at every 256th byte or flush
// symbol, before it writes the byte. Inputs that never flush.
TEST(CodingLoops, ProgressFigures) {
    struct Case {
        std::size_t size;
        std::vector<std::int64_t> compressorInput;   // first figure of each compressor call
        std::vector<std::int64_t> decompressorOutput;  // second figure of each decompressor call
    };
    const Case cases[] = {
        {0, {}, {}},
        {1, {}, {}},
        {254, {}, {}},
        {255, {255}, {}},  // the check of pass 256 comes before the end is found
        {256, {255}, {255}},
        {257, {255}, {255}},
        {510, {255}, {255}},
        {511, {255, 511}, {255}},
        {512, {255, 511}, {255, 511}},
        {1000, {255, 511, 767}, {255, 511, 767}},
    };
    for (const auto& [c, path] : casesOnEveryPath(cases)) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << path.name);
        const Bytes data = cyclicText(c.size);
        const Compressed z = compress(data, path);
        ASSERT_EQ(z.result.status, Status::ok);
        EXPECT_EQ(firstsOf(z.calls), c.compressorInput);
        EXPECT_EQ(z.result.plainBytes, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(z.result.compressedBytes, static_cast<std::int64_t>(z.image.size()));
        std::int64_t previous = 12;
        for (const auto& [in, out] : z.calls) {
            EXPECT_GE(out, previous) << "at input " << in;
            previous = out;
        }
        EXPECT_LE(previous, z.result.compressedBytes);

        const Decompressed u = decompress(z.image);
        ASSERT_EQ(u.result.status, Status::ok);
        EXPECT_EQ(u.data, data);
        EXPECT_EQ(secondsOf(u.calls), c.decompressorOutput);
        EXPECT_EQ(u.result.plainBytes, static_cast<std::int64_t>(c.size));
        // The position reached: the reader ends one or two bytes into its
        // allowance, that is at the file length - 1 or the file length.
        const auto length = static_cast<std::int64_t>(z.image.size());
        EXPECT_GE(u.result.compressedBytes, length - 1);
        EXPECT_LE(u.result.compressedBytes, length);
        for (const auto& [in, out] : u.calls) {
            EXPECT_GE(in, 13) << "at output " << out;
            EXPECT_LE(in, length) << "at output " << out;
        }
    }
    // The shortest file: header and two body bytes; two bytes past the end
    // are needed to decode it.
    const Compressed empty = compress({});
    EXPECT_EQ(empty.result.compressedBytes, 14);
    EXPECT_EQ(decompress(empty.image).result.compressedBytes, 14);
}

// A flush symbol takes the place of the byte of its pass, so the check after
// a firing one measures 255 input bytes instead of 256, and the decompressor
// counts the flush symbols among the 256 between its reports. Replaying the
// reported figures through the decision predicts both.
TEST(CodingLoops, FlushSymbolsShowInTheFigures) {
    struct Case {
        const char* what;
        Bytes data;
        bool flushes;
    };
    Bytes mixed = repeatedText(8);
    const Bytes noise = randomBytes(9000, 7);
    mixed.insert(mixed.begin() + 4000, noise.begin(), noise.end());
    const Case cases[] = {
        {"random bytes", randomBytes(20000, 1), true},
        {"255 random bytes: a flush right before the end", randomBytes(255, 2), true},
        {"text with a stretch of random bytes", mixed, true},
        {"repeated text", repeatedText(8), false},
    };
    for (const auto& [c, path] : casesOnEveryPath(cases)) {
        SCOPED_TRACE(std::string(c.what) + ", " + path.name);
        const Compressed z = compress(c.data, path);
        ASSERT_EQ(z.result.status, Status::ok);
        ASSERT_FALSE(z.calls.empty());
        EXPECT_EQ(z.calls[0].first, 255);
        FlushDecision replay;
        std::vector<bool> fired;
        for (std::size_t i = 0; i < z.calls.size(); ++i) {
            fired.push_back(shouldFlush(replay, z.calls[i].first, z.calls[i].second));
            if (i + 1 < z.calls.size()) {
                EXPECT_EQ(z.calls[i + 1].first - z.calls[i].first, fired.back() ? 255 : 256) << "check " << i + 1;
            }
        }
        const auto flushes = std::count(fired.begin(), fired.end(), true);
        if (c.flushes) {
            EXPECT_GT(flushes, 0);
        } else {
            EXPECT_EQ(flushes, 0);
        }

        const Decompressed u = decompress(z.image);
        ASSERT_EQ(u.result.status, Status::ok);
        EXPECT_EQ(u.data, c.data);
        // Symbol 256j is reported with the bytes before it: 256j - 1 less the
        // flush symbols among them.
        std::int64_t flushedBefore = 0;
        const std::size_t both = std::min(u.calls.size(), fired.size());
        for (std::size_t j = 0; j < both; ++j) {
            EXPECT_EQ(u.calls[j].second, static_cast<std::int64_t>(256 * (j + 1)) - 1 - flushedBefore)
                << "report " << j + 1;
            flushedBefore += fired[j] ? 1 : 0;
        }
        // The decompressor misses only a check made at the pass of the end symbol.
        EXPECT_GE(u.calls.size() + 1, fired.size());
    }
}

// Data whose stretches grow the output by close to 94 percent of their
// input: random bytes of an alphabet of some 150 values (which the escapes
// and flushes make cost about 7.6 bits each) come within bytes of the flush
// threshold at many checks, where the model on its own thread cannot
// foresee the decision and waits for the coder's figures. Every path codes
// the same bytes and shows the same progress lines.
TEST(CodingLoops, EveryPathCodesTheSameBytesAtTheFlushThreshold) {
    std::vector<Bytes> inputs;
    for (const unsigned alphabet : {150u, 153u, 156u, 200u}) {
        std::mt19937 rng(alphabet);
        Bytes b(60000);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng() % alphabet);
        inputs.push_back(std::move(b));
    }
    for (const Bytes& data : inputs) {
        const Compressed direct = compress(data);
        ASSERT_EQ(direct.result.status, Status::ok);
        FlushDecision replay;
        std::size_t fired = 0;
        for (const auto& [in, out] : direct.calls) fired += shouldFlush(replay, in, out);
        for (const CompressPath& path : COMPRESS_PATHS) {
            SCOPED_TRACE(testing::Message() << data.size() << " bytes, " << fired << " of " << direct.calls.size()
                                            << " checks flush, " << path.name);
            const Compressed z = compress(data, path);
            ASSERT_EQ(z.result.status, Status::ok);
            EXPECT_TRUE(z.image == direct.image);
            EXPECT_EQ(z.calls, direct.calls);
            EXPECT_EQ(z.result.compressedBytes, direct.result.compressedBytes);
        }
    }
}

TEST(CodingLoops, RoundTrips) {
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes allValues;
    for (int r = 0; r < 40; ++r)
        for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<std::uint8_t>(r % 2 ? 255 - v : v));
    Bytes runs;
    for (int v = 0; v < 256; ++v) runs.insert(runs.end(), static_cast<std::size_t>(v * 7 % 300 + 1), static_cast<std::uint8_t>(v));
    const Case cases[] = {
        {"empty", {}},
        {"one zero byte", {0x00}},
        {"one 0xFF byte", {0xFF}},
        {"every value, both directions", allValues},
        {"runs of every value", runs},
        {"zeros: counts at their limit", Bytes(300000, 0)},
        {"random bytes", randomBytes(300000, 3)},
        {"repeated text", repeatedText(6)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image, back;
        FileHeader header = plainHeader();
        header.extension[1] = 'T';
        ASSERT_EQ(compressBuffer(c.data.data(), c.data.size(), header, image), Status::ok) << c.what;
        FileHeader parsed;
        ASSERT_EQ(decompressBuffer(image.data(), image.size(), back, &parsed), Status::ok) << c.what;
        EXPECT_TRUE(back == c.data) << c.what << ": " << back.size() << " bytes back of " << c.data.size();
        EXPECT_EQ(std::memcmp(parsed.extension, header.extension, 4), 0) << c.what;
        EXPECT_EQ(parsed.date, header.date) << c.what;
        EXPECT_EQ(parsed.time, header.time) << c.what;
        EXPECT_EQ(parsed.attributes & 0x7FFF, header.attributes) << c.what;
    }
    const Bytes text = repeatedText(6);
    std::vector<std::uint8_t> image;
    ASSERT_EQ(compressBuffer(text.data(), text.size(), plainHeader(), image), Status::ok);
    EXPECT_LT(image.size(), text.size() / 4) << "repeated text compresses";
}

TEST(CodingLoops, BytesAfterTheBodyAreIgnored) {
    const Bytes inputs[] = {{}, {'x'}, repeatedText(5), randomBytes(3000, 4)};
    const Bytes trailers[] = {{0x00}, {0x00, 0x00}, {0xFF, 0xFF}, Bytes(300, 0xFF), randomBytes(1000, 5)};
    for (const Bytes& data : inputs) {
        std::vector<std::uint8_t> image;
        ASSERT_EQ(compressBuffer(data.data(), data.size(), plainHeader(), image), Status::ok);
        for (const Bytes& trailer : trailers) {
            Bytes longer = image;
            longer.insert(longer.end(), trailer.begin(), trailer.end());
            std::vector<std::uint8_t> back;
            EXPECT_EQ(decompressBuffer(longer.data(), longer.size(), back), Status::ok);
            EXPECT_TRUE(back == data) << data.size() << " bytes, " << trailer.size() << " appended";
        }
    }
}

// A body cut short runs out of bits: badInput, with every byte that could be
// decoded before the cut delivered.
TEST(CodingLoops, TruncatedBody) {
    Bytes data = repeatedText(7);
    const Bytes noise = randomBytes(8000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    const Compressed z = compress(data);
    ASSERT_EQ(z.result.status, Status::ok);
    const Decompressed full = decompress(z.image);
    ASSERT_EQ(full.result.status, Status::ok);
    ASSERT_GE(full.calls.size(), 4u);

    const std::size_t body = z.image.size() - HEADER_SIZE;
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, body / 4, body / 2, body - 10}) {
        SCOPED_TRACE(testing::Message() << keep << " of " << body << " body bytes");
        const Bytes cut(z.image.begin(), z.image.begin() + static_cast<std::ptrdiff_t>(HEADER_SIZE + keep));
        const Decompressed u = decompress(cut);
        EXPECT_EQ(u.result.status, Status::badInput);
        // A report of the full decoding made while the byte being read was
        // still inside the cut body shows bytes that only depend on the bits
        // before the cut: the cut body decodes them too. (What the allowance
        // bits decode after the cut is not fixed.)
        std::int64_t known = 0;
        for (const auto& [position, restored] : full.calls)
            if (position <= static_cast<std::int64_t>(HEADER_SIZE + keep)) known = std::max(known, restored);
        if (keep >= body / 4) {
            EXPECT_GT(known, 0);
        }
        ASSERT_GE(static_cast<std::int64_t>(u.data.size()), known);
        EXPECT_TRUE(std::equal(u.data.begin(), u.data.begin() + known, data.begin()));
    }
}

// Refuses the write calls from number `first` on, or only that one.
struct RefusingSink final : ByteSink {
    RefusingSink(int first, bool onlyOnce) : first_(first), onlyOnce_(onlyOnce) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
        ++calls;
        if (calls == first_ || (calls > first_ && !onlyOnce_)) return false;
        accepted.insert(accepted.end(), data, data + size);
        return true;
    }
    int calls = 0;
    Bytes accepted;

private:
    int first_;
    bool onlyOnce_;
};

// Delivers at most `chunk` bytes a call and fails call number `failAt`.
struct FailingSource final : ByteSource {
    FailingSource(const std::uint8_t* data, std::size_t size, std::size_t chunk, int failAt)
        : data_(data), size_(size), chunk_(chunk), failAt_(failAt) {}
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t capacity) override {
        if (++calls == failAt_) return -1;
        const std::size_t n = std::min({capacity, chunk_, size_ - pos_});
        if (n > 0) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }
    int calls = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    int failAt_;
};

bool isPrefix(const Bytes& part, const Bytes& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// A refused write ends the compression with writeError, on every path with
// the same progress lines as far as they go: none is shown for a check after
// the refused block.
TEST(CodingLoops, RefusedWritesAreReported) {
    const Bytes inputs[] = {repeatedText(4), randomBytes(150000, 6)};
    for (const Bytes& data : inputs) {
        const Compressed z = compress(data);
        ASSERT_EQ(z.result.status, Status::ok);
        FileHeader header;
        ASSERT_EQ(decodeHeader(z.image.data(), z.image.size(), header), HeaderResult::ok);

        // How many writes each direction makes when all goes well.
        RefusingSink countCompress(0, true), countDecompress(0, true);
        {
            MemorySource source(data.data(), data.size());
            ASSERT_EQ(compressFile(header, source, countCompress).status, Status::ok);
            MemorySource body(z.image.data() + HEADER_SIZE, z.image.size() - HEADER_SIZE);
            ASSERT_EQ(decompressBody(body, countLimitOf(header), countDecompress).status, Status::ok);
        }
        for (bool onlyOnce : {false, true}) {
            for (int refuse = 1; refuse <= countCompress.calls; ++refuse) {
                Figures shown;
                for (const CompressPath& path : COMPRESS_PATHS) {
                    SCOPED_TRACE(testing::Message() << data.size() << " bytes, write " << refuse << " of "
                                                    << countCompress.calls << " refused" << (onlyOnce ? " once" : "")
                                                    << ", " << path.name);
                    MemorySource source(data.data(), data.size());
                    RefusingSink sink(refuse, onlyOnce);
                    RecordingListener listener;
                    EXPECT_EQ(compressOn(path, header, source, sink, &listener).status, Status::writeError);
                    EXPECT_TRUE(isPrefix(sink.accepted, z.image));
                    if (&path == COMPRESS_PATHS) {
                        shown = listener.calls;
                    } else {
                        EXPECT_EQ(listener.calls, shown);
                    }
                }
            }
            for (int refuse = 1; refuse <= countDecompress.calls; ++refuse) {
                SCOPED_TRACE(testing::Message() << data.size() << " bytes restored, write " << refuse << " of "
                                                << countDecompress.calls << " refused" << (onlyOnce ? " once" : ""));
                MemorySource body(z.image.data() + HEADER_SIZE, z.image.size() - HEADER_SIZE);
                RefusingSink sink(refuse, onlyOnce);
                const CodingResult r = decompressBody(body, countLimitOf(header), sink);
                EXPECT_EQ(r.status, Status::writeError);
                EXPECT_TRUE(isPrefix(sink.accepted, data));
                // Decoding ends with the refused block of 64 KiB, not at the end of the body.
                EXPECT_LE(r.plainBytes, static_cast<std::int64_t>(sink.accepted.size()) + (1 << 16));
            }
        }
    }
}

TEST(CodingLoops, ReadErrorsAreReported) {
    const Bytes inputs[] = {{}, repeatedText(4), randomBytes(50000, 8)};
    constexpr std::size_t CHUNK = 4096;
    for (const Bytes& data : inputs) {
        const Compressed z = compress(data);
        ASSERT_EQ(z.result.status, Status::ok);
        FileHeader header;
        ASSERT_EQ(decodeHeader(z.image.data(), z.image.size(), header), HeaderResult::ok);
        const std::uint8_t* body = z.image.data() + HEADER_SIZE;
        const std::size_t bodySize = z.image.size() - HEADER_SIZE;

        // Read calls of clean runs, the one that finds the end included.
        FailingSource countIn(data.data(), data.size(), CHUNK, 0);
        VectorSink ignored;
        ASSERT_EQ(compressFile(header, countIn, ignored).status, Status::ok);
        FailingSource countBody(body, bodySize, CHUNK, 0);
        ASSERT_EQ(decompressBody(countBody, countLimitOf(header), ignored).status, Status::ok);

        // Every path leaves the same bytes in the sink and shows the same
        // progress lines.
        for (int failAt = 1; failAt <= countIn.calls; ++failAt) {
            Bytes written;
            Figures shown;
            for (const CompressPath& path : COMPRESS_PATHS) {
                SCOPED_TRACE(testing::Message() << data.size() << " bytes, read " << failAt << " of " << countIn.calls
                                                << " fails, " << path.name);
                FailingSource source(data.data(), data.size(), CHUNK, failAt);
                VectorSink sink;
                RecordingListener listener;
                EXPECT_EQ(compressOn(path, header, source, sink, &listener).status, Status::readError);
                if (&path == COMPRESS_PATHS) {
                    written = sink.bytes;
                    shown = listener.calls;
                } else {
                    EXPECT_EQ(sink.bytes, written);
                    EXPECT_EQ(listener.calls, shown);
                }
            }
        }
        for (int failAt = 1; failAt <= countBody.calls; ++failAt) {
            FailingSource source(body, bodySize, CHUNK, failAt);
            VectorSink sink;
            EXPECT_EQ(decompressBody(source, countLimitOf(header), sink).status, Status::readError)
                << data.size() << " bytes restored, read " << failAt << " of " << countBody.calls << " fails";
            EXPECT_TRUE(isPrefix(sink.bytes, data));
        }
    }
}

}  // namespace
}  // namespace zov
