// The decompressor's decoding loop: symbols until the end symbol, each byte
// written, the model halved at every flush symbol.
#include <algorithm>
#include <memory>
#include <new>

#include "coder/arithmetic_decoder.h"
#include "common/coding_memory.h"
#include "decompress/decoder_port.h"
#include "model/model.h"
#include "zov/zov.h"

namespace zov {

namespace {

constexpr std::size_t OUTPUT_BLOCK_SIZE = 1 << 16;

struct DecompressorState {
    model::Model model;
    ArithmeticDecoder decoder;
    BitReader reader;
    std::uint8_t output[OUTPUT_BLOCK_SIZE];
    ~DecompressorState() { model::freeModel(model); }
};

// The run on a state whose model is set up. Inlined into both paths below:
// where the state comes straight from new, the compiler keeps more of the
// loop in registers (2% fewer instructions on a megabyte of text).
ZOV_HOT_INLINE CodingResult decodeRun(DecompressorState* const state, ByteSource& in, ByteSink& out, ProgressListener* progress) {
    CodingResult result;
    model::Model& model = state->model;
    ArithmeticDecoder& decoder = state->decoder;
    BitReader& reader = state->reader;
    initBitReader(reader, in, static_cast<std::int64_t>(HEADER_SIZE));
    startDecoder(decoder, reader);

    std::size_t outPos = 0;
    std::int64_t written = 0;  // bytes put out so far, buffered ones included
    std::uint32_t symbols = 0;  // bytes and flush symbols decoded, for the progress line
    bool sinkFailed = false;
    auto flushOutput = [&]() {
        if (outPos != 0 && !sinkFailed && !out.write(state->output, outPos)) sinkFailed = true;
        outPos = 0;
    };

    DecoderPort port{&decoder, &reader};
    model::StepCarry carry;
    Status status = reader.status;
    while (status == Status::ok) {
        // Up to the end of the buffer or the next progress line, whichever
        // comes first.
        const std::size_t room =
            std::min<std::size_t>(OUTPUT_BLOCK_SIZE - outPos, 256 - (symbols & 0xFF));
        int last = 0;
        const std::size_t n = model::decodeBytes(model, port, carry, state->output + outPos, room, last);
        outPos += n;
        written += static_cast<std::int64_t>(n);
        symbols += static_cast<std::uint32_t>(n);
        status = statusOfStep(last, reader);
        if (status != Status::ok || last == model::SYMBOL_EOF) break;
        const bool flush = last == model::SYMBOL_FLUSH;
        if (flush) ++symbols;
        // The line after every 256th symbol, with the bytes put out before it.
        if ((symbols & 0xFF) == 0 && (n != 0 || flush) && progress)
            progress->progress(compressedBytesRead(reader), flush ? written : written - 1);
        if (outPos == OUTPUT_BLOCK_SIZE) {
            flushOutput();
            // A sink that refused bytes ends the run: decoding on would
            // read the rest of the input for nothing.
            if (sinkFailed) break;
        }
    }
    // The bytes restored before any failure are kept.
    flushOutput();
    result.compressedBytes = compressedBytesRead(reader);
    result.plainBytes = written;
    result.status = sinkFailed ? Status::writeError : status;
    if (result.status == Status::ok) result.codedLength = codedLengthOf(reader);
    return result;
}

}  // namespace

CodingResult decompressBody(ByteSource& in, std::uint16_t countLimit, ByteSink& out, ProgressListener* progress,
                            CodingMemory* memory) {
    CodingResult failed;
    failed.status = Status::outOfMemory;
    if (memory == nullptr) {
        const std::unique_ptr<DecompressorState> state(new (std::nothrow) DecompressorState);
        if (!state || !model::initModel(state->model, countLimit)) return failed;
        return decodeRun(state.get(), in, out, progress);
    }
    std::unique_ptr<DecompressorState> own;
    DecompressorState* const state = stateForRun(memory, &CodingMemory::Kept::decompressor, own);
    if (!state || !model::initModel(state->model, countLimit)) return failed;
    return decodeRun(state, in, out, progress);
}

Status decompressBuffer(const std::uint8_t* image, std::size_t size, std::vector<std::uint8_t>& data,
                        FileHeader* header, CodingMemory* memory) {
    FileHeader parsed;
    if (decodeHeader(image, size, parsed) != HeaderResult::ok) return Status::badInput;
    if (header) *header = parsed;
    MemorySource source(image + HEADER_SIZE, size - HEADER_SIZE);
    VectorSink sink;
    const CodingResult result = decompressBody(source, countLimitOf(parsed), sink, nullptr, memory);
    data = std::move(sink.bytes);
    return result.status;
}

}  // namespace zov
