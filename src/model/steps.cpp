// The steps (model.h) compiled for the coders of the coding loops. This is
// the one place where the model's steps meet a coder: each is inlined into
// the step's loop, as it would be into a loop of its own. No header of the
// model includes a coder, and no coder includes the model.
#include "compress/encoder_ports.h"
#include "decompress/decoder_port.h"
#include "model/decode_step.h"
#include "model/encode_step.h"

namespace zov::model {

template bool encodeBytes<EncoderPort>(Model&, EncoderPort&, const std::uint8_t*&, const std::uint8_t*,
                                       const std::uint8_t*);
template void encodeControl<EncoderPort>(Model&, EncoderPort&, int);
#if ZOV_CODER_THREAD
template bool encodeBytes<RingPort>(Model&, RingPort&, const std::uint8_t*&, const std::uint8_t*,
                                    const std::uint8_t*);
template void encodeControl<RingPort>(Model&, RingPort&, int);
#endif
template std::size_t decodeBytes<DecoderPort>(Model&, DecoderPort&, StepCarry&, std::uint8_t*, std::size_t, int&);

}  // namespace zov::model
