// Transforms.cpp: the 8x8 DCT pair (ITU T.81 A.3.3) as direct 64-term floating-point sums over a
// cosine table, with the level shift of 128 applied to the DC coefficient alone (as -/+ 1024).
#include "codec/Tessel.h"

#include "codec/common/TransformKernels.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace monoka {

#if defined(__FAST_MATH__)
#error "the codec's sums must be formed exactly as written: build without -ffast-math"
#endif
static_assert(std::numeric_limits<double>::is_iec559, "the sums are IEEE double sums");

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

const dct::TProducts& dct::Products()
{
    static const TProducts Table = [] {
        const TCosTable& C = CosTable();
        TProducts P{};
        for (int A = 0; A < 8; ++A)
            for (int B = 0; B < 8; ++B)
                for (int U = 0; U < 8; ++U)
                    for (int V = 0; V < 8; ++V) {
                        // Forward: term (x, y) = (A, B) of output (u, v) = (U, V).
                        P.Forward[A * 8 + B][U * 8 + V] = C[A][V] * C[B][U];
                        // Inverse: term (v, u) = (A, B) of output (y, x) = (U, V).
                        P.Inverse[A * 8 + B][U * 8 + V] = C[V][A] * C[U][B];
                    }
        return P;
    }();
    return Table;
}


namespace {
// The plain forms round with the library's own function, so that they share nothing with the
// fast forms they are the oracle for.
std::int16_t PlainRound16(double Value) { return static_cast<std::int16_t>(std::llrint(Value)); }
}  // namespace

void PlainForwardDct(TBlock& Block)
{
    const TCosTable& C = CosTable();
    TBlock Result;
    for (int U = 0; U < 8; ++U)
        for (int V = 0; V < 8; ++V) {
            double Acc = 0;
            for (int X = 0; X < 8; ++X)
                for (int Y = 0; Y < 8; ++Y) Acc += (C[X][V] * C[Y][U]) * Block[Y * 8 + X];
            Result[U * 8 + V] = PlainRound16(Acc * DCTScale[U * 8 + V]);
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
            Result[Y * 8 + X] = PlainRound16(Acc);
        }
    Block = Result;
}

void ScalarForwardDct(TBlock& Block) { dct::ForwardSums(Block, dct::Products().Forward); }

void ScalarInverseDct(TBlock& Block) { dct::InverseSums(Block, dct::Products().Inverse); }

namespace {

struct TTransformBuild {
    bool UseAvx2;
    void (*Forward)(TBlock&);
    void (*Inverse)(TBlock&);
};

const TTransformBuild& Build()
{
    static const TTransformBuild Chosen = [] {
        const char* Setting = std::getenv("MONOKA_SIMD");
        const bool Allowed = !(Setting && std::strcmp(Setting, "0") == 0);
        if (Allowed && Avx2Supported()) return TTransformBuild{true, &Avx2ForwardDct, &Avx2InverseDct};
        return TTransformBuild{false, &ScalarForwardDct, &ScalarInverseDct};
    }();
    return Chosen;
}

}  // namespace

void FastForwardDct(TBlock& Block) { Build().Forward(Block); }

void FastInverseDct(TBlock& Block) { Build().Inverse(Block); }

bool TransformsUseAvx2() { return Build().UseAvx2; }

void InitCosTable()
{
    CosTable();
    dct::Products();
    Build();
}

double ProductThenSum(double A, double B, double C) { return A * B + C; }

void TTessel::ForwardDCT() { FastForwardDct(FBlock); }

void TTessel::InverseDCT() { FastInverseDct(FBlock); }

}  // namespace monoka
