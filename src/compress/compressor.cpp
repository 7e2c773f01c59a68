// The compressor's coding loop: every input byte through its escapes, a flush
// decision every 256 symbols, and the end symbol.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "coder/arithmetic_encoder.h"
#include "compress/flush_decision.h"
#include "model/context_model.h"
#include "zov/zov.h"

namespace zov {

namespace {

constexpr std::size_t INPUT_BLOCK_SIZE = 1 << 16;

struct CompressorState {
    model::ContextModel model;
    ArithmeticEncoder encoder;
    BitWriter writer;
    std::uint8_t input[INPUT_BLOCK_SIZE];
    ~CompressorState() { model::freeModel(model); }
};

// Codes a symbol in the context of the current order and, after each
// escape, in the next one down.
ZOV_HOT_INLINE void encodeSymbol(CompressorState& state, int symbol, SymbolRange& range) {
    int escaped;
    do {
        escaped = model::rangeForSymbol(state.model, symbol, range);
        encodeRange(state.encoder, state.writer, range);
    } while (escaped);
}

// Codes one byte of the input through its escapes and counts it. `ahead`
// points at the bytes after it in the buffer, `end` past the last one.
// Returns false when the model ran out of memory.
ZOV_HOT_INLINE bool codeByte(CompressorState& state, unsigned s, const std::uint8_t* ahead,
                             const std::uint8_t* end) {
    model::ContextModel& model = state.model;
    SymbolRange range;
    model::TopContextList top;
    const int found = model::findInTopContext(model, s, top, range);
    if (found >= 0) {
        encodeRange(state.encoder, state.writer, range);
        return model::countInTopContext(model, top, found);
    }
    if (model::topContextLikelyEmpty(model)) {
        model::prefetchFollowingContext(model, s);
        if (end - ahead >= 2) model::prefetchAhead(model, s, ahead[0], ahead[1]);
    }
    encodeSymbol(state, static_cast<int>(s), range);
    return model::updateModel(model, static_cast<int>(s)) && model::advanceContexts(model, static_cast<int>(s));
}

}  // namespace

CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out, ProgressListener* progress) {
    CodingResult result;
    std::uint8_t headerBytes[HEADER_SIZE];
    encodeHeader(header, headerBytes);
    if (!out.write(headerBytes, HEADER_SIZE)) {
        result.status = Status::writeError;
        return result;
    }
    std::unique_ptr<CompressorState> state(new (std::nothrow) CompressorState);
    if (!state || !model::initModel(state->model, countLimitOf(header))) {
        result.status = Status::outOfMemory;
        return result;
    }
    model::ContextModel& model = state->model;
    ArithmeticEncoder& encoder = state->encoder;
    BitWriter& writer = state->writer;
    initBitWriter(writer, out, static_cast<std::int64_t>(HEADER_SIZE));
    initEncoder(encoder);

    std::size_t inPos = 0;
    std::size_t inEnd = 0;
    std::int64_t consumed = 0;  // input bytes handed to the loop
    bool inputEnded = false;
    std::uint32_t passes = 0;
    bool flushRequest = false;
    FlushDecision decision;
    SymbolRange range;

    for (;;) {
        ++passes;
        if ((passes & 0xFF) == 0) {
            // printProgress, then the decision on the same figures.
            const std::int64_t outputFigure = compressedBytesWritten(encoder, writer);
            if (progress) progress->progress(consumed, outputFigure);
            flushRequest = shouldFlush(decision, consumed, outputFigure);
        }
        if (inPos == inEnd && !inputEnded && !flushRequest) {
            const std::ptrdiff_t got = in.read(state->input, INPUT_BLOCK_SIZE);
            if (got < 0) {
                result.status = Status::readError;
                return result;
            }
            inPos = 0;
            inEnd = static_cast<std::size_t>(got);
            inputEnded = got == 0;
        }
        bool learned;  // the model took the symbol in (false: out of memory)
        if (!flushRequest && inPos < inEnd) {
            // A byte, and after it, in one stretch, the bytes the buffer holds
            // for the passes before the next check.
            const std::size_t stretch = std::min<std::size_t>(inEnd - inPos, 256 - (passes & 0xFF));
            const std::uint8_t* at = state->input + inPos;
            const std::uint8_t* const stop = at + stretch;
            const std::uint8_t* const end = state->input + inEnd;
            do {
                const unsigned s = *at++;
                learned = codeByte(*state, s, at, end);
            } while (learned && at != stop);
            const auto coded = static_cast<std::size_t>(at - (state->input + inPos));
            inPos += coded;
            consumed += static_cast<std::int64_t>(coded);
            passes += static_cast<std::uint32_t>(coded - 1);
        } else {
            const int symbol = flushRequest ? model::SYMBOL_FLUSH : model::SYMBOL_EOF;
            encodeSymbol(*state, symbol, range);
            if (symbol == model::SYMBOL_EOF) break;
            model::halveAll(model);
            flushRequest = false;
            learned = model::updateModel(model, symbol) && model::advanceContexts(model, symbol);
        }
        if (!learned) {
            // What reached the sink stays; the bits still buffered are lost.
            writeCompleteBytes(writer);
            result.status = Status::outOfMemory;
            return result;
        }
        // A failed write is seen at the end of a stretch; until then the
        // writer keeps counting and writes nothing more.
        if (writer.failed) {
            result.status = Status::writeError;
            return result;
        }
    }
    finishEncoder(encoder, writer);
    if (!flushBitWriter(writer)) {
        result.status = Status::writeError;
        return result;
    }
    result.plainBytes = consumed;
    result.compressedBytes = compressedBytesWritten(encoder, writer);
    return result;
}

Status compressBuffer(const std::uint8_t* data, std::size_t size, const FileHeader& header,
                      std::vector<std::uint8_t>& image) {
    FileHeader surveyed = header;
    ByteSurvey survey;
    surveyBytes(survey, data, size);
    applySurvey(survey, surveyed);
    MemorySource source(data, size);
    VectorSink sink;
    const CodingResult result = compressFile(surveyed, source, sink, nullptr);
    image = std::move(sink.bytes);
    return result.status;
}

}  // namespace zov
