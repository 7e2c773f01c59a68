// The decompressor's decoding loop: symbols until the end symbol, each byte
// written, the model halved at every flush symbol.
#include <memory>
#include <new>

#include "coder/arithmetic_decoder.h"
#include "model/context_model.h"
#include "zov/zov.h"

namespace zov {

namespace {

constexpr std::size_t OUTPUT_BLOCK_SIZE = 1 << 16;

struct DecompressorState {
    model::ContextModel model;
    ArithmeticDecoder decoder;
    BitReader reader;
    std::uint8_t output[OUTPUT_BLOCK_SIZE];
    ~DecompressorState() { model::freeModel(model); }
};

}  // namespace

CodingResult decompressBody(ByteSource& in, std::uint16_t countLimit, ByteSink& out, ProgressListener* progress) {
    CodingResult result;
    std::unique_ptr<DecompressorState> state(new (std::nothrow) DecompressorState);
    if (!state || !model::initModel(state->model, countLimit)) {
        result.status = Status::outOfMemory;
        return result;
    }
    model::ContextModel& model = state->model;
    ArithmeticDecoder& decoder = state->decoder;
    BitReader& reader = state->reader;
    initBitReader(reader, in, static_cast<std::int64_t>(HEADER_SIZE));
    startDecoder(decoder, reader);

    std::size_t outPos = 0;
    std::int64_t written = 0;  // bytes put out so far, buffered ones included
    std::uint32_t symbols = 0;  // bytes and flush symbols decoded, for the progress line
    SymbolRange range;
    bool sinkFailed = false;
    auto flushOutput = [&]() {
        if (outPos != 0 && !sinkFailed && !out.write(state->output, outPos)) sinkFailed = true;
        outPos = 0;
    };

    Status status = reader.status;
    while (status == Status::ok) {
        // The plain step at the highest order first (see top_context_step.h);
        // its escape goes on below from the same table.
        model::TopContextList top;
        std::uint16_t target;
        if (model.currentOrder == model::MAX_ORDER && model::topContextTable(model, top)) {
            range.total = static_cast<std::uint16_t>(top.total);
            // The first entry, the likeliest, holds the targets from
            // sum - count to sum (the escape's start): two comparisons settle
            // it without computing the target.
            const DecoderPoint point = decoderPoint(decoder, range.total);
            int found;
            if (targetAtLeast(point, top.sum - top.counts[0]) && !targetAtLeast(point, top.sum)) {
                found = model::decodeFrontOfTopContext(model, top, range);
            } else {
                target = targetOf(point);
                found = model::decodeInTopContext(model, top, target, range);
            }
            if (found >= 0) {
                consumeRange(decoder, reader, range);
                if (reader.status != Status::ok) {
                    status = reader.status;
                    break;
                }
                if ((++symbols & 0xFF) == 0 && progress) progress->progress(compressedBytesRead(reader), written);
                state->output[outPos++] = top.symbols[found];
                ++written;
                if (outPos == OUTPUT_BLOCK_SIZE) flushOutput();
                if (!model::countInTopContext(model, top, found)) {
                    status = Status::outOfMemory;
                    break;
                }
                continue;
            }
            model::adoptTopContextTable(model, top);
        } else {
            model::buildCurrentTable(model, range);
            target = decoderTarget(decoder, range);
        }
        const int symbol = model::decodeSymbol(model, target, range);
        const bool escaped = model.currentOrder < model::MAX_ORDER;
        if (escaped && symbol >= 0 && symbol < 256) model::prefetchAfterDecode(model, static_cast<unsigned>(symbol));
        consumeRange(decoder, reader, range);
        if (reader.status != Status::ok) {
            status = reader.status;
            break;
        }
        if (symbol == model::ESCAPE) continue;
        if (symbol == model::DAMAGED) {
            status = Status::badInput;
            break;
        }
        if (symbol == model::SYMBOL_EOF) break;
        if ((++symbols & 0xFF) == 0 && progress) progress->progress(compressedBytesRead(reader), written);
        if (symbol == model::SYMBOL_FLUSH) {
            model::halveAll(model);
        } else {
            state->output[outPos++] = static_cast<std::uint8_t>(symbol);
            ++written;
            if (outPos == OUTPUT_BLOCK_SIZE) flushOutput();
        }
        if (!model::updateModel(model, symbol) || !model::advanceContexts(model, symbol)) {
            status = Status::outOfMemory;
            break;
        }
    }
    // The bytes restored before any failure are kept.
    flushOutput();
    result.compressedBytes = compressedBytesRead(reader);
    result.plainBytes = written;
    result.status = sinkFailed ? Status::writeError : status;
    return result;
}

Status decompressBuffer(const std::uint8_t* image, std::size_t size, std::vector<std::uint8_t>& data,
                        FileHeader* header) {
    FileHeader parsed;
    if (decodeHeader(image, size, parsed) != HeaderResult::ok) return Status::badInput;
    if (header) *header = parsed;
    MemorySource source(image + HEADER_SIZE, size - HEADER_SIZE);
    VectorSink sink;
    const CodingResult result = decompressBody(source, countLimitOf(parsed), sink, nullptr);
    data = std::move(sink.bytes);
    return result.status;
}

}  // namespace zov
