// The compressor's flush decision, made every 256 symbols: did the last
// stretch grow the output by more than 94 percent of its input? Its inputs
// are the figures of the progress line and nothing else, because the decision
// changes the coded output.
//
// The figures are formed as signed 32-bit numbers by the format's arithmetic;
// their differences over 256 passes are the same whether the figures are kept
// in 32 or 64 bits, so 64-bit figures (which stay right past 2 GiB) decide
// identically.
#ifndef ZOV_COMPRESS_FLUSH_DECISION_H
#define ZOV_COMPRESS_FLUSH_DECISION_H

#include <cstdint>

namespace zov {

struct FlushDecision {
    std::int64_t previousInput = 0;
    std::int64_t previousOutput = 0;
};

// Takes the two figures of this check, remembers them for the next one, and
// answers whether this pass codes the flush symbol. The first check measures
// the 12 header bytes as output, since both previous figures start at 0.
inline bool shouldFlush(FlushDecision& decision, std::int64_t inputFigure, std::int64_t outputFigure) {
    const std::int32_t dIn = static_cast<std::int32_t>(inputFigure - decision.previousInput);
    const std::int32_t dOut = static_cast<std::int32_t>(outputFigure - decision.previousOutput);
    decision.previousInput = inputFigure;
    decision.previousOutput = outputFigure;
    if (dIn == 0) return false;  // not reached: checks are 255 or 256 input bytes apart
    const std::int32_t ratio = static_cast<std::int32_t>(static_cast<std::uint32_t>(dOut) * 100u) / dIn;
    return static_cast<std::int16_t>(ratio) > 94;
}

}  // namespace zov

#endif
