// The decompressor that the caller pulls from: the decoding step (model.h)
// driven one piece of output at a time, its state kept between the pieces.
#include <new>

#include "coder/arithmetic_decoder.h"
#include "decompress/decoder_port.h"
#include "model/model.h"
#include "zov/zov.h"

namespace zov {

struct Decompressor::State {
    model::Model model;
    ArithmeticDecoder decoder;
    BitReader reader;
    model::StepCarry carry;  // between reads too: only the steps change the model
    ~State() { model::freeModel(model); }
};

Decompressor::Decompressor() noexcept = default;
Decompressor::~Decompressor() = default;

Status Decompressor::start(ByteSource& in, std::uint16_t countLimit) {
    finished_ = false;
    restored_ = 0;
    // The old model's memory is taken again (initModel clears it).
    if (!state_) state_.reset(new (std::nothrow) State);
    if (!state_ || !model::initModel(state_->model, countLimit)) {
        state_.reset();
        status_ = Status::outOfMemory;
        return status_;
    }
    state_->carry = model::StepCarry{};
    initBitReader(state_->reader, in, static_cast<std::int64_t>(HEADER_SIZE));
    startDecoder(state_->decoder, state_->reader);
    status_ = state_->reader.status;
    return status_;
}

std::ptrdiff_t Decompressor::read(std::uint8_t* buffer, std::size_t capacity) {
    if (!state_ || status_ != Status::ok) return -1;
    DecoderPort port{&state_->decoder, &state_->reader};
    std::size_t n = 0;
    while (n < capacity && !finished_) {
        int last = 0;
        n += model::decodeBytes(state_->model, port, state_->carry, buffer + n, capacity - n, last);
        status_ = statusOfStep(last, state_->reader);
        if (status_ != Status::ok) break;
        if (last == model::SYMBOL_EOF) finished_ = true;
    }
    restored_ += static_cast<std::int64_t>(n);
    if (n == 0 && status_ != Status::ok) return -1;
    return static_cast<std::ptrdiff_t>(n);
}

std::int64_t Decompressor::compressedBytes() const {
    return state_ ? compressedBytesRead(state_->reader) : 0;
}

}  // namespace zov
