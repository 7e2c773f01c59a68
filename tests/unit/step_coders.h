// Coders that the tests drive the model's real steps with (model.h).
#ifndef ZOV_TESTS_STEP_CODERS_H
#define ZOV_TESTS_STEP_CODERS_H

#include <cstdint>
#include <vector>

#include "common/symbol_range.h"

namespace zov::test_coders {

// The compressor's coder in the tests: keeps the ranges.
struct RecordingCoder {
    std::vector<SymbolRange> ranges;
    void encode(const SymbolRange& range) { ranges.push_back(range); }
};

// The decompressor's coder in the tests, with the target chosen by a rule
// from the total and the number of ranges taken in before it (the contexts
// are visited from order 3 down, one range each, so that number names the
// order of the visit), and every range taken in kept. A point is the target
// itself, as a code value of width 1: target t lies at t + 1.
template <class Choose>
struct ChoosingCoder {
    Choose choose;  // (total, ranges taken in so far) -> target
    std::vector<SymbolRange> ranges;
    struct Point {
        unsigned scaled;
    };
    Point point(unsigned total) { return {choose(total, ranges.size()) + 1}; }
    bool atLeast(const Point& at, unsigned x) const { return at.scaled > x; }
    unsigned target(const Point& at) const { return at.scaled - 1; }
    void consume(const SymbolRange& range) { ranges.push_back(range); }
};

}  // namespace zov::test_coders

#endif
