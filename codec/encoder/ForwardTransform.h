// ForwardTransform.h: the encoder's fast forward DCT and quantisation of one 8x8 block straight from
// a sample plane: a separable evaluation whose distance from the direct sums is bounded, used where
// the bound proves the rounded coefficients equal, the direct sums (FastForwardDct) elsewhere.
#pragma once

#include "codec/common/Quantisation.h"
#include "codec/common/Transforms.h"

#include <cstddef>
#include <cstdint>

namespace monoka {

// The quantisation steps of one table as doubles in natural order (entry r*8 + c), the divisors
// the quantisation takes.
using TNaturalSteps = std::array<double, 64>;

// One table's steps in the orders the builds of the transform leave their coefficients in.
struct TQuantSteps {
    TNaturalSteps Natural{};
    alignas(32) std::array<double, 64> Butterfly{};
    alignas(32) std::array<double, 64> Reciprocal{};  // 1 / Butterfly[p], rounded
    // The steps as floats at place v * 8 + u for coefficient (u, v), the single-precision
    // build's order; that build takes only tables whose steps are all 1 .. 255 (SmallSteps).
    alignas(32) std::array<float, 64> Transposed{};
    bool SmallSteps = false;
};
TQuantSteps QuantStepsOf(const TQuantTable& Table);

// The forward DCT of the 8x8 samples at Samples (rows Stride bytes apart) into Block (natural
// order, DC level-shifted), exactly as FastForwardDct gives it: the separable form, with the
// direct sum for each coefficient too near a rounding half for the bound to decide. False, with
// Block undefined, only when the cosine table breaks the bound's assumptions (never with the
// codec's table). The build (AVX2 or not) is chosen as FastForwardDct's is.
bool SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block);
bool ScalarSeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block);
bool Avx2SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block);
// Eight outputs per instruction; only where Avx512Supported(). Where the processor has it (and
// the AVX2 build is in use), it is the build chosen.
bool Avx512SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block);
bool Avx512Supported();
// The encoder's AVX-512 builds are in use: the processor has them, the AVX2 build of the transforms
// is in use, and the environment variable MONOKA_SIMD is not "avx2" (which keeps the AVX2 builds,
// so that the tests can run them whole on any machine).
bool EncoderUsesAvx512();

// The separable form with quantisation of each build by name (what ForwardAndQuantise gives for a
// block that is not flat), so that the tests hold every build to the plain steps; false only as
// above. The AVX2 and AVX-512 builds run only where their instructions are (Avx2Supported(),
// Avx512Supported()).
bool ScalarSeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out);
bool Avx2SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out);
bool Avx512SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out);
// The AVX2 build's first step: the transform in single precision, eight coefficients per
// instruction, with a bound of its own. False, with Out undefined, where the bound leaves a
// quantised value undecided (a few blocks in a hundred of a photograph) or the table has a step
// outside 1 .. 255; Avx2SeparableQuantise then makes the block in double precision.
bool Avx2FloatQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out);

// The block's quantised coefficients in zig-zag order into Out (64 values): the forward DCT of the
// samples as above (the direct sums for the whole block if the separable form is refused), each
// coefficient divided by its step and rounded to the nearest integer, ties to even.
void ForwardAndQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out);

}  // namespace monoka
