// The wide scans over symbol and count arrays against plain loops, for every
// length up to past a full list and with the bytes after the end holding
// whatever a block may hold there (the key itself, zeros, large counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "model/byte_scan.h"

namespace zov::model {
namespace {

constexpr int MAX_LENGTH = 272;

// MAX_LENGTH bytes and the slack a block keeps after them: small values
// (counts of text), any values, or one value throughout.
std::vector<std::uint8_t> arrayOf(int kind, std::mt19937& random) {
    std::vector<std::uint8_t> bytes(MAX_LENGTH + ARENA_SLACK);
    for (auto& b : bytes) {
        const auto r = static_cast<unsigned>(random());
        b = static_cast<std::uint8_t>(kind == 0 ? r % 4 : kind == 1 ? r : 7);
    }
    return bytes;
}

TEST(ByteScan, WideScansAgreeWithPlainLoops) {
    std::mt19937 random(20261221);
    for (int round = 0; round < 40; ++round) {
        const std::vector<std::uint8_t> bytes = arrayOf(round % 3, random);
        const std::uint8_t* p = bytes.data();
        for (int n = 0; n <= MAX_LENGTH; ++n) {
            const auto key = static_cast<unsigned>(random() % 256);
            int find = -1, atMost = n, above = n;
            unsigned sum = 0;
            for (int i = n - 1; i >= 0; --i) {
                if (p[i] == key) find = i;
                if (p[i] <= key % 8) atMost = i;
                if (p[i] > key % 8) above = i;
                sum += p[i];
            }
            ASSERT_EQ(findByte(p, n, key), find) << "n " << n << " key " << key;
            ASSERT_EQ(firstAtMost(p, n, key % 8), atMost) << "n " << n;
            ASSERT_EQ(firstAbove(p, n, key % 8), above) << "n " << n;
            ASSERT_EQ(sumBytes(p, n), sum) << "n " << n;

            // The running sum reaching each need from 1 to past the total.
            for (unsigned need = 1; need <= sum + 1; need += 1 + need / 4) {
                int expected = 0;
                unsigned before = 0;
                while (expected < n && before + p[expected] < need) before += p[expected++];
                unsigned gotBefore = 0;
                ASSERT_EQ(findRunningSum(p, n, need, gotBefore), expected) << "n " << n << " need " << need;
                ASSERT_EQ(gotBefore, before);
            }

            // Halving in place leaves the bytes past n alone.
            std::vector<std::uint8_t> shifted = bytes;
            const unsigned shift = 1 + key % 7;
            unsigned shiftedSum = 0;
            for (int i = 0; i < n; ++i) shiftedSum += p[i] >> shift;
            ASSERT_EQ(shiftBytes(shifted.data(), n, shift), shiftedSum);
            for (int i = 0; i < static_cast<int>(bytes.size()); ++i)
                ASSERT_EQ(shifted[i], i < n ? p[i] >> shift : p[i]) << "n " << n << " at " << i;
        }
    }
}

// Counts are kept sorted, largest first. In every sorted array of each kind
// (a few long runs, many short ones, one run throughout), for every entry:
// where its run starts, found from either end, whichever meets it first.
TEST(ByteScan, RunStartAgreesWithPlainLoop) {
    std::mt19937 random(20270101);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::uint8_t> bytes = arrayOf(round % 3, random);
        const int n = round < 3 ? MAX_LENGTH : static_cast<int>(random() % (MAX_LENGTH + 1));
        std::sort(bytes.begin(), bytes.begin() + n, std::greater<>());
        const std::uint8_t* p = bytes.data();
        int start = 0;
        for (int i = 0; i < n; ++i) {
            if (p[i] != p[start]) start = i;
            ASSERT_EQ(runStart(p, i), start) << "n " << n << " i " << i << " round " << round;
        }
    }
}

}  // namespace
}  // namespace zov::model
