// TransformKernels.h: the table-driven DCT sums shared by the scalar and the AVX2 builds of the fast
// transforms (Transforms.cpp, TransformKernelsAvx2.cpp); internal to the codec.
#pragma once

#include "codec/common/Rounding.h"
#include "codec/common/Transforms.h"

#include <cmath>

namespace monoka::dct {

// The products of two cosines for every term of every output, in the order each sum takes its
// terms. Forward: term t = x*8 + y (x outer, y inner) of output o = u*8 + v holds
// CosTable[x][v] * CosTable[y][u]. Inverse: term t = v*8 + u (v outer, u inner) of output
// o = y*8 + x holds CosTable[x][v] * CosTable[y][u]. Each product is the double the direct sum
// forms, so using it changes no bit; indexing by term first lets one pass over a term feed all
// 64 outputs, which the compiler runs two (SSE2) or four (AVX2) outputs at a time. Each output
// still adds its terms one by one in its own order.
using TProductTable = std::array<std::array<double, 64>, 64>;

struct TProducts {
    alignas(64) TProductTable Forward;
    alignas(64) TProductTable Inverse;
};

const TProducts& Products();

// The sums have internal linkage and are always inlined, so that each file's build of them (AVX2
// in TransformKernelsAvx2.cpp) stays its own and no shared copy of another build is ever called.
namespace {

// A sum rounded to the nearest integer (ties to even, the default rounding mode) and kept in
// 16 bits; a sum outside the 16-bit range wraps, as a 16-bit store does.
[[gnu::always_inline]] inline std::int16_t Round16(double Value) { return static_cast<std::int16_t>(RoundHalfEven(Value)); }

[[gnu::always_inline]] inline void ForwardSums(TBlock& Block, const TProductTable& P)
{
    alignas(64) double Acc[64] = {};
    for (int X = 0; X < 8; ++X)
        for (int Y = 0; Y < 8; ++Y) {
            const double Sample = Block[Y * 8 + X];
            const auto& Row = P[X * 8 + Y];
            for (int O = 0; O < 64; ++O) Acc[O] += Row[O] * Sample;
        }
    TBlock Result;
    for (int O = 0; O < 64; ++O) Result[O] = Round16(Acc[O] * DCTScale[O]);
    Result[0] = std::int16_t(Result[0] - 1024);
    Block = Result;
}

// A zero coefficient adds a zero term, which leaves every sum as it is (the sums start at +0 and
// round to nearest, so they never become -0): such terms are skipped. Most dequantised blocks
// hold a handful of non-zero coefficients.
[[gnu::always_inline]] inline void InverseSums(TBlock& Block, const TProductTable& P)
{
    Block[0] = std::int16_t(Block[0] + 1024);
    alignas(64) double Acc[64] = {};
    for (int V = 0; V < 8; ++V)
        for (int U = 0; U < 8; ++U) {
            const std::int16_t Coefficient = Block[U * 8 + V];
            if (Coefficient == 0) continue;
            const double Value = Coefficient;
            const double Scale = DCTScale[U * 8 + V];
            const auto& Row = P[V * 8 + U];
            for (int O = 0; O < 64; ++O) Acc[O] += (Row[O] * Value) * Scale;
        }
    TBlock Result;
    for (int O = 0; O < 64; ++O) Result[O] = Round16(Acc[O]);
    Block = Result;
}

}  // namespace

}  // namespace monoka::dct
