// The bounds that the model puts on the output's growth between two checks
// when the coder runs on its own thread: the coder's true figures must lie
// inside them, whatever the ranges and the coder's state, and they must be
// close enough to decide nearly every check.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "coder/arithmetic_encoder.h"
#include "coder/interval.h"
#include "compress/coder_thread.h"
#include "compress/flush_bound.h"
#include "zov/zov.h"

namespace zov {
namespace {

// Ranges of one kind of context: `pick` gives a range for a random number.
struct RangeKind {
    const char* what;
    SymbolRange (*pick)(std::mt19937&);
};

unsigned below(std::mt19937& rng, unsigned n) { return static_cast<unsigned>(rng() % n); }

SymbolRange slice(std::mt19937& rng, unsigned total, unsigned widthMost) {
    const unsigned width = 1 + static_cast<unsigned>(rng() % widthMost);
    const unsigned low = static_cast<unsigned>(rng() % (total - width + 1));
    return {static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(low + width), static_cast<std::uint16_t>(total)};
}

const RangeKind KINDS[] = {
    {"any slice of any total",
     [](std::mt19937& r) { const unsigned t = 1 + below(r, MAX_TOTAL - 1); return slice(r, t, t); }},
    {"one count of the largest totals",
     [](std::mt19937& r) { return slice(r, MAX_TOTAL - 1 - below(r, 64), 1); }},
    {"nearly certain",
     [](std::mt19937& r) {
         const unsigned t = 3 + below(r, 16000);
         const unsigned low = below(r, 2);
         return SymbolRange{static_cast<std::uint16_t>(low), static_cast<std::uint16_t>(t - 1 + low),
                            static_cast<std::uint16_t>(t)};
     }},
    {"the whole of a total (an empty context's escape among them)",
     [](std::mt19937& r) {
         const auto t = static_cast<std::uint16_t>(1 + below(r, 300));
         return SymbolRange{0, t, t};
     }},
    {"bytes of a wide context",
     [](std::mt19937& r) { return slice(r, 200 + below(r, 3000), 1 + below(r, 8)); }},
};

struct Window {
    std::int64_t grown;  // the output figure's growth, as the coder has it
    FigureGrowth quick;
    FigureGrowth close;
};

// Codes `before` ranges, then a window of `length`, of kinds picked at
// random from `kinds` (all when empty).
Window codeWindow(std::mt19937& rng, int before, int length, const std::vector<int>& kinds) {
    VectorSink sink;
    static BitWriter writer;
    ArithmeticEncoder encoder;
    initBitWriter(writer, sink, 12);
    initEncoder(encoder);
    auto next = [&] {
        const int kind = kinds.empty() ? static_cast<int>(rng() % std::size(KINDS))
                                       : kinds[rng() % kinds.size()];
        return KINDS[kind].pick(rng);
    };
    for (int i = 0; i < before; ++i) encodeRange(encoder, writer, next());
    const std::int64_t start = before == 0 ? 0 : compressedBytesWritten(encoder, writer);
    QuickBits quick;
    WindowBits close;
    for (int i = 0; i < length; ++i) {
        const SymbolRange range = next();
        addRangeQuickly(quick, range);
        addRange(close, range);
        encodeRange(encoder, writer, range);
    }
    const bool fromStart = before == 0;
    return {compressedBytesWritten(encoder, writer) - start,
            figureGrowth(windowCost(quick, static_cast<std::uint64_t>(length)), fromStart),
            figureGrowth(windowCost(close), fromStart)};
}

TEST(FlushBound, TheCodersGrowthLiesWithinBothBounds) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 20000; ++trial) {
        std::vector<int> kinds;
        if (trial % 2) kinds.push_back(static_cast<int>(rng() % std::size(KINDS)));
        const int before = trial % 5 == 0 ? 0 : static_cast<int>(rng() % 3000);
        const int length = 1 + static_cast<int>(rng() % 1600);
        const Window w = codeWindow(rng, before, length, kinds);
        const std::string what = kinds.empty() ? "mixed" : KINDS[kinds[0]].what;
        for (const FigureGrowth& bound : {w.quick, w.close}) {
            ASSERT_LE(bound.least, w.grown) << what << ", trial " << trial << ", " << length << " ranges";
            ASSERT_GE(bound.most, w.grown) << what << ", trial " << trial << ", " << length << " ranges";
        }
    }
}

// What one range costs, log2(W / w') for the width W before it and w'
// after it, at the extremes of W and between them: within both bounds.
TEST(FlushBound, EachRangeCostsWhatItsBoundsSay) {
    std::mt19937 rng(99);
    const std::uint32_t widths[] = {16386, 16387, 16390, 20000, 24575, 32768, 40000, 49151, 65535, 65536};
    for (int trial = 0; trial < 200000; ++trial) {
        const SymbolRange range = KINDS[trial % std::size(KINDS)].pick(rng);
        QuickBits quick;
        addRangeQuickly(quick, range);
        WindowBits close;
        addRange(close, range);
        const CostBounds bounds[] = {windowCost(quick, 1), windowCost(close)};
        for (const std::uint32_t width : widths) {
            std::uint16_t low = 0;
            auto high = static_cast<std::uint16_t>(width - 1);
            narrowInterval(low, high, range);
            const double cost = std::log2(static_cast<double>(width) / (static_cast<std::uint16_t>(high - low) + 1.0));
            for (const CostBounds& b : bounds) {
                ASSERT_LE(b.least, cost) << range.low << " " << range.high << " " << range.total << " at " << width;
                ASSERT_GE(b.most, cost) << range.low << " " << range.high << " " << range.total << " at " << width;
            }
        }
    }
}

// Windows such as the model makes near the flush threshold, of 256 bytes of
// unlikely symbols (the bounds are the widest there, since the coder's
// width matters the more, the smaller the slice): both bounds within a few
// bytes, the close one the closer.
TEST(FlushBound, BoundsOfTypicalWindowsAreClose) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        const Window w = codeWindow(rng, 1000, 256 + static_cast<int>(rng() % 64), {4});
        EXPECT_LE(w.quick.most - w.quick.least, 20) << "trial " << trial;
        EXPECT_LE(w.close.most - w.close.least, 12) << "trial " << trial;
        EXPECT_LE(w.close.most - w.close.least, w.quick.most - w.quick.least) << "trial " << trial;
    }
}

#if ZOV_CODER_THREAD
// The model takes the quick bounds of a window from the ring's entries in
// one loop, four at a time where it can: the same sums as range by range.
TEST(FlushBound, QuickBoundsOfRingEntriesAreThoseOfTheRanges) {
    std::mt19937 rng(5);
    std::vector<std::uint64_t> entries;
    QuickBits expected;
    for (int i = 0; i < 5000; ++i) {
        const SymbolRange range = KINDS[i % std::size(KINDS)].pick(rng);
        entries.push_back(packRange(range));
        addRangeQuickly(expected, range);
        if (i % 997 == 0 || i == 4999) {
            const QuickBits got = quickBitsOf(entries.data(), entries.size());
            ASSERT_EQ(got.most, expected.most) << entries.size() << " entries";
            ASSERT_EQ(got.least, expected.least) << entries.size() << " entries";
        }
    }
}
#endif

TEST(FlushBound, ForeseenDecisions) {
    struct Case {
        std::int64_t input;
        FigureGrowth growth;
        Foreseen foreseen;
    };
    const Case cases[] = {
        {255, {243, 243}, Foreseen::flush},   {255, {242, 242}, Foreseen::keep},
        {256, {244, 300}, Foreseen::flush},   {256, {0, 243}, Foreseen::keep},
        {256, {243, 244}, Foreseen::unknown}, {255, {200, 250}, Foreseen::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foreseeFlush(c.input, c.growth), c.foreseen)
            << c.input << " bytes in, " << c.growth.least << " to " << c.growth.most << " out";
}

}  // namespace
}  // namespace zov
