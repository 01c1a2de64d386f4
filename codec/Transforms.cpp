// Transforms.cpp: the 8x8 DCT pair (ITU T.81 A.3.3) as direct 64-term floating-point sums over a
// cosine table, with the level shift of 128 applied to the DC coefficient alone (as -/+ 1024).
#include "codec/Tessel.h"

#include <cmath>

namespace monoka {

namespace {

// A sum rounded to the nearest integer (ties to even, the default rounding mode) and kept in
// 16 bits; a sum outside the 16-bit range wraps, as a 16-bit store does.
inline std::int16_t Round16(double Value) { return static_cast<std::int16_t>(std::llrint(Value)); }

// The products of two cosines for every term of every output, in the order each sum takes its
// terms. Forward: term t = x*8 + y (x outer, y inner) of output o = u*8 + v holds
// CosTable[x][v] * CosTable[y][u]. Inverse: term t = v*8 + u (v outer, u inner) of output
// o = y*8 + x holds CosTable[x][v] * CosTable[y][u]. Each product is the double the direct sum
// forms, so using it changes no bit; indexing by term first lets one pass over a term feed all
// 64 outputs, which the compiler runs two or four outputs at a time.
using TProductTable = std::array<std::array<double, 64>, 64>;

struct TProducts {
    TProductTable Forward;
    TProductTable Inverse;
};

const TProducts& Products()
{
    static const TProducts Table = [] {
        const TCosTable& C = CosTable();
        TProducts P{};
        for (int A = 0; A < 8; ++A)
            for (int B = 0; B < 8; ++B)
                for (int U = 0; U < 8; ++U)
                    for (int V = 0; V < 8; ++V) {
                        // Forward: x = A, y = B, output (u, v).
                        P.Forward[A * 8 + B][U * 8 + V] = C[A][V] * C[B][U];
                        // Inverse: v = A, u = B, output (y, x) = (U, V).
                        P.Inverse[A * 8 + B][U * 8 + V] = C[V][A] * C[U][B];
                    }
        return P;
    }();
    return Table;
}

}  // namespace

constinit const std::array<double, 64> DCTScale = []() constexpr {
    std::array<double, 64> Scale{};
    for (int U = 0; U < 8; ++U)
        for (int V = 0; V < 8; ++V) {
            if (U == 0 && V == 0)
                Scale[U * 8 + V] = 0.125;
            else if (U == 0 || V == 0)
                Scale[U * 8 + V] = 0.17678;  // the decimal constant, not 1/(4 sqrt 2)
            else
                Scale[U * 8 + V] = 0.25;
        }
    return Scale;
}();

const TCosTable& CosTable()
{
    static const TCosTable Table = [] {
        constexpr long double Pi = 3.14159265358979323846264338327950288L;
        TCosTable T{};
        for (int X = 0; X < 8; ++X)
            for (int U = 0; U < 8; ++U) {
                const long double Angle = ((2 * X + 1) * Pi) * U / 16;
                T[X][U] = static_cast<double>(std::cos(Angle));
            }
        return T;
    }();
    return Table;
}

void InitCosTable()
{
    CosTable();
    Products();
}

void PlainForwardDct(TBlock& Block)
{
    const TCosTable& C = CosTable();
    TBlock Result;
    for (int U = 0; U < 8; ++U)
        for (int V = 0; V < 8; ++V) {
            double Acc = 0;
            for (int X = 0; X < 8; ++X)
                for (int Y = 0; Y < 8; ++Y) Acc += (C[X][V] * C[Y][U]) * Block[Y * 8 + X];
            Result[U * 8 + V] = Round16(Acc * DCTScale[U * 8 + V]);
        }
    Result[0] = std::int16_t(Result[0] - 1024);
    Block = Result;
}

void PlainInverseDct(TBlock& Block)
{
    const TCosTable& C = CosTable();
    Block[0] = std::int16_t(Block[0] + 1024);
    TBlock Result;
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) {
            double Acc = 0;
            for (int V = 0; V < 8; ++V)
                for (int U = 0; U < 8; ++U) Acc += ((C[X][V] * C[Y][U]) * Block[U * 8 + V]) * DCTScale[U * 8 + V];
            Result[Y * 8 + X] = Round16(Acc);
        }
    Block = Result;
}

void FastForwardDct(TBlock& Block)
{
    const TProductTable& P = Products().Forward;
    alignas(32) double Acc[64] = {};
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
void FastInverseDct(TBlock& Block)
{
    const TProductTable& P = Products().Inverse;
    Block[0] = std::int16_t(Block[0] + 1024);
    alignas(32) double Acc[64] = {};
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

void TTessel::ForwardDCT() { FastForwardDct(FBlock); }

void TTessel::InverseDCT() { FastInverseDct(FBlock); }

}  // namespace monoka
