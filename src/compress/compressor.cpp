// The compressor's coding loop: every input byte through its escapes, a flush
// decision every 256 symbols, and the end symbol.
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
        int symbol;
        if (flushRequest) {
            symbol = model::SYMBOL_FLUSH;
        } else {
            if (inPos == inEnd && !inputEnded) {
                const std::ptrdiff_t got = in.read(state->input, INPUT_BLOCK_SIZE);
                if (got < 0) {
                    result.status = Status::readError;
                    return result;
                }
                inPos = 0;
                inEnd = static_cast<std::size_t>(got);
                inputEnded = got == 0;
            }
            if (inPos < inEnd) {
                symbol = state->input[inPos++];
                ++consumed;
            } else {
                symbol = model::SYMBOL_EOF;
            }
        }
        model::TopContextList top;
        int found = -1;  // index of the byte in the plain step, or -1
        if (symbol >= 0) {
            found = model::findInTopContext(model, static_cast<unsigned>(symbol), top, range);
            if (found < 0 && model::topContextLikelyEmpty(model)) {
                model::prefetchFollowingContext(model, static_cast<unsigned>(symbol));
                if (inPos + 2 <= inEnd)
                    model::prefetchAhead(model, static_cast<unsigned>(symbol), state->input[inPos],
                                         state->input[inPos + 1]);
            }
        }
        bool counted;
        if (found >= 0) {
            encodeRange(encoder, writer, range);
            counted = model::countInTopContext(model, top, found);
        } else {
            int escaped;
            do {
                escaped = model::rangeForSymbol(model, symbol, range);
                encodeRange(encoder, writer, range);
            } while (escaped);
            if (symbol == model::SYMBOL_EOF) break;
            if (symbol == model::SYMBOL_FLUSH) {
                model::halveAll(model);
                flushRequest = false;
            }
            counted = model::updateModel(model, symbol) && model::advanceContexts(model, symbol);
        }
        if (!counted) {
            // What reached the sink stays; the bits still buffered are lost.
            writeCompleteBytes(writer);
            result.status = Status::outOfMemory;
            return result;
        }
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
    result.first = consumed;
    result.second = compressedBytesWritten(encoder, writer);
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
