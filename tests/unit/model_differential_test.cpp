// The fast model against the plain reference model, in lock-step over random
// and real data. Three models see the same symbols: the reference and a fast
// model driven like the compressor (rangeForSymbol until the symbol itself is
// coded), and a fast model driven like the decompressor (buildCurrentTable,
// then decodeSymbol on a target inside the range the reference handed out).
// Both fast models take the fused step at the highest order first where it
// applies (findInTopContext / topContextTable, then countInTopContext), as
// the coding loops do, and the general functions otherwise.
// Every range, every decoded symbol and every order must agree, and at
// checkpoints the whole tree of both fast models must equal the reference's.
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
#include "compress/flush_decision.h"
#include "model/context_model.h"
#include "reference_model.h"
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
        ++visited;
        image += static_cast<char>(view.order);
        for (int b = 0; b < view.order; ++b) image += static_cast<char>(view.history[b]);
        image += static_cast<char>(view.length & 0xFF);
        image += static_cast<char>(view.length >> 8);
        for (int i = 0; i < view.length; ++i) {
            image += static_cast<char>(view.symbols[i]);
            image += static_cast<char>(view.counts[i]);
            image += view.hasChild[i] ? '+' : '-';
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
        for (unsigned i = 0; i < length && at + 3 <= image.size(); ++i, at += 3) {
            line += ' ';
            line += hexByte(byte(at));
            line += ':';
            line += std::to_string(byte(at + 1));
            if (image[at + 2] == '+') line += '+';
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

std::string currentContextsImage(const ContextModel& model) {
    std::string image;
    for (int k = 0; k <= MAX_ORDER; ++k) {
        const ContextView view = currentContext(model, k);
        image += std::to_string(view.length) + ":";
        for (int i = 0; i < view.length; ++i) image += hexByte(view.symbols[i]) + std::to_string(view.counts[i]) + ",";
        image += "|";
    }
    return image;
}

std::string currentContextsImage(const ReferenceModel& model) {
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

struct RunStats {
    std::uint64_t symbols = 0;
    std::uint64_t flushes = 0;
    std::uint64_t treeChecks = 0;
    std::uint64_t plainSteps[2] = {0, 0};  // fused steps taken: compressor side, decompressor side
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
            if (::testing::AssertionResult coded = codeSymbol(symbol); !coded) return coded;
            ++stats.symbols;
            if (symbol == SYMBOL_EOF) break;
            if (symbol == SYMBOL_FLUSH) {
                halveAll(reference_);
                halveAll(coder_);
                halveAll(decoder_);
                flushRequest = false;
                ++stats.flushes;
            }
            updateModel(reference_, symbol);
            advanceContexts(reference_, symbol);
            if (!countSymbol(coder_, coderTop_, coderFound_, symbol, stats.plainSteps[0]) ||
                !countSymbol(decoder_, decoderTop_, decoderFound_, symbol, stats.plainSteps[1]))
                return ::testing::AssertionFailure() << where() << ": counting failed";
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

    // After a symbol is coded: the fused count where the fused step found it.
    static bool countSymbol(ContextModel& model, const zov::model::TopContextList& top, int found, int symbol,
                            std::uint64_t& plainSteps) {
        if (found >= 0) {
            ++plainSteps;
            return countInTopContext(model, top, found);
        }
        return updateModel(model, symbol) && advanceContexts(model, symbol);
    }

    ::testing::AssertionResult codeSymbol(int symbol) {
        coderFound_ = -1;
        decoderFound_ = -1;
        for (int step = 0;; ++step) {
            if (step > MAX_ORDER + 2) return ::testing::AssertionFailure() << where() << ": escaped below order -2";
            const int order = reference_.currentOrder;
            SymbolRange want;
            const int escaped = rangeForSymbol(reference_, symbol, want);
            if (!(want.low < want.high && want.high <= want.total && want.total < zov::MAX_TOTAL))
                return ::testing::AssertionFailure()
                       << where() << " order " << order << ": reference handed out " << rangeText(want);

            SymbolRange got;
            if (step == 0 && symbol >= 0) {
                coderFound_ = findInTopContext(coder_, static_cast<unsigned>(symbol), coderTop_, got);
                if (coderFound_ >= 0 && (escaped || !sameRange(got, want) || coderTop_.symbols[coderFound_] != symbol))
                    return ::testing::AssertionFailure() << where() << ": the fused step found "
                                                         << int{coderTop_.symbols[coderFound_]} << " "
                                                         << rangeText(got) << ", reference " << rangeText(want)
                                                         << (escaped ? " (escape)" : "");
            }
            if (::testing::AssertionResult decoded = decodeStep(step, escaped, symbol, want); !decoded) return decoded;
            if (coderFound_ >= 0) {
                zov::encodeRange(encoder_, *writer_, want);
                return ::testing::AssertionSuccess();
            }
            const int gotEscaped = rangeForSymbol(coder_, symbol, got);
            if (gotEscaped != escaped || !sameRange(got, want) || coder_.currentOrder != reference_.currentOrder)
                return ::testing::AssertionFailure()
                       << where() << " order " << order << ": rangeForSymbol gave " << rangeText(got)
                       << (gotEscaped ? " (escape)" : "") << ", reference " << rangeText(want)
                       << (escaped ? " (escape)" : "");
            zov::encodeRange(encoder_, *writer_, want);
            if (!escaped) return ::testing::AssertionSuccess();
        }
    }

    // The decompressor side of one step: the fused step where it applies,
    // the general functions otherwise, on a target inside the reference's
    // range.
    ::testing::AssertionResult decodeStep(int step, int escaped, int symbol, const SymbolRange& want) {
        const unsigned width = static_cast<unsigned>(want.high - want.low);
        const unsigned pick = rng_() % 3;
        const unsigned offset = pick == 0 ? 0 : pick == 1 ? width - 1 : rng_() % width;
        const auto target = static_cast<std::uint16_t>(want.low + offset);
        const int order = reference_.currentOrder;
        const int wanted = escaped ? ESCAPE : symbol;
        if (step == 0 && topContextTable(decoder_, decoderTop_)) {
            SymbolRange decoded;
            if (decoderTop_.total != want.total)
                return ::testing::AssertionFailure() << where() << ": the fused table's total " << decoderTop_.total
                                                     << ", reference " << want.total;
            decoderFound_ = decodeInTopContext(decoder_, decoderTop_, target, decoded);
            if (decoderFound_ >= 0) {
                if (wanted != decoderTop_.symbols[decoderFound_] || !sameRange(decoded, want))
                    return ::testing::AssertionFailure()
                           << where() << ": target " << target << " decoded by the fused step to "
                           << int{decoderTop_.symbols[decoderFound_]} << " " << rangeText(decoded) << ", reference "
                           << wanted << " " << rangeText(want);
                return ::testing::AssertionSuccess();
            }
            if (!escaped)
                return ::testing::AssertionFailure()
                       << where() << ": target " << target << " is an escape to the fused step, reference " << wanted;
            // The escape is coded by decodeSymbol from the fused table.
            adoptTopContextTable(decoder_, decoderTop_);
        } else {
            SymbolRange built;
            buildCurrentTable(decoder_, built);
            if (built.total != want.total)
                return ::testing::AssertionFailure() << where() << " order " << order << ": buildCurrentTable total "
                                                     << built.total << ", reference " << want.total;
        }
        {
            SymbolRange decoded;
            const int result = decodeSymbol(decoder_, target, decoded);
            if (result != wanted || !sameRange(decoded, want) || decoder_.currentOrder != reference_.currentOrder)
                return ::testing::AssertionFailure()
                       << where() << " order " << order << ": target " << target << " decoded to " << result << " "
                       << rangeText(decoded) << ", reference " << wanted << " " << rangeText(want);
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult compareTrees() {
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
    zov::VectorSink sink_;
    std::unique_ptr<zov::BitWriter> writer_;
    zov::ArithmeticEncoder encoder_;
    std::uint64_t symbolIndex_ = 0;
    int symbol_ = 0;
    std::size_t offset_ = 0;
    std::size_t contexts_ = 0;  // contexts of the reference at the last comparison
    zov::model::TopContextList coderTop_{};
    zov::model::TopContextList decoderTop_{};
    int coderFound_ = -1;  // index found by the fused step this symbol, or -1
    int decoderFound_ = -1;
    bool ok_ = false;
};

// Returns the fused steps taken on the side that took fewer.
std::uint64_t runBothLimits(const std::string& name, const std::vector<std::uint8_t>& data, const FlushPlan& plan15,
                            const FlushPlan& plan255, std::uint32_t seed) {
    std::uint64_t plainSteps = ~std::uint64_t{0};
    for (const std::uint16_t limit : {std::uint16_t{15}, std::uint16_t{255}}) {
        SCOPED_TRACE(name + ", count limit " + std::to_string(limit));
        const auto started = std::chrono::steady_clock::now();
        Lockstep lockstep(limit, seed);
        RunStats stats;
        EXPECT_TRUE(lockstep.run(data, limit == 15 ? plan15 : plan255, stats));
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("%-32s limit %3u: %8llu symbols, %8llu / %8llu fused, %5llu flushes, %4llu tree comparisons, "
                    "%6lld ms\n",
                    name.c_str(), static_cast<unsigned>(limit), static_cast<unsigned long long>(stats.symbols),
                    static_cast<unsigned long long>(stats.plainSteps[0]),
                    static_cast<unsigned long long>(stats.plainSteps[1]),
                    static_cast<unsigned long long>(stats.flushes), static_cast<unsigned long long>(stats.treeChecks),
                    static_cast<long long>(elapsed.count()));
        plainSteps = std::min({plainSteps, stats.plainSteps[0], stats.plainSteps[1]});
    }
    return plainSteps;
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
// whose counts reach the limit, so its total passes 16383 with count limit
// 255.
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

// The escape count for every last index L and every largest count m, in a
// context whose first entry has count m and whose other entries count 1.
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
            std::uint16_t want[258], got[258];
            ASSERT_TRUE(setContextEntries(reference, MAX_ORDER, symbols, counts, last + 1));
            ASSERT_TRUE(setContextEntries(fast, MAX_ORDER, symbols, counts, last + 1));
            buildCumulativeTable(reference, want);
            buildCumulativeTable(fast, got);
            if (got[0] != want[0] || got[1] != want[1]) {
                ADD_FAILURE() << "L " << last << " m " << m << ": total " << got[0] << " sum " << got[1]
                              << ", reference total " << want[0] << " sum " << want[1];
                ++mismatches;
            }
            // Clears the marks of the build; changes no count.
            updateModel(reference, SYMBOL_FLUSH);
            updateModel(fast, SYMBOL_FLUSH);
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
        const std::uint64_t plainSteps = runBothLimits(file.name, data, COMPRESSOR_ONLY, EXTRA_FLUSHES, seed++);
        // Many bytes of a text take the fused step on both sides (fewer
        // with count limit 255, where flushes leave contexts at count 0).
        if (std::string(file.name) == "alice29.txt") {
            EXPECT_GT(plainSteps, data.size() / 4);
        }
    }
}

}  // namespace
