// Both builds of the scan that meets the exclusion in a wide list
// (excludedScan) against a plain loop over the entries: every length across
// the chunks of 16 and 32, sets from one symbol to all of them, the position
// asked for anywhere, lists with and without the position index, and the
// bytes after the list's end holding whatever a block may hold there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "model/model_internal.h"

namespace zov::model {
namespace {

struct Scan {
    const char* name;
    ExcludedScan scan;
};

std::vector<Scan> scans() {
    std::vector<Scan> all{{"walk", excludedByWalk}};
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) all.push_back({"lanes", excludedByLanes});
#endif
    return all;
}

// A wide list's arrays, each followed by the slack a block keeps, with
// `tail` in every byte past the entries.
struct WideList {
    std::uint8_t symbols[256 + ARENA_SLACK];
    std::uint8_t counts[256 + ARENA_SLACK];
    std::uint8_t position[256];
    std::uint64_t nonzero[4] = {};
    BlockHeader head{};
};

List listOver(WideList& w, int length, bool indexed) {
    List list{};
    list.head = &w.head;
    list.symbols = w.symbols;
    list.counts = w.counts;
    list.nonzero = w.nonzero;
    list.position = indexed ? w.position : nullptr;
    list.length = length;
    return list;
}

TEST(ExclusionScan, BothBuildsAgreeWithAPlainLoop) {
    std::mt19937 random(20270102);
    const int lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256};
    for (const Scan& scan : scans()) {
        SCOPED_TRACE(scan.name);
        for (const int length : lengths)
            for (int round = 0; round < 24; ++round) {
                WideList w;
                // Distinct symbols in any order, counts not increasing with
                // a run of zeros at the end in some rounds.
                std::uint8_t values[256];
                std::iota(values, values + 256, std::uint8_t{0});
                std::shuffle(values, values + 256, random);
                const auto tail = static_cast<std::uint8_t>(round % 3 == 0 ? 0 : round % 3 == 1 ? 0xFF : random());
                std::memset(w.symbols, tail, sizeof w.symbols);
                std::memset(w.counts, tail, sizeof w.counts);
                std::memset(w.position, 0, sizeof w.position);
                const int zeros = round % 4 == 0 ? static_cast<int>(random() % static_cast<unsigned>(length + 1)) : 0;
                std::vector<unsigned> counts(static_cast<std::size_t>(length));
                for (auto& c : counts) c = 1 + static_cast<unsigned>(random() % 255);
                std::sort(counts.begin(), counts.end(), std::greater<>());
                for (int i = 0; i < length; ++i) {
                    w.symbols[i] = values[i];
                    w.counts[i] = static_cast<std::uint8_t>(i >= length - zeros ? 0 : counts[i]);
                    w.position[values[i]] = static_cast<std::uint8_t>(i);
                    if (w.counts[i] != 0) setBit(w.nonzero, values[i]);
                }
                // Excluded: none of the list, one entry, about a quarter,
                // half, or all of it, and byte values outside the list.
                Exclusion exclusion;
                const unsigned share = round % 6 == 5 ? 4 : static_cast<unsigned>(round % 6);
                for (int v = 0; v < 256; ++v)
                    if (share != 0 && random() % 4 < share) setBit(exclusion.bits, static_cast<unsigned>(v));
                if (round % 6 == 0) setBit(exclusion.bits, values[random() % static_cast<unsigned>(length)]);
                exclusion.any = true;
                exclusion.marked = round % 2 ? 256 : 1;  // either way of finding the excluded entries
                const int at = static_cast<int>(random() % static_cast<unsigned>(length));

                unsigned hidden = 0, before = 0, largest = 0;
                std::uint8_t expected[256] = {};
                for (int i = 0; i < length; ++i) {
                    const bool out = testBit(exclusion.bits, w.symbols[i]);
                    hidden += out ? w.counts[i] : 0;
                    before += out && i < at ? w.counts[i] : 0;
                    expected[i] = out ? 0 : w.counts[i];
                    if (largest == 0) largest = expected[i];
                }
                for (const bool indexed : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "length " << length << " round " << round << " at " << at
                                                    << (indexed ? " indexed" : ""));
                    const List list = listOver(w, length, indexed);
                    const ExcludedCounts counted = scan.scan(list, exclusion, at, nullptr);
                    EXPECT_EQ(counted.hidden, hidden);
                    EXPECT_EQ(counted.before, before);
                    EXPECT_EQ(counted.largest, largest);
                    alignas(32) std::uint8_t visible[256];
                    std::memset(visible, 0xA5, sizeof visible);
                    const ExcludedCounts copied = scan.scan(list, exclusion, 0, visible);
                    EXPECT_EQ(copied.hidden, hidden);
                    EXPECT_EQ(copied.before, 0u);
                    EXPECT_EQ(copied.largest, largest);
                    EXPECT_EQ(0, std::memcmp(visible, expected, static_cast<std::size_t>(length)));
                }
            }
    }
}

}  // namespace
}  // namespace zov::model
