// The steps (model.h) compiled for the coders of the coding loops. This is
// the one place where the model's steps meet a coder: each is inlined into
// the step's loop, as it would be into a loop of its own. No header of the
// model includes a coder, and no coder includes the model.
//
// The runs of steps of both directions are built twice on x86-64: for the
// baseline processor and for x86-64-v3 (AVX2, BMI2, LZCNT, MOVBE: the
// instructions of -march=x86-64-v3). The second is the same source, the
// run's body and all it inlines compiled under a target attribute, and is
// chosen at the first run where the processor has those instructions
// (stepKernel, model.h). (The decoder's gained little: 32 MiB, one core,
// 7 alternating rounds, text 0.823 s [0.815..0.828] against 0.836 s
// [0.826..0.839].) What a
// run calls out of line (a block's growth, the writer's output) is the
// baseline build, so nothing of the second runs on a processor without its
// instructions. The one exception is the scan that meets the exclusion
// (excludedScan): the kernel names its own build of it, called out of line
// from the steps of both directions.
#include <cstdlib>
#include <cstring>

#include "compress/encoder_ports.h"
#include "decompress/decoder_port.h"
#include "model/decode_step.h"
#include "model/encode_step.h"

#include "model/kernel_target.h"

#if ZOV_V3_KERNEL
#include <cpuid.h>
#endif

namespace zov::model {

template void encodeControl<EncoderPort>(Model&, EncoderPort&, int);
#if ZOV_CODER_THREAD
template void encodeControl<RingPort>(Model&, RingPort&, int);
#endif

namespace {

// One build of the runs of steps for the loops' coders.
struct Kernel {
    const char* name;
    bool (*encode)(Model&, EncoderPort&, const std::uint8_t*&, const std::uint8_t*, const std::uint8_t*);
#if ZOV_CODER_THREAD
    bool (*encodeToRing)(Model&, RingPort&, const std::uint8_t*&, const std::uint8_t*, const std::uint8_t*);
#endif
    std::size_t (*decode)(Model&, DecoderPort&, StepCarry&, std::uint8_t*, std::size_t, int&);
    ExcludedScan excluded;
};

std::size_t decodeBaseline(Model& model, DecoderPort& coder, StepCarry& carry, std::uint8_t* out, std::size_t room,
                           int& last) {
    return decodeRun(model, coder, carry, out, room, last);
}

template <class Coder>
bool encodeBaseline(Model& model, Coder& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                    const std::uint8_t* end) {
    return encodeRun(model, coder, at, stop, end);
}
constexpr Kernel BASELINE{"baseline", encodeBaseline<EncoderPort>,
#if ZOV_CODER_THREAD
                          encodeBaseline<RingPort>,
#endif
                          decodeBaseline, excludedByWalk};

#if ZOV_V3_KERNEL
template <class Coder>
ZOV_V3_TARGET bool encodeV3(Model& model, Coder& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                            const std::uint8_t* end) {
    return encodeRun(model, coder, at, stop, end);
}
ZOV_V3_TARGET std::size_t decodeV3(Model& model, DecoderPort& coder, StepCarry& carry, std::uint8_t* out,
                                   std::size_t room, int& last) {
    return decodeRun(model, coder, carry, out, room, last);
}
constexpr Kernel V3{"x86-64-v3", encodeV3<EncoderPort>,
#if ZOV_CODER_THREAD
                    encodeV3<RingPort>,
#endif
                    decodeV3, excludedByLanes};

// AVX and AVX2 with the system's support for their registers, as the
// compiler's runtime reports them, and from the processor's own answers the
// three that it does not name everywhere (an LZCNT on a processor without it
// runs as BSR, with other results).
bool hasV3() {
    __builtin_cpu_init();
    if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
          __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2")))
        return false;
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool movbe = (c & bit_MOVBE) != 0, f16c = (c & bit_F16C) != 0;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) == 0) return false;
    return movbe && f16c && (c & bit_LZCNT) != 0;
}
#endif

const Kernel& choose() {
    const char* forced = std::getenv("ZOV_KERNEL");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0) return BASELINE;
#if ZOV_V3_KERNEL
    if (hasV3()) return V3;
#endif
    return BASELINE;
}

const Kernel& kernel() {
    static const Kernel& chosen = choose();
    return chosen;
}

}  // namespace

template <>
bool encodeBytes<EncoderPort>(Model& model, EncoderPort& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                              const std::uint8_t* end) {
    return kernel().encode(model, coder, at, stop, end);
}
#if ZOV_CODER_THREAD
template <>
bool encodeBytes<RingPort>(Model& model, RingPort& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                           const std::uint8_t* end) {
    return kernel().encodeToRing(model, coder, at, stop, end);
}
#endif

template <>
std::size_t decodeBytes<DecoderPort>(Model& model, DecoderPort& coder, StepCarry& carry, std::uint8_t* out,
                                     std::size_t room, int& last) {
    return kernel().decode(model, coder, carry, out, room, last);
}

const char* stepKernel() { return kernel().name; }

ExcludedScan excludedScan() { return kernel().excluded; }

}  // namespace zov::model
