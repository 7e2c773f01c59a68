// The context model as the coding loops see it: a record to own, made and
// given back, and the three steps that code with it. What the model holds
// and how it stores it is model_internal.h's, which only src/model/ and the
// tests include.
//
// The steps are templates over the coder they drive, compiled in
// src/model/steps.cpp for the coders of the loops (the arithmetic encoder,
// the compressor's ring to its coder thread, the arithmetic decoder), with
// the model's and the coder's work inlined into one loop over a run of
// symbols; the tests compile them for coders that record and replay ranges.
#ifndef ZOV_MODEL_MODEL_H
#define ZOV_MODEL_MODEL_H

#include <cstddef>
#include <cstdint>

namespace zov::model {

// The control symbols, and the decoder's answers that are not symbols.
constexpr int SYMBOL_EOF = -1;
constexpr int SYMBOL_FLUSH = -2;
// An escape out of the order -2 context, which only a damaged body holds.
constexpr int DAMAGED = 257;
// The model ran out of memory.
constexpr int OUT_OF_MEMORY = 258;

struct ContextModel;  // model_internal.h

// The model as its owner holds it. initModel makes it (or clears one made
// before, keeping its memory); false when memory cannot be had. freeModel
// gives everything back.
struct Model {
    ContextModel* insides = nullptr;
};
bool initModel(Model& model, std::uint16_t countLimit);
void freeModel(Model& model);

// What a decoding step leaves to the next: where the context of the next
// symbol starts, when the step knows it. A run of steps shares one carry,
// with nothing else changing the model in between; a fresh carry always
// serves.
struct StepCarry {
    static constexpr std::uint32_t UNKNOWN = 0xFFFFFFFF;
    std::uint32_t topBlock = UNKNOWN;
    // The compressor's: the page of order-3 slots of the context after the
    // next byte, as its look-ahead read it (0: not read, or not made then).
    std::uint32_t aheadPage = 0;
};

// `Coder` for the compressor's steps: encode(const SymbolRange&).
// Codes and counts the bytes from `at` up to `stop` (the bytes after them up
// to `end` are the ones to come). `at` ends past the last byte taken in, or
// past the one that ran out of memory, when it returns false.
template <class Coder>
bool encodeBytes(Model& model, Coder& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                 const std::uint8_t* end);
// Codes SYMBOL_EOF or SYMBOL_FLUSH; after SYMBOL_FLUSH the model is halved.
template <class Coder>
void encodeControl(Model& model, Coder& coder, int symbol);

// `Coder` for the decompressor's step: point(total), atLeast(point, x),
// target(point), consume(range), and ok(): false once the coder has taken
// bits past the end of its input.
// Decodes symbols into out[0..room) (room at least 1) until it is full or a
// symbol that is not a byte comes; returns the bytes put out. `last`
// receives the last symbol decoded: a byte value, SYMBOL_EOF, SYMBOL_FLUSH,
// DAMAGED or OUT_OF_MEMORY. A byte decoded once the coder is no longer ok
// stays out of `out`.
template <class Coder>
std::size_t decodeBytes(Model& model, Coder& coder, StepCarry& carry, std::uint8_t* out, std::size_t room,
                        int& last);

// The compressor's coders (its headers define them). Their runs of steps
// come in kernels, builds of the same steps for kinds of processor
// (steps.cpp), one of which is chosen at the first run.
}  // namespace zov::model
namespace zov {
struct EncoderPort;
struct RingPort;
}  // namespace zov
namespace zov::model {
template <>
bool encodeBytes<EncoderPort>(Model& model, EncoderPort& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                              const std::uint8_t* end);
template <>
bool encodeBytes<RingPort>(Model& model, RingPort& coder, const std::uint8_t*& at, const std::uint8_t* stop,
                           const std::uint8_t* end);

// The kernel chosen: "x86-64-v3" where the processor has those instructions
// (AVX2, BMI2, LZCNT, MOVBE), else "baseline". ZOV_KERNEL=baseline in the
// environment forces the baseline, so that both can be tested on one machine.
const char* stepKernel();

}  // namespace zov::model

#endif
