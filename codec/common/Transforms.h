// Transforms.h: the 8x8 forward and inverse DCT as direct 64-term floating-point sums (the DCT pair
// of ITU T.81 A.3.3), with the JPEG level shift applied to the DC coefficient alone.
#pragma once

#include <array>
#include <cstdint>

namespace monoka {

// 64 signed 16-bit values in natural row-major order: element r*8 + c is row r, column c;
// as coefficients, element u*8 + v has vertical frequency u and horizontal frequency v.
using TBlock = std::array<std::int16_t, 64>;

// CosTable[x][u] = cos((2x + 1) u pi / 16), evaluated in extended precision, stored as doubles.
using TCosTable = std::array<std::array<double, 8>, 8>;

// Fills the cosine table and the product tables once; every later call returns at once.
// The tables are function-local statics, built under the compiler's initialisation guard,
// so several threads may call this and the transforms at the same time.
void InitCosTable();
const TCosTable& CosTable();

// The scale of coefficient u*8 + v: 0.125 at DC, the decimal 0.17678 on the first row and
// column (not 1/(4 sqrt 2) at full precision), 0.25 elsewhere.
extern const std::array<double, 64> DCTScale;

// The transforms as the sums are written: for every output a double accumulator summed in a
// fixed order (forward: x outer, y inner; inverse: v outer, u inner), rounded to the nearest
// integer with ties to even and wrapped to 16 bits. These are the oracles the fast forms are
// proven against.
void PlainForwardDct(TBlock& Block);
void PlainInverseDct(TBlock& Block);

// The same results from precomputed 64 x 64 cosine products, summed in the same order for
// each output; several outputs are summed side by side, which leaves each sum unchanged. The
// AVX2 build is used where the processor has AVX2, chosen once at the first call; the
// environment variable MONOKA_SIMD=0, set before the program starts, keeps the scalar build.
void FastForwardDct(TBlock& Block);
void FastInverseDct(TBlock& Block);
bool TransformsUseAvx2();

// Each build by name, so that the tests hold every one of them to the plain sums.
void ScalarForwardDct(TBlock& Block);
void ScalarInverseDct(TBlock& Block);
// The AVX2 builds may run only where this is true: AVX2 and FMA, which every processor with AVX2
// has, and which the butterflies of both transforms use (their bounds allow a fused step).
bool Avx2Supported();
void Avx2ForwardDct(TBlock& Block);
void Avx2InverseDct(TBlock& Block);

// A * B + C with the product rounded to a double before the addition, exactly as every sum of
// the codec is formed; a build that fused the two (a contracted multiply-add) gives another
// result, which the tests detect.
double ProductThenSum(double A, double B, double C);

}  // namespace monoka
