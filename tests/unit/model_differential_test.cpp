// The fast model against the plain reference model, in lock-step over random
// and real data. The reference codes every symbol one format operation at a
// time; two fast models code the same symbols through the coding steps that
// the coding loops use: one through encodeByte / encodeControl with a coder
// that records the ranges, one through decodeNext with a coder that replays
// the reference's ranges as targets (a target inside each range, at either
// end or between). Every range, every total the decoder asks about and every
// decoded symbol must agree, and at checkpoints the contexts of both fast
// models must equal the reference's: every context with entries, with its
// entries in order and their counts (the child slots of the reference are
// bookkeeping that the coded data never sees).
//
// Flushes come from the compressor's own decision (the ranges really go
// through the arithmetic encoder, so data that does not compress triggers
// them as it would in the compressor), and in some runs also at pseudo-random
// passes and at regular intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coder/arithmetic_encoder.h"
#include "model/encode_step.h"
#include "compress/flush_decision.h"
#include "model/decode_step.h"
#include "model/model_internal.h"
#include "reference_model.h"
#include "step_coders.h"
#include "zov/zov.h"

namespace {

using zov::SymbolRange;
using zov::model::ContextModel;
using zov::model::ContextView;
using zov::reference::ReferenceModel;

constexpr int MAX_ORDER = zov::model::MAX_ORDER;
constexpr int SYMBOL_EOF = zov::model::SYMBOL_EOF;
constexpr int SYMBOL_FLUSH = zov::model::SYMBOL_FLUSH;
constexpr int ESCAPE = zov::model::ESCAPE;

// The whole tree in a compact form: per context its order, history, length
// and entries (symbol, count, child slot filled), in visiting order.
template <typename Model>
std::string treeImage(const Model& model, std::size_t* contexts = nullptr) {
    std::string image;
    std::size_t visited = 0;
    visitContexts(model, [&](const ContextView& view) {
        if (view.length == 0) return;
        ++visited;
        image += static_cast<char>(view.order);
        for (int b = 0; b < view.order; ++b) image += static_cast<char>(view.history[b]);
        image += static_cast<char>(view.length & 0xFF);
        image += static_cast<char>(view.length >> 8);
        for (int i = 0; i < view.length; ++i) {
            image += static_cast<char>(view.symbols[i]);
            image += static_cast<char>(view.counts[i]);
        }
    });
    if (contexts) *contexts = visited;
    return image;
}

// Fixed seeds give the same data on every platform: the engine's output is
// defined by the standard (unlike the distributions).
struct Random {
    explicit Random(std::uint32_t seed) : engine(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
    std::mt19937 engine;
};

std::string hexByte(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[(value >> 4) & 15], digits[value & 15]};
}

// Splits a tree image into one readable line per context.
std::vector<std::string> contextLines(const std::string& image) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(image[i])); };
    while (at < image.size()) {
        const unsigned order = byte(at++);
        std::string line = "(";
        for (unsigned b = 0; b < order && at < image.size(); ++b) {
            if (b) line += ' ';
            line += hexByte(byte(at++));
        }
        line += ")";
        if (at + 2 > image.size()) break;
        const unsigned length = byte(at) | (byte(at + 1) << 8);
        at += 2;
        for (unsigned i = 0; i < length && at + 2 <= image.size(); ++i, at += 2) {
            line += ' ';
            line += hexByte(byte(at));
            line += ':';
            line += std::to_string(byte(at + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

std::string firstTreeDifference(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> a = contextLines(expected);
    const std::vector<std::string> b = contextLines(actual);
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const std::string x = i < a.size() ? a[i] : "(none)";
        const std::string y = i < b.size() ? b[i] : "(none)";
        if (x != y) return "context #" + std::to_string(i) + ": reference " + x + ", fast " + y;
    }
    return "same contexts";
}

template <typename Model>
std::string currentContextsImage(const Model& model) {
    std::string image;
    for (int k = 0; k <= MAX_ORDER; ++k) {
        const ContextView view = currentContext(model, k);
        image += std::to_string(view.length) + ":";
        for (int i = 0; i < view.length; ++i) image += hexByte(view.symbols[i]) + std::to_string(view.counts[i]) + ",";
        image += "|";
    }
    return image;
}

std::string rangeText(const SymbolRange& r) {
    std::string text = "[";
    text += std::to_string(r.low);
    text += ',';
    text += std::to_string(r.high);
    text += ")/";
    text += std::to_string(r.total);
    return text;
}

bool sameRange(const SymbolRange& a, const SymbolRange& b) {
    return a.low == b.low && a.high == b.high && a.total == b.total;
}

struct FlushPlan {
    unsigned every = 0;  // also flush at every pass that is a multiple of this (0: never)
    unsigned oneIn = 0;  // also flush at a pass with probability 1/oneIn (0: never)
};

// How often each way through decodeNext was taken: the first entry of the
// first context settled by two comparisons (no target computed), any other
// target, and a context with nothing to count (its escape, no target).
struct DecoderPaths {
    std::uint64_t front = 0;
    std::uint64_t target = 0;
    std::uint64_t nothingCounted = 0;
};

struct RunStats {
    std::uint64_t symbols = 0;
    std::uint64_t flushes = 0;
    std::uint64_t treeChecks = 0;
    std::uint64_t foundFirst = 0;  // bytes coded in the first context of their symbol
    DecoderPaths paths;
};

// The whole trees are compared every 256 symbols while they are small, and
// then less often as they grow: the next comparison comes once the symbols
// coded since the last one reach an eighth of the contexts that it saw. The
// work of the comparisons then stays proportional to the length of the input
// (about eight contexts per symbol and model), where comparing every 256
// symbols would grow with its square. Ranges are compared at every step in
// any case. The trees are also compared at the end.
std::uint64_t nextCheckpoint(std::uint64_t symbols, std::size_t contexts) {
    const std::uint64_t gap = std::max<std::uint64_t>(256, contexts / 8);
    return (symbols + gap + 255) / 256 * 256;
}

using zov::test_coders::RecordingCoder;

// The decompressor's coder in the tests: serves, for each range the
// reference handed out, a target inside it, and checks that the step asks
// about the same totals and takes in the same ranges. A point is the target
// itself, as a code value of width 1: target t lies at t + 1.
class ReplayCoder {
public:
    struct Point {
        unsigned scaled;
        unsigned total;
    };
    ReplayCoder(const std::vector<SymbolRange>& want, Random& rng, DecoderPaths& paths)
        : want_(want), rng_(rng), paths_(paths) {}

    Point point(unsigned total) {
        asked_ = true;
        targetTaken_ = false;
        if (next_ >= want_.size()) return fail("a total asked for after the last range", total);
        if (total != want_[next_].total) return fail("total asked for", total);
        const SymbolRange& r = want_[next_];
        const unsigned width = static_cast<unsigned>(r.high - r.low);
        const unsigned pick = rng_() % 3;
        const unsigned offset = pick == 0 ? 0 : pick == 1 ? width - 1 : rng_() % width;
        return {r.low + offset + 1, total};
    }
    bool atLeast(const Point& at, unsigned x) const { return at.scaled > x; }
    unsigned target(const Point& at) {
        targetTaken_ = true;
        return at.scaled - 1;
    }
    void consume(const SymbolRange& range) {
        if (!asked_) {
            ++paths_.nothingCounted;
        } else {
            ++(targetTaken_ ? paths_.target : paths_.front);
        }
        asked_ = false;
        if (next_ >= want_.size()) {
            failure_ += " / a range taken in after the last one: " + rangeText(range);
            return;
        }
        if (!sameRange(range, want_[next_]))
            failure_ += " / range " + std::to_string(next_) + " taken in: " + rangeText(range) + ", reference " +
                        rangeText(want_[next_]);
        ++next_;
    }
    // Empty when every range was taken in as the reference handed it out.
    std::string failure() const {
        if (failure_.empty() && next_ != want_.size())
            return " / " + std::to_string(want_.size() - next_) + " ranges not taken in";
        return failure_;
    }

private:
    Point fail(const char* what, unsigned total) {
        failure_ += std::string(" / ") + what + " " + std::to_string(total) + " at range " + std::to_string(next_);
        return {1, total};
    }
    const std::vector<SymbolRange>& want_;
    Random& rng_;
    DecoderPaths& paths_;
    std::size_t next_ = 0;
    bool asked_ = false;
    bool targetTaken_ = false;
    std::string failure_;
};

class Lockstep {
public:
    Lockstep(std::uint16_t countLimit, std::uint32_t seed) : rng_(seed), writer_(new zov::BitWriter) {
        ok_ = initModel(reference_, countLimit) && initModel(coder_, countLimit) && initModel(decoder_, countLimit);
        zov::initBitWriter(*writer_, sink_, 12);
        zov::initEncoder(encoder_);
    }
    ~Lockstep() {
        freeModel(coder_);
        freeModel(decoder_);
    }
    Lockstep(const Lockstep&) = delete;
    Lockstep& operator=(const Lockstep&) = delete;

    // Gives the current context of `order` the same entries in all three
    // models, before a run. Contexts set so make no tree that a history
    // would have made (their parents lack their symbols, the reference's
    // child slots are not filled), so the run then compares what is coded:
    // every range, total and decoded symbol, and no trees.
    bool setEntries(int order, const std::vector<std::uint8_t>& symbols, const std::vector<std::uint8_t>& counts) {
        const int n = static_cast<int>(symbols.size());
        treesComparable_ = false;
        return ok_ && setContextEntries(reference_, order, symbols.data(), counts.data(), n) &&
               setContextEntries(coder_, order, symbols.data(), counts.data(), n) &&
               setContextEntries(decoder_, order, symbols.data(), counts.data(), n);
    }

    ::testing::AssertionResult run(const std::vector<std::uint8_t>& data, const FlushPlan& plan, RunStats& stats) {
        if (!ok_) return ::testing::AssertionFailure() << "initModel failed";
        std::uint32_t passes = 0;
        std::size_t consumed = 0;
        bool flushRequest = false;
        zov::FlushDecision decision;
        std::uint64_t checkpoint = 256;
        for (;;) {
            ++passes;
            if ((passes & 0xFF) == 0)
                flushRequest = zov::shouldFlush(decision, static_cast<std::int64_t>(consumed),
                                                zov::compressedBytesWritten(encoder_, *writer_));
            if (plan.every != 0 && passes % plan.every == 0) flushRequest = true;
            if (plan.oneIn != 0 && rng_() % plan.oneIn == 0) flushRequest = true;
            int symbol;
            if (flushRequest) {
                symbol = SYMBOL_FLUSH;
            } else if (consumed < data.size()) {
                symbol = data[consumed++];
            } else {
                symbol = SYMBOL_EOF;
            }
            symbolIndex_ = stats.symbols;
            symbol_ = symbol;
            offset_ = consumed;
            if (::testing::AssertionResult coded = codeSymbol(data, symbol, stats); !coded) return coded;
            ++stats.symbols;
            if (symbol == SYMBOL_EOF) break;
            if (symbol == SYMBOL_FLUSH) {
                halveAll(reference_);
                flushRequest = false;
                ++stats.flushes;
            }
            updateModel(reference_, symbol);
            advanceContexts(reference_, symbol);
            if (stats.symbols == checkpoint) {
                ++stats.treeChecks;
                if (::testing::AssertionResult same = compareTrees(); !same) return same;
                checkpoint = nextCheckpoint(stats.symbols, contexts_);
            }
        }
        ++stats.treeChecks;
        return compareTrees();
    }

private:
    std::string where() const {
        std::string text = "symbol #" + std::to_string(symbolIndex_) + " (";
        if (symbol_ >= 0)
            text += "byte " + hexByte(static_cast<unsigned>(symbol_)) + " at offset " + std::to_string(offset_ - 1);
        else
            text += symbol_ == SYMBOL_EOF ? "EOF" : "FLUSH";
        return text + ")";
    }

    static std::string rangesText(const std::vector<SymbolRange>& ranges) {
        std::string text;
        for (const SymbolRange& r : ranges) text += rangeText(r) + " ";
        return text;
    }

    // The reference's ranges for the symbol (escapes first), then both steps.
    ::testing::AssertionResult codeSymbol(const std::vector<std::uint8_t>& data, int symbol, RunStats& stats) {
        std::vector<SymbolRange> want;
        for (int escaped = 1; escaped;) {
            if (want.size() > MAX_ORDER + 2) return ::testing::AssertionFailure() << where() << ": escaped below order -2";
            SymbolRange range;
            escaped = rangeForSymbol(reference_, symbol, range);
            if (!(range.low < range.high && range.high <= range.total && range.total < zov::MAX_TOTAL))
                return ::testing::AssertionFailure() << where() << ": reference handed out " << rangeText(range);
            want.push_back(range);
            zov::encodeRange(encoder_, *writer_, range);
        }
        if (symbol >= 0 && want.size() == 1) ++stats.foundFirst;

        RecordingCoder recorder;
        if (symbol >= 0) {
            const std::uint8_t* at = data.data() + (offset_ - 1);
            if (!zov::encodeByte(coder_, recorder, at, data.data() + data.size(), encodeCarry_))
                return ::testing::AssertionFailure() << where() << ": encodeByte ran out of memory";
        } else {
            zov::encodeControl(coder_, recorder, symbol);
        }
        if (recorder.ranges.size() != want.size() ||
            !std::equal(want.begin(), want.end(), recorder.ranges.begin(), sameRange))
            return ::testing::AssertionFailure() << where() << ": the compressor's step coded "
                                                 << rangesText(recorder.ranges) << ", reference " << rangesText(want);

        ReplayCoder replay(want, rng_, stats.paths);
        const int decoded = zov::decodeNext(decoder_, replay, decodeCarry_);
        if (decoded != symbol || !replay.failure().empty())
            return ::testing::AssertionFailure() << where() << ": the decompressor's step decoded " << decoded
                                                 << replay.failure() << "; reference " << rangesText(want);
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult compareTrees() {
        if (!treesComparable_) return ::testing::AssertionSuccess();
        const std::string expected = treeImage(reference_, &contexts_);
        const std::string coderTree = treeImage(coder_);
        if (coderTree != expected)
            return ::testing::AssertionFailure()
                   << "after " << where() << ", compressor-side tree differs: " << firstTreeDifference(expected, coderTree);
        const std::string decoderTree = treeImage(decoder_);
        if (decoderTree != expected)
            return ::testing::AssertionFailure() << "after " << where() << ", decompressor-side tree differs: "
                                                 << firstTreeDifference(expected, decoderTree);
        const std::string current = currentContextsImage(reference_);
        if (currentContextsImage(coder_) != current || currentContextsImage(decoder_) != current)
            return ::testing::AssertionFailure() << "after " << where() << ", current contexts differ: reference "
                                                 << current << ", compressor side " << currentContextsImage(coder_)
                                                 << ", decompressor side " << currentContextsImage(decoder_);
        return ::testing::AssertionSuccess();
    }

    Random rng_;
    ReferenceModel reference_;
    ContextModel coder_;
    ContextModel decoder_;
    // Kept from step to step, as the coding loops keep them.
    zov::model::StepCarry encodeCarry_;
    zov::model::StepCarry decodeCarry_;
    zov::VectorSink sink_;
    std::unique_ptr<zov::BitWriter> writer_;
    zov::ArithmeticEncoder encoder_;
    std::uint64_t symbolIndex_ = 0;
    int symbol_ = 0;
    std::size_t offset_ = 0;
    std::size_t contexts_ = 0;  // contexts of the reference at the last comparison
    bool ok_ = false;
    bool treesComparable_ = true;
};

// Returns the statistics of the run with the higher count limit.
RunStats runBothLimits(const std::string& name, const std::vector<std::uint8_t>& data, const FlushPlan& plan15,
                       const FlushPlan& plan255, std::uint32_t seed) {
    RunStats last;
    for (const std::uint16_t limit : {std::uint16_t{15}, std::uint16_t{255}}) {
        SCOPED_TRACE(name + ", count limit " + std::to_string(limit));
        const auto started = std::chrono::steady_clock::now();
        Lockstep lockstep(limit, seed);
        RunStats stats;
        EXPECT_TRUE(lockstep.run(data, limit == 15 ? plan15 : plan255, stats));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("%-32s limit %3u: %8llu symbols, %8llu found first, decoder paths %llu / %llu / %llu, "
                    "%5llu flushes, %4llu tree comparisons, %6lld ms\n",
                    name.c_str(), static_cast<unsigned>(limit), static_cast<unsigned long long>(stats.symbols),
                    static_cast<unsigned long long>(stats.foundFirst),
                    static_cast<unsigned long long>(stats.paths.front),
                    static_cast<unsigned long long>(stats.paths.target),
                    static_cast<unsigned long long>(stats.paths.nothingCounted),
                    static_cast<unsigned long long>(stats.flushes), static_cast<unsigned long long>(stats.treeChecks),
                    static_cast<long long>(elapsed.count()));
        last = stats;
    }
    return last;
}

// ---------------------------------------------------------------------------
// Inputs.

std::vector<std::uint8_t> uniformBytes(std::size_t size, std::uint32_t seed) {
    Random rng(seed);
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng() >> 24);
    return data;
}

// Values 0..alphabet-1, each half as likely as the one before (roughly), so
// that a few counts run into the limits.
std::vector<std::uint8_t> skewedBytes(std::size_t size, unsigned alphabet, std::uint32_t seed) {
    Random rng(seed);
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& b : data) {
        unsigned v = 0;
        while (v + 1 < alphabet && (rng() & 1)) ++v;
        b = static_cast<std::uint8_t>(v * 37 + 11);
    }
    return data;
}

// A value drawn from 200 with weights 1/(rank+1): a wide order-0 context
// whose counts reach the limit. (Its total stays below 16383: the count
// limit halves it first; StepsHalveAtTheCodersLimitBelowTheFirstContext sets
// contexts that reach it.)
std::vector<std::uint8_t> zipfBytes(std::size_t size, std::uint32_t seed) {
    Random rng(seed);
    std::vector<double> cumulative;
    double sum = 0;
    for (int r = 0; r < 200; ++r) cumulative.push_back(sum += 1.0 / (r + 1));
    std::vector<std::uint8_t> data(size);
    for (std::uint8_t& b : data) {
        const double x = static_cast<double>(rng()) / 4294967296.0 * sum;
        unsigned r = 0;
        while (r + 1 < cumulative.size() && cumulative[r] < x) ++r;
        b = static_cast<std::uint8_t>(r * 7 + 3);
    }
    return data;
}

// Stretches of text-like data (each byte depends on the one before), long
// runs of uniform random bytes that make the compressor flush, and runs of a
// single byte value.
std::vector<std::uint8_t> mixedBytes(std::size_t size, std::uint32_t seed) {
    Random rng(seed);
    std::vector<std::uint8_t> data;
    std::uint8_t previous = 'a';
    while (data.size() < size) {
        const unsigned kind = rng() % 3;
        const std::size_t length = 2048 + rng() % 16384;
        for (std::size_t i = 0; i < length && data.size() < size; ++i) {
            if (kind == 0) {
                const unsigned step = rng() % 16 < 12 ? 1 + rng() % 3 : rng() % 40;
                previous = static_cast<std::uint8_t>('0' + (previous - '0' + step) % 40);
            } else if (kind == 1) {
                previous = static_cast<std::uint8_t>(rng() >> 24);
            } else if (i == 0) {
                previous = static_cast<std::uint8_t>(rng() >> 24);
            }
            data.push_back(previous);
        }
    }
    return data;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flushes only where the compressor would make them, or also at every 3001st
// pass and at one pass in 2500 on average.
const FlushPlan COMPRESSOR_ONLY{};
const FlushPlan EXTRA_FLUSHES{3001, 2500};

TEST(ModelDifferential, RandomData) {
    runBothLimits("uniform bytes", uniformBytes(32 * 1024, 1), EXTRA_FLUSHES, COMPRESSOR_ONLY, 11);
    runBothLimits("12 skewed values", skewedBytes(64 * 1024, 12, 2), EXTRA_FLUSHES, EXTRA_FLUSHES, 12);
    runBothLimits("200 values, 1/rank", zipfBytes(96 * 1024, 3), COMPRESSOR_ONLY, EXTRA_FLUSHES, 13);
    runBothLimits("text, random and constant runs", mixedBytes(96 * 1024, 4), EXTRA_FLUSHES, EXTRA_FLUSHES, 14);
    runBothLimits("short", uniformBytes(300, 5), FlushPlan{7, 0}, FlushPlan{0, 3}, 15);
}

// Below the first context the steps halve a context whose total under the
// present exclusion reaches 16383, as often as it takes, before they code in
// it or escape from it; data rarely gets there (the count limit halves a
// context first), so the contexts are set. The order-2 context holds symbols
// 0, 1, ... with count 255 but the last; where an entry is excluded, the
// order-3 context holds 0 and 0xFE, and marks 0 when the step escapes from it.
TEST(ModelDifferential, StepsHalveAtTheCodersLimitBelowTheFirstContext) {
    struct Case {
        const char* name;
        int entries;
        int lastCount;
        bool excluded;
        std::uint8_t symbol;  // 200 is not in the order-2 context: it escapes
    };
    const Case cases[] = {
        {"total 16383: halved once", 65, 62, false, 1},
        {"total 16382: not halved", 65, 61, false, 1},
        {"total 16383 less an excluded 255: not halved", 65, 62, true, 1},
        {"256 entries of 255: halved twice", 256, 255, false, 1},
        {"256 entries of 255, one excluded: halved twice", 256, 255, true, 1},
        {"escape after the halving", 65, 62, false, 200},
        {"escape under exclusion after the halving", 100, 255, true, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lockstep lockstep(255, 21);
        std::vector<std::uint8_t> symbols, counts;
        for (int i = 0; i < c.entries; ++i) {
            symbols.push_back(static_cast<std::uint8_t>(i));
            counts.push_back(static_cast<std::uint8_t>(i + 1 == c.entries ? c.lastCount : 255));
        }
        if (c.excluded) {
            ASSERT_TRUE(lockstep.setEntries(MAX_ORDER, {0, 0xFE}, {1, 1}));
        }
        ASSERT_TRUE(lockstep.setEntries(MAX_ORDER - 1, symbols, counts));
        RunStats stats;
        EXPECT_TRUE(lockstep.run({c.symbol}, FlushPlan{}, stats));
    }
}

// The escape count for every last index L and every largest count m, in a
// context whose first entry has count m and whose other entries count 1. The
// fast model codes the end symbol through its step, whose first range is the
// escape from that context: [S, total).
TEST(ModelDifferential, EscapeCountForEveryLengthAndLargestCount) {
    ReferenceModel reference;
    ContextModel fast;
    ASSERT_TRUE(initModel(reference, 255));
    ASSERT_TRUE(initModel(fast, 255));
    std::uint8_t symbols[256], counts[256];
    for (int i = 0; i < 256; ++i) {
        symbols[i] = static_cast<std::uint8_t>(i);
        counts[i] = 1;
    }
    int mismatches = 0;
    for (int last = 0; last < 256 && mismatches < 10; ++last) {
        for (int m = 1; m < 256 && mismatches < 10; ++m) {
            counts[0] = static_cast<std::uint8_t>(m);
            std::uint16_t want[258];
            ASSERT_TRUE(setContextEntries(reference, MAX_ORDER, symbols, counts, last + 1));
            ASSERT_TRUE(setContextEntries(fast, MAX_ORDER, symbols, counts, last + 1));
            buildCumulativeTable(reference, want);
            RecordingCoder recorder;
            zov::encodeControl(fast, recorder, SYMBOL_EOF);
            ASSERT_EQ(recorder.ranges.size(), 6u);
            const SymbolRange& escape = recorder.ranges[0];
            if (escape.total != want[0] || escape.high != want[0] || escape.low != want[1]) {
                ADD_FAILURE() << "L " << last << " m " << m << ": escape " << rangeText(escape)
                              << ", reference total " << want[0] << " sum " << want[1];
                ++mismatches;
            }
            // Clears the marks of the build; changes no count.
            updateModel(reference, SYMBOL_FLUSH);
        }
    }
    freeModel(fast);
}

// Whole files, except the two that do not compress: there the compressor
// flushes every 256 symbols, and each flush makes the reference walk its
// whole tree, so the time grows with the square of the length. Their first
// 32 KiB already flush about a hundred times.
TEST(ModelDifferential, TestDataFiles) {
    const std::string dir = std::string(ZOV_TEST_DATA) + "/golden/inputs/";
    const struct {
        const char* name;
        std::size_t limit;
    } files[] = {{"README", 0},         {"abccycle.bin", 0},        {"alice29.txt", 0},   {"all256.bin", 0},
                 {"b255.bin", 0},       {"b256.bin", 0},            {"b257.bin", 0},      {"d100.bin", 0},
                 {"d101.bin", 0},       {"empty.dat", 0},           {"fireworks.jpeg", 32768}, {"geo.protodata", 0},
                 {"html", 0},           {"kppkn.gtb", 0},           {"one.dat", 0},       {"paper-100k.pdf", 32768},
                 {"prog.h", 0},         {"readonly.txt", 0},        {"threshold.bin", 0}, {"zeros.dat", 0}};
    std::uint32_t seed = 100;
    for (const auto& file : files) {
        std::vector<std::uint8_t> data = readFile(dir + file.name);
        ASSERT_TRUE(!data.empty() || std::string(file.name) == "empty.dat") << file.name;
        if (file.limit != 0 && data.size() > file.limit) data.resize(file.limit);
        const RunStats stats = runBothLimits(file.name, data, COMPRESSOR_ONLY, EXTRA_FLUSHES, seed++);
        // A text reaches every way through the decoder's step, and many of
        // its bytes are found in the first context.
        if (std::string(file.name) == "alice29.txt") {
            EXPECT_GT(stats.foundFirst, data.size() / 4);
            EXPECT_GT(stats.paths.front, 0u);
            EXPECT_GT(stats.paths.target, 0u);
            EXPECT_GT(stats.paths.nothingCounted, 0u);
        }
    }
}

}  // namespace
