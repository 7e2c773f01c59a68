// The arithmetic decoder as the decoding step (model.h) sees it, and what a
// step's answer means for a decoding run: the pieces that every loop around
// decodeBytes needs.
#ifndef ZOV_DECOMPRESS_DECODER_PORT_H
#define ZOV_DECOMPRESS_DECODER_PORT_H

#include "coder/arithmetic_decoder.h"
#include "common/hot_inline.h"
#include "common/symbol_range.h"
#include "model/model.h"
#include "zov/zov.h"

namespace zov {

// Plain values, which a step copies into its locals for a run and gives back.
struct DecoderPort {
    ArithmeticDecoder* decoder;
    BitReader* reader;
    ZOV_HOT_INLINE DecoderPoint point(unsigned total) {
        return decoderPoint(*decoder, static_cast<std::uint16_t>(total));
    }
    ZOV_HOT_INLINE bool atLeast(const DecoderPoint& at, unsigned x) { return targetAtLeast(at, x); }
    ZOV_HOT_INLINE unsigned target(const DecoderPoint& at) { return targetOf(at); }
    ZOV_HOT_INLINE void consume(const SymbolRange& range) { consumeRange(*decoder, *reader, range); }
    // Bits taken past the end of the body make whatever was decoded from them void.
    ZOV_HOT_INLINE bool ok() const { return reader->status == Status::ok; }
};

// Status::ok for a byte, a flush and the end symbol. Bits taken past the end
// of the body make whatever was decoded from them void.
inline Status statusOfStep(int symbol, const BitReader& reader) {
    if (reader.status != Status::ok) return reader.status;
    if (symbol == model::DAMAGED) return Status::badInput;
    if (symbol == model::OUT_OF_MEMORY) return Status::outOfMemory;
    return Status::ok;
}

}  // namespace zov

#endif
