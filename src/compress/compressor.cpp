// The compressor's coding loop: every input byte through its escapes, a flush
// decision every 256 symbols, and the end symbol.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "coder/arithmetic_encoder.h"
#include "common/coding_memory.h"
#include "compress/encode_step.h"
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

// The encoder as the coding step sees it.
struct EncoderPort {
    ArithmeticEncoder& encoder;
    BitWriter& writer;
    ZOV_HOT_INLINE void encode(const SymbolRange& range) { encodeRange(encoder, writer, range); }
};

}  // namespace

CodingResult compressFile(const FileHeader& header, ByteSource& in, ByteSink& out, ProgressListener* progress,
                          CodingMemory* memory) {
    CodingResult result;
    std::uint8_t headerBytes[HEADER_SIZE];
    encodeHeader(header, headerBytes);
    if (!out.write(headerBytes, HEADER_SIZE)) {
        result.status = Status::writeError;
        return result;
    }
    std::unique_ptr<CompressorState> own;
    CompressorState* const state = stateForRun(memory, &CodingMemory::Kept::compressor, own);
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
    EncoderPort port{encoder, writer};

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
                learned = encodeByte(model, port, at, end);
                ++at;
            } while (learned && at != stop);
            const auto coded = static_cast<std::size_t>(at - (state->input + inPos));
            inPos += coded;
            consumed += static_cast<std::int64_t>(coded);
            passes += static_cast<std::uint32_t>(coded - 1);
        } else {
            const int symbol = flushRequest ? model::SYMBOL_FLUSH : model::SYMBOL_EOF;
            encodeControl(model, port, symbol);
            if (symbol == model::SYMBOL_EOF) break;
            flushRequest = false;
            learned = true;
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
                      std::vector<std::uint8_t>& image, CodingMemory* memory) {
    FileHeader surveyed = header;
    ByteSurvey survey;
    surveyBytes(survey, data, size);
    applySurvey(survey, surveyed);
    MemorySource source(data, size);
    VectorSink sink;
    const CodingResult result = compressFile(surveyed, source, sink, nullptr, memory);
    image = std::move(sink.bytes);
    return result.status;
}

}  // namespace zov
