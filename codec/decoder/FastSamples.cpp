// FastSamples.cpp: the decoder's fast sample path (see FastSamples.h): the inverse transform as a
// separable sum checked against the direct sum's rounding (in single precision first where AVX2
// runs it, in double precision for the outputs that leaves too near a half), tile placement, and
// the colour conversion by per-channel integer offsets.
//
// The inverse transform's bound. For dequantised coefficients F (DC shifted) with scales s, the
// direct sum D adds up to 64 terms ((c c) F) s, each within 3 roundings of its exact value, so
// |D - R| <= (gamma_3 + gamma_63) A, where R is the exact sum over the same double cosines and
// A = sum |F| s. The separable form first rounds G = F s, then sums 8 products per pass in two
// passes, so |S - R| <= (u + 2 gamma_8 + small) A. Together |S - D| < 84 u A with u = 2^-53, and
// A <= sum |F| / 4; the code uses 2^-46 (sum |F| + 1), more than twice that. When S lies farther
// than the bound from every half-integer, D rounds to the integer S rounds to.
//
// The colour offsets. R = rint(fl(Cr' * 1.402 + Y)) with an integer Y: when the double product p
// lies farther than 1e-9 from every half-integer, the rounding errors of the sum (below 2^-44) cannot
// reach a half, so R = Y + rint(p). Likewise B with Cb' * 1.772, and G = Y + rint(-(p + q)) with
// p = Cb' * 0.34414 and q = Cr' * 0.71414. The few chrominance values whose products lie on a half
// (Cb' = +-125 for blue, the pair Cb' = -50, Cr' = 50 and its mirror for green) are marked and
// converted by the formula itself, pixel by pixel.
//
// Measured (bench/BlockBench.cpp, bench/DecodeBench.cpp): see the figures in those files.
#include "codec/decoder/FastSamples.h"

#include "codec/common/Avx2Transpose.h"
#include "codec/common/Rounding.h"
#include "codec/common/SamplePlanes.h"
#include "codec/common/TransformKernels.h"
#include "platform/CompilerWarnings.h"
#include "platform/Pages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace monoka {

// ---- sample buffers and planes ----

bool TFastPlanes::Suits(int H0, int V0, int Hcb, int Vcb, int Hcr, int Vcr)
{
    const auto ChromaSuits = [](int H, int V) { return H * V == 0 || (H == 1 && V == 1); };
    return H0 >= 1 && H0 <= MaxFactor && V0 >= 1 && V0 <= MaxFactor && ChromaSuits(Hcb, Vcb) && ChromaSuits(Hcr, Vcr);
}

void TFastPlanes::SetUp(std::int32_t PictureWidth, std::int32_t PictureHeight, int LumaH, int LumaV, bool WithColour)
{
    Shape(PictureWidth, PictureHeight, LumaH, LumaV, WithColour);
    Allocate(McuRows);
}

void TFastPlanes::Shape(std::int32_t PictureWidth, std::int32_t PictureHeight, int LumaH, int LumaV, bool WithColour)
{
    Width = PictureWidth;
    Height = PictureHeight;
    H0 = LumaH;
    V0 = LumaV;
    Colour = WithColour;
    McusPerRow = (Width + 8 * H0 - 1) / (8 * H0);
    McuRows = (Height + 8 * V0 - 1) / (8 * V0);
    LumaStride = std::ptrdiff_t(McusPerRow) * 8 * H0;
    ChromaStride = std::ptrdiff_t(McusPerRow) * 8;
    RingRows = 0;
    Placed.reserve(std::size_t(McusPerRow) * std::size_t(McuRows));
    PrefaultPages(Placed.data(), Placed.capacity() * sizeof(std::uint32_t));
    Placed.assign(std::size_t(McusPerRow) * std::size_t(McuRows), 0);
}

void TFastPlanes::Allocate(std::int32_t Rows)
{
    RingRows = std::clamp<std::int32_t>(Rows, 1, std::max<std::int32_t>(McuRows, 1));
    Y.Allocate(std::size_t(LumaStride) * std::size_t(RingRows) * 8 * std::size_t(V0));
    if (Colour) {
        Cb.Allocate(std::size_t(ChromaStride) * std::size_t(RingRows) * 8);
        Cr.Allocate(std::size_t(ChromaStride) * std::size_t(RingRows) * 8);
    }
}

std::uint8_t* TFastPlanes::Tile(std::int32_t Mcu, int Slot, std::ptrdiff_t& Stride)
{
    if (Mcu < 0 || std::int64_t(Mcu) >= std::int64_t(McusPerRow) * McuRows) return nullptr;
    const std::ptrdiff_t Mx = Mcu % McusPerRow, My = Mcu / McusPerRow % RingRows;
    if (Slot < CbSlot) {
        Stride = LumaStride;
        const std::ptrdiff_t Bx = Slot % H0, By = Slot / H0;
        return Y.Data() + (My * 8 * V0 + 8 * By) * LumaStride + Mx * 8 * H0 + 8 * Bx;
    }
    if (!Colour) return nullptr;
    Stride = ChromaStride;
    return (Slot == CbSlot ? Cb : Cr).Data() + My * 8 * ChromaStride + Mx * 8;
}

void TFastPlanes::FillUnplaced() { FillUnplaced(0, McuRows); }

void TFastPlanes::FillUnplaced(std::int32_t First, std::int32_t Last)
{
    const std::uint32_t LumaSlots = (std::uint32_t(1) << (H0 * V0)) - 1;
    const std::uint32_t All = LumaSlots | (Colour ? (1u << CbSlot) | (1u << CrSlot) : 0u);
    const std::size_t End = std::min(Placed.size(), std::size_t(Last) * std::size_t(McusPerRow));
    for (std::size_t Mcu = std::size_t(First) * std::size_t(McusPerRow); Mcu < End; ++Mcu) {
        if ((Placed[Mcu] & All) == All) continue;
        for (int Slot = 0; Slot <= CrSlot; ++Slot) {
            if (!((All >> Slot) & 1) || ((Placed[Mcu] >> Slot) & 1)) continue;
            std::ptrdiff_t Stride = 0;
            std::uint8_t* Tile = this->Tile(std::int32_t(Mcu), Slot, Stride);
            for (int R = 0; R < 8; ++R) std::memset(Tile + R * Stride, 128, 8);
        }
    }
}

// ---- the inverse transform ----

namespace {

// CosTable arranged for the two passes: Column[u][y] = CosTable[y][u], Row[v][x] = CosTable[x][v].
struct TSeparableCosines {
    alignas(64) double Column[8][8];
    alignas(64) double Row[8][8];
};

const TSeparableCosines& SeparableCosines()
{
    static const TSeparableCosines Table = [] {
        const TCosTable& C = CosTable();
        TSeparableCosines T{};
        for (int A = 0; A < 8; ++A)
            for (int B = 0; B < 8; ++B) {
                T.Column[A][B] = C[B][A];
                T.Row[A][B] = C[B][A];
            }
        return T;
    }();
    return Table;
}

inline std::uint8_t Clamp8(std::int64_t Value) { return std::uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

// Output O (row-major) of the direct sum, exactly as InverseSums and PlainInverseDct form it:
// terms in the order v outer, u inner, zero coefficients adding nothing, rounded and kept in 16 bits.
std::int16_t DirectOutput(const std::int16_t* F, int O)
{
    const dct::TProductTable& P = dct::Products().Inverse;
    double Acc = 0;
    for (int V = 0; V < 8; ++V)
        for (int U = 0; U < 8; ++U) {
            const std::int16_t C = F[U * 8 + V];
            if (C == 0) continue;
            Acc += (P[V * 8 + U][O] * double(C)) * DCTScale[U * 8 + V];
        }
    return std::int16_t(RoundHalfEven(Acc));
}

// Largest output magnitude the separable form settles itself; beyond it the direct sum decides (its
// 16-bit wrap included).
constexpr double SettledRange = 32000.0;

// Every output is a sum of F s c c with s <= 1/4 and |c| <= 1, so below a quarter of the magnitude
// (and the bound): below this magnitude, as in any photograph, no output reaches the settled range,
// and the vector builds leave that check out.
inline bool WithinSettledRange(std::int32_t Magnitude) { return Magnitude < 120000; }

// What both builds share: the shifted coefficients, their magnitude and the rows and columns that
// hold non-zero values. True for a block whose only non-zero value is the DC term: every output of
// the direct sum is then 0 + (1 * F0) * 0.125, written here at once.
[[gnu::always_inline]] inline bool Prepare(const TBlock& In, std::int16_t* F, std::int32_t& Magnitude,
                                           unsigned& Rows, unsigned& Columns, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    std::memcpy(F, In.data(), sizeof(TBlock));
    F[0] = std::int16_t(F[0] + 1024);
    std::int32_t Sum = 0;
    std::uint16_t ColumnOr[8] = {};
    std::uint16_t RowOr[8] = {};
    for (int U = 0; U < 8; ++U)
        for (int V = 0; V < 8; ++V) {
            const std::int32_t C = F[U * 8 + V];
            Sum += C < 0 ? -C : C;
            ColumnOr[V] |= std::uint16_t(C);
            RowOr[U] |= std::uint16_t(C);
        }
    Rows = Columns = 0;
    for (int I = 0; I < 8; ++I) {
        Rows |= unsigned(RowOr[I] != 0) << I;
        Columns |= unsigned(ColumnOr[I] != 0) << I;
    }
    Magnitude = Sum;
    if ((Rows & ~1u) == 0 && (Columns & ~1u) == 0) {
        const std::uint8_t Value = Clamp8(RoundHalfEven(double(F[0]) * 0.125));
        for (int R = 0; R < 8; ++R) std::memset(Out + R * Stride, Value, 8);
        return true;
    }
    return false;
}

// T[y][v] = sum over u of Column[u][y] G[u][v], then O[y][x] = sum over v of T[y][v] Row[v][x], with
// G = F s, skipping the rows and columns of zeros.
[[gnu::always_inline]] inline void SeparableSums(const std::int16_t* F, unsigned Rows, unsigned Columns, double (*O)[8])
{
    const TSeparableCosines& K = SeparableCosines();
    alignas(64) double T[8][8] = {};
    for (int U = 0; U < 8; ++U) {
        if (!((Rows >> U) & 1)) continue;
        alignas(64) double G[8];
        for (int V = 0; V < 8; ++V) G[V] = double(F[U * 8 + V]) * DCTScale[U * 8 + V];
        for (int Y = 0; Y < 8; ++Y) {
            const double C = K.Column[U][Y];
            for (int V = 0; V < 8; ++V) T[Y][V] += C * G[V];
        }
    }
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) O[Y][X] = 0;
    for (int V = 0; V < 8; ++V) {
        if (!((Columns >> V) & 1)) continue;
        for (int Y = 0; Y < 8; ++Y) {
            const double Tv = T[Y][V];
            for (int X = 0; X < 8; ++X) O[Y][X] += Tv * K.Row[V][X];
        }
    }
}

inline double Bound(std::int32_t Magnitude) { return (double(Magnitude) + 1) * 0x1p-46; }  // exact: a power of two

}  // namespace

void ScalarInverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    alignas(64) std::int16_t F[64];
    std::int32_t Magnitude = 0;
    unsigned Rows = 0, Columns = 0;
    if (Prepare(Coefficients, F, Magnitude, Rows, Columns, Out, Stride)) return;
    alignas(64) double O[8][8];
    SeparableSums(F, Rows, Columns, O);
    const double Limit = 0.5 - Bound(Magnitude);
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) {
            const double S = O[Y][X];
            std::int64_t N = 0;
            if (std::fabs(S) < SettledRange && std::fabs(S - double(N = RoundHalfEven(S))) < Limit)
                Out[Y * Stride + X] = Clamp8(N);
            else
                Out[Y * Stride + X] = Clamp8(DirectOutput(F, Y * 8 + X));
        }
}

#if defined(__x86_64__)

namespace {

// Prepare, sixteen values at a time.
__attribute__((target("avx2"))) inline bool Avx2Prepare(const TBlock& In, std::int16_t* F, std::int32_t& Magnitude,
                                                        unsigned& Rows, unsigned& Columns, std::uint8_t* Out,
                                                        std::ptrdiff_t Stride)
{
    const __m256i Zero = _mm256_setzero_si256();
    __m256i Sum = Zero, Or = Zero;
    Rows = 0;
    for (int I = 0; I < 4; ++I) {
        __m256i V = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(In.data() + 16 * I));
        if (I == 0) V = _mm256_add_epi16(V, _mm256_setr_epi16(1024, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        _mm256_store_si256(reinterpret_cast<__m256i*>(F + 16 * I), V);
        // Magnitudes as unsigned 16-bit values (that of -32768 is 32768), summed in 32 bits.
        const __m256i A = _mm256_abs_epi16(V);
        Sum = _mm256_add_epi32(Sum, _mm256_add_epi32(_mm256_unpacklo_epi16(A, Zero), _mm256_unpackhi_epi16(A, Zero)));
        Or = _mm256_or_si256(Or, V);
        const unsigned ZeroBytes = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(V, Zero)));
        Rows |= unsigned((ZeroBytes & 0xFFFFu) != 0xFFFFu) << (2 * I);
        Rows |= unsigned((ZeroBytes >> 16) != 0xFFFFu) << (2 * I + 1);
    }
    __m128i S = _mm_add_epi32(_mm256_castsi256_si128(Sum), _mm256_extracti128_si256(Sum, 1));
    S = _mm_add_epi32(S, _mm_shuffle_epi32(S, 0x4E));
    S = _mm_add_epi32(S, _mm_shuffle_epi32(S, 0xB1));
    Magnitude = _mm_cvtsi128_si32(S);
    const __m128i C = _mm_or_si128(_mm256_castsi256_si128(Or), _mm256_extracti128_si256(Or, 1));
    const unsigned ZeroColumns = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(C, _mm_setzero_si128())));
    Columns = 0;
    for (int I = 0; I < 8; ++I) Columns |= unsigned(((ZeroColumns >> (2 * I)) & 3u) != 3u) << I;
    if ((Rows & ~1u) == 0 && (Columns & ~1u) == 0) {
        const std::uint8_t Value = Clamp8(RoundHalfEven(double(F[0]) * 0.125));
        for (int R = 0; R < 8; ++R) std::memset(Out + R * Stride, Value, 8);
        return true;
    }
    return false;
}

// SeparableSums with four columns of every row in registers: each pass runs twice, over the left
// and the right four columns, so that its eight accumulators never leave the registers. Every lane
// forms the products and sums of the scalar loops in the same order, a multiplication and an
// addition each (no fused multiply-add), so the outputs, and with them the bound, are the same.
__attribute__((target("avx2"))) inline void Avx2SeparableSums(const std::int16_t* F, unsigned Rows, unsigned Columns,
                                                              double (*O)[8])
{
    static const TSeparableCosines& K = SeparableCosines();
    alignas(64) double T[8][8];
    for (int Half = 0; Half < 8; Half += 4) {
        __m256d Acc[8];
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) Acc[Y] = _mm256_setzero_pd();
        for (int U = 0; U < 8; ++U) {
            if (!((Rows >> U) & 1)) continue;
            const __m256d G = _mm256_mul_pd(
                _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(F + 8 * U + Half)))),
                _mm256_loadu_pd(&DCTScale[std::size_t(U) * 8 + std::size_t(Half)]));
#pragma GCC unroll 8
            for (int Y = 0; Y < 8; ++Y) Acc[Y] = _mm256_add_pd(Acc[Y], _mm256_mul_pd(_mm256_broadcast_sd(&K.Column[U][Y]), G));
        }
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) _mm256_store_pd(&T[Y][Half], Acc[Y]);
    }
    for (int Half = 0; Half < 8; Half += 4) {
        __m256d Acc[8];
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) Acc[Y] = _mm256_setzero_pd();
        for (int V = 0; V < 8; ++V) {
            if (!((Columns >> V) & 1)) continue;
            const __m256d Row = _mm256_load_pd(&K.Row[V][Half]);
#pragma GCC unroll 8
            for (int Y = 0; Y < 8; ++Y) Acc[Y] = _mm256_add_pd(Acc[Y], _mm256_mul_pd(_mm256_broadcast_sd(&T[Y][V]), Row));
        }
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) _mm256_store_pd(&O[Y][Half], Acc[Y]);
    }
}

// The cosine table is symmetric: c[7-y][u] = c[y][u] for even u and -c[y][u] for odd u. Checked
// once; without it the butterfly below would not stand for the sums above.
bool CosinesMirror()
{
    static const bool Mirror = [] {
        const TSeparableCosines& K = SeparableCosines();
        for (int A = 0; A < 8; ++A)
            for (int B = 0; B < 8; ++B) {
                const double Column = A % 2 ? -K.Column[A][B] : K.Column[A][B];
                const double Row = A % 2 ? -K.Row[A][B] : K.Row[A][B];
                if (K.Column[A][7 - B] != Column || K.Row[A][7 - B] != Row) return false;
            }
        return true;
    }();
    return Mirror;
}

// The outputs of a block made samples a row at a time: each rounded to the nearest integer and
// saturated to 0 .. 255 into Out, and its place marked in Unsettled when it lies too near a half
// for the bound (or, outside InRange, beyond the range where the conversion is exact), for the
// direct sums to decide.
struct TSampleRows {
    std::uint8_t* Out;
    std::ptrdiff_t Stride;
    __m256d Limit, Range;
    bool InRange;
    std::uint64_t Unsettled = 0;

    // Row Y's outputs, x = 0 .. 3 in Low and 4 .. 7 in High.
    [[gnu::always_inline]] __attribute__((target("avx2"))) inline void Row(int Y, __m256d Low, __m256d High)
    {
        const __m256d Sign = _mm256_set1_pd(-0.0);
        __m128i Half[2];
        const __m256d Sums[2] = {Low, High};
        for (int H = 0; H < 2; ++H) {
            const __m256d S = Sums[H];
            const __m256d N = _mm256_round_pd(S, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d Distance = _mm256_andnot_pd(Sign, _mm256_sub_pd(S, N));
            __m256d Far = _mm256_cmp_pd(Distance, Limit, _CMP_NLT_UQ);
            if (!InRange) Far = _mm256_or_pd(Far, _mm256_cmp_pd(_mm256_andnot_pd(Sign, S), Range, _CMP_NLT_UQ));
            Unsettled |= std::uint64_t(_mm256_movemask_pd(Far)) << (Y * 8 + 4 * H);
            // Settled outputs lie within the range and convert exactly; the packs below saturate
            // them to 0 .. 255. An output beyond it converts to anything and is written over later.
            Half[H] = _mm256_cvtpd_epi32(N);
        }
        const __m128i Words = _mm_packs_epi32(Half[0], Half[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + Y * Stride), _mm_packus_epi16(Words, Words));
    }
};

// The separable sums as butterflies, which halves the products of both passes: the even-u terms of
// an output y and of its mirror 7 - y are the same, the odd-u terms the same up to sign, so each
// pass sums the even and the odd terms of the outputs 0 .. 3 apart (at most four terms each) and
// takes their sum for y, their difference for 7 - y. Its bound: every output of a pass is a sum of
// at most four rounded products and one more rounded addition, within gamma_5 of its exact value
// over the same cosines, where the plain pass's eight-term sums allow gamma_8; so the bound of the
// direct sum above covers it as it covers SeparableSums. Each term after a sum's first is added by
// a fused multiply-add, which rounds once where a product and an addition round twice: within the
// same gamma_5 (and the outputs may differ from the unfused ones in their last bits, which the
// margin allows for).

// One coefficient row u's terms of the column pass, columns Half .. Half + 3, added to the sums of
// the outputs y = 0 .. 3 in Acc; nothing when the row is all zeros.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void Avx2ColumnTerms(const std::int16_t* F, const TSeparableCosines& K,
                                                                                    unsigned Rows, int U, int Half, __m256d* Acc)
{
    if (!((Rows >> U) & 1)) return;
    const __m256d G = _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(F + 8 * U + Half)))),
                                    _mm256_loadu_pd(&DCTScale[std::size_t(U) * 8 + std::size_t(Half)]));
#pragma GCC unroll 4
    for (int Y = 0; Y < 4; ++Y) Acc[Y] = _mm256_fmadd_pd(_mm256_broadcast_sd(&K.Column[U][Y]), G, Acc[Y]);
}

// One column v's terms of the row pass, added to the sums of the outputs x = 0 .. 3 of the rows
// First .. First + 3 in Acc; nothing when the column is all zeros.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void Avx2RowTerms(const double (*T)[8], const TSeparableCosines& K,
                                                                                 unsigned Columns, int V, int First, __m256d* Acc)
{
    if (!((Columns >> V) & 1)) return;
    const __m256d Row = _mm256_load_pd(&K.Row[V][0]);
#pragma GCC unroll 4
    for (int Y = 0; Y < 4; ++Y) Acc[Y] = _mm256_fmadd_pd(_mm256_broadcast_sd(&T[First + Y][V]), Row, Acc[Y]);
}

// The separable sums as butterflies (above); the rows go to Samples as the row pass makes them,
// with no store and load of the outputs between.
__attribute__((target("avx2,fma"))) inline void Avx2ButterflySums(const std::int16_t* F, unsigned Rows, unsigned Columns, TSampleRows& Samples)
{
    static const TSeparableCosines& K = SeparableCosines();
    // Column pass, four columns v at a time: T[y][v] for y = 0 .. 3 and their mirrors.
    alignas(64) double T[8][8];
    for (int Half = 0; Half < 8; Half += 4) {
        __m256d Even[4], Odd[4];
#pragma GCC unroll 4
        for (int Y = 0; Y < 4; ++Y) Even[Y] = Odd[Y] = _mm256_setzero_pd();
        for (int U = 0; U < 8; U += 2) {
            Avx2ColumnTerms(F, K, Rows, U, Half, Even);
            Avx2ColumnTerms(F, K, Rows, U + 1, Half, Odd);
        }
#pragma GCC unroll 4
        for (int Y = 0; Y < 4; ++Y) {
            _mm256_store_pd(&T[Y][Half], _mm256_add_pd(Even[Y], Odd[Y]));
            _mm256_store_pd(&T[7 - Y][Half], _mm256_sub_pd(Even[Y], Odd[Y]));
        }
    }
    // Row pass, four rows y at a time: O[y][x] for x = 0 .. 3 in a register, the mirrors 7 .. 4
    // from the difference turned end to end.
    for (int First = 0; First < 8; First += 4) {
        __m256d Even[4], Odd[4];
#pragma GCC unroll 4
        for (int Y = 0; Y < 4; ++Y) Even[Y] = Odd[Y] = _mm256_setzero_pd();
        for (int V = 0; V < 8; V += 2) {
            Avx2RowTerms(T, K, Columns, V, First, Even);
            Avx2RowTerms(T, K, Columns, V + 1, First, Odd);
        }
#pragma GCC unroll 4
        for (int Y = 0; Y < 4; ++Y)
            Samples.Row(First + Y, _mm256_add_pd(Even[Y], Odd[Y]), _mm256_permute4x64_pd(_mm256_sub_pd(Even[Y], Odd[Y]), 0x1B));
    }
}

// The separable sums in single precision, a whole row of eight in each register, as butterflies.
// The bound. With u = 2^-24, the cosines and scales rounded to single precision are within u of
// the double ones, G = F s within two roundings of its exact value, and every output of a pass is
// a sum of at most four products formed by fused multiply-adds (each term within gamma_4) and one
// more addition or subtraction: within gamma_5. So each of the output's terms F s c c is within
// gamma_14 of its value over the double cosines and scales, and |S - R| <= gamma_14 A < 15 u A,
// where R and A are those of the double bound above (A <= sum |F| / 4), and the direct sum lies
// within 84 * 2^-53 A of R. So |S - D| < 4 u sum |F| = 2^-22 sum |F|; the code uses 2^-20
// (sum |F| + 1), four times that, which also covers the rounding of the limit 0.5 - bound itself.
// The butterflies need the mirrored cosines (CosinesMirror); the float table is the double one
// rounded, and rounding keeps the mirror.
struct TFloatCosines {
    alignas(64) float Column[8][8];
    alignas(64) float Row[8][8];
    alignas(64) float Scale[64];
};

const TFloatCosines& FloatCosines()
{
    static const TFloatCosines Table = [] {
        const TSeparableCosines& K = SeparableCosines();
        TFloatCosines T{};
        for (int A = 0; A < 8; ++A)
            for (int B = 0; B < 8; ++B) {
                T.Column[A][B] = float(K.Column[A][B]);
                T.Row[A][B] = float(K.Row[A][B]);
            }
        for (int I = 0; I < 64; ++I) T.Scale[I] = float(DCTScale[std::size_t(I)]);
        return T;
    }();
    return Table;
}

inline float FloatBound(std::int32_t Magnitude) { return float(Magnitude + 1) * 0x1p-20f; }  // exact: below 2^24, times a power of two

// Out[j] = sum over k of K[k][j] In[k] for j = 0 .. 7, skipping the k not in Present: the even k's
// terms and the odd k's summed apart for j = 0 .. 3, their sum for j and their difference for 7 - j.
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline void Avx2FloatPass(const __m256* In, const float (*K)[8],
                                                                                 unsigned Present, __m256* Out)
{
    __m256 Even[4], Odd[4];
#pragma GCC unroll 4
    for (int J = 0; J < 4; ++J) Even[J] = Odd[J] = _mm256_setzero_ps();
#pragma GCC unroll 8
    for (int Kk = 0; Kk < 8; ++Kk) {
        if (!((Present >> Kk) & 1)) continue;
        __m256* Acc = Kk % 2 ? Odd : Even;
#pragma GCC unroll 4
        for (int J = 0; J < 4; ++J) Acc[J] = _mm256_fmadd_ps(_mm256_broadcast_ss(&K[Kk][J]), In[Kk], Acc[J]);
    }
#pragma GCC unroll 4
    for (int J = 0; J < 4; ++J) {
        Out[J] = _mm256_add_ps(Even[J], Odd[J]);
        Out[7 - J] = _mm256_sub_ps(Even[J], Odd[J]);
    }
}

// The block's 64 samples into Out, and the outputs the direct sums must decide (bit 8 y + x).
__attribute__((target("avx2,fma"))) inline std::uint64_t Avx2FloatSamples(const std::int16_t* F, unsigned Rows, unsigned Columns,
                                                                          std::int32_t Magnitude, std::uint8_t* Out,
                                                                          std::ptrdiff_t Stride)
{
    static const TFloatCosines& K = FloatCosines();
    // Column pass: T[y], the row y of T[y][v] = sum over u of Column[u][y] G[u][v].
    __m256 G[8], T[8];
#pragma GCC unroll 8
    for (int U = 0; U < 8; ++U) {
        if (!((Rows >> U) & 1)) continue;
        G[U] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(F + 8 * U)))),
                             _mm256_load_ps(&K.Scale[8 * U]));
    }
    Avx2FloatPass(G, K.Column, Rows, T);
    // Row pass on the columns of T: O'[x], the column x of O[y][x] = sum over v of T[y][v] Row[v][x].
    Avx2Transpose(T);
    __m256 O[8];
    Avx2FloatPass(T, K.Row, Columns, O);
    Avx2Transpose(O);
    const __m256 Sign = _mm256_set1_ps(-0.0f);
    const __m256 Limit = _mm256_set1_ps(0.5f - FloatBound(Magnitude));
    const __m256 Range = _mm256_set1_ps(float(SettledRange));
    const bool InRange = WithinSettledRange(Magnitude);
    std::uint64_t Unsettled = 0;
    __m256i Whole[8];
#pragma GCC unroll 8
    for (int Y = 0; Y < 8; ++Y) {
        const __m256 N = _mm256_round_ps(O[Y], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        __m256 Far = _mm256_cmp_ps(_mm256_andnot_ps(Sign, _mm256_sub_ps(O[Y], N)), Limit, _CMP_NLT_UQ);
        if (!InRange) Far = _mm256_or_ps(Far, _mm256_cmp_ps(_mm256_andnot_ps(Sign, O[Y]), Range, _CMP_NLT_UQ));
        Unsettled |= std::uint64_t(unsigned(_mm256_movemask_ps(Far))) << (8 * Y);
        // Settled outputs lie within the range and convert exactly; the packs below saturate them
        // to 0 .. 255. An output beyond it converts to anything and is written over later.
        Whole[Y] = _mm256_cvtps_epi32(N);
    }
    // Four rows at a time: the packs work within each 128-bit half, the permutation puts each
    // row's eight bytes together.
    const __m256i Order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
#pragma GCC unroll 2
    for (int First = 0; First < 8; First += 4) {
        const __m256i Words01 = _mm256_packs_epi32(Whole[First], Whole[First + 1]);
        const __m256i Words23 = _mm256_packs_epi32(Whole[First + 2], Whole[First + 3]);
        const __m256i Bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(Words01, Words23), Order);
        const __m128i Low = _mm256_castsi256_si128(Bytes), High = _mm256_extracti128_si256(Bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + First * Stride), Low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + (First + 1) * Stride), _mm_unpackhi_epi64(Low, Low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + (First + 2) * Stride), High);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + (First + 3) * Stride), _mm_unpackhi_epi64(High, High));
    }
    return Unsettled;
}

}  // namespace

__attribute__((target("avx2,fma"))) void Avx2InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out,
                                                             std::ptrdiff_t Stride)
{
    alignas(64) std::int16_t F[64];
    std::int32_t Magnitude = 0;
    unsigned Rows = 0, Columns = 0;
    if (Avx2Prepare(Coefficients, F, Magnitude, Rows, Columns, Out, Stride)) return;
    // Single precision settles nearly every output; a block where it leaves some (about one in
    // ten of a photograph's) is made again in double precision, whose bound is some 10^7 times
    // narrower, and what that leaves (hardly ever anything) goes to the direct sums.
    const bool Mirror = CosinesMirror();
    std::uint64_t Unsettled = Mirror ? Avx2FloatSamples(F, Rows, Columns, Magnitude, Out, Stride) : ~std::uint64_t(0);
    if (Unsettled) {
        TSampleRows Samples{Out, Stride, _mm256_set1_pd(0.5 - Bound(Magnitude)), _mm256_set1_pd(SettledRange),
                            WithinSettledRange(Magnitude)};
        if (Mirror) {
            Avx2ButterflySums(F, Rows, Columns, Samples);
        } else {
            alignas(64) double O[8][8];
            Avx2SeparableSums(F, Rows, Columns, O);
            for (int Y = 0; Y < 8; ++Y) Samples.Row(Y, _mm256_load_pd(&O[Y][0]), _mm256_load_pd(&O[Y][4]));
        }
        Unsettled = Samples.Unsettled;
    }
    while (Unsettled) {
        const int I = __builtin_ctzll(Unsettled);
        Unsettled &= Unsettled - 1;
        Out[(I >> 3) * Stride + (I & 7)] = Clamp8(DirectOutput(F, I));
    }
}

bool InverseAvx512Supported()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}

// SeparableSums with a whole row of eight doubles in one register: every lane forms the products
// and sums of the scalar loops in the same order, a multiplication and an addition each (no fused
// multiply-add), so the outputs, and with them the bound, are the same.
MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw"))) void
Avx512InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    alignas(64) std::int16_t F[64];
    std::int32_t Magnitude = 0;
    unsigned Rows = 0, Columns = 0;
    if (Avx2Prepare(Coefficients, F, Magnitude, Rows, Columns, Out, Stride)) return;
    static const TSeparableCosines& K = SeparableCosines();
    // Every loop over the eight rows unrolled, so that T and O stay in registers.
    __m512d T[8];
#pragma GCC unroll 8
    for (int Y = 0; Y < 8; ++Y) T[Y] = _mm512_setzero_pd();
    for (int U = 0; U < 8; ++U) {
        if (!((Rows >> U) & 1)) continue;
        const __m512d G = _mm512_mul_pd(
            _mm512_cvtepi32_pd(_mm256_cvtepi16_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(F + 8 * U)))),
            _mm512_loadu_pd(&DCTScale[std::size_t(U) * 8]));
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) T[Y] = _mm512_add_pd(T[Y], _mm512_mul_pd(_mm512_set1_pd(K.Column[U][Y]), G));
    }
    alignas(64) double Tv[8][8];
#pragma GCC unroll 8
    for (int Y = 0; Y < 8; ++Y) _mm512_store_pd(Tv[Y], T[Y]);
    __m512d O[8];
#pragma GCC unroll 8
    for (int Y = 0; Y < 8; ++Y) O[Y] = _mm512_setzero_pd();
    for (int V = 0; V < 8; ++V) {
        if (!((Columns >> V) & 1)) continue;
        const __m512d Row = _mm512_load_pd(K.Row[V]);
#pragma GCC unroll 8
        for (int Y = 0; Y < 8; ++Y) O[Y] = _mm512_add_pd(O[Y], _mm512_mul_pd(_mm512_set1_pd(Tv[Y][V]), Row));
    }
    const __m512d Limit = _mm512_set1_pd(0.5 - Bound(Magnitude));
    const __m512d Range = _mm512_set1_pd(SettledRange);
    std::uint64_t Unsettled = 0;
#pragma GCC unroll 8
    for (int Y = 0; Y < 8; ++Y) {
        const __m512d S = O[Y];
        const __m512d N = _mm512_roundscale_pd(S, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __mmask8 Far = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(S, N)), Limit, _CMP_NLT_UQ) |
                             _mm512_cmp_pd_mask(_mm512_abs_pd(S), Range, _CMP_NLT_UQ);
        Unsettled |= std::uint64_t(Far) << (Y * 8);
        const __m512d Clamped = _mm512_min_pd(_mm512_max_pd(N, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out + Y * Stride), _mm256_cvtepi32_epi8(_mm512_cvtpd_epi32(Clamped)));
    }
    while (Unsettled) {
        const int I = __builtin_ctzll(Unsettled);
        Unsettled &= Unsettled - 1;
        Out[(I >> 3) * Stride + (I & 7)] = Clamp8(DirectOutput(F, I));
    }
}
MONOKA_AVX512_INTRINSICS_END

#else

void Avx2InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    ScalarInverseDctToSamples(Coefficients, Out, Stride);
}

bool InverseAvx512Supported() { return false; }

void Avx512InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    ScalarInverseDctToSamples(Coefficients, Out, Stride);
}

#endif

void InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride)
{
    static const int Build = !TransformsUseAvx2() ? 0 : InverseAvx512Supported() ? 2 : 1;
    if (Build == 2)
        Avx512InverseDctToSamples(Coefficients, Out, Stride);
    else if (Build == 1)
        Avx2InverseDctToSamples(Coefficients, Out, Stride);
    else
        ScalarInverseDctToSamples(Coefficients, Out, Stride);
}

// ---- colour conversion ----

namespace {

constexpr std::int16_t Inexact = std::numeric_limits<std::int16_t>::min();

// rint(Z) when Z lies farther than 1e-9 from every half-integer, else Inexact, for Z = Numerator /
// 100000 computed as the colour formula computes it: the products of the chrominance values with
// the decimal factors in double precision (each within 1e-14 of the exact decimal product) and
// their sum. So Z lies within 1e-13 of the decimal quotient, which is either exactly a half or at
// least 1e-5 from every half: the whole-number quotient and remainder decide, without the
// extended-precision arithmetic that took milliseconds for the 65,536 green offsets.
std::int16_t OffsetOf(std::int64_t Numerator)
{
    constexpr std::int64_t Unit = 100000;
    const std::int64_t Floor = Numerator >= 0 ? Numerator / Unit : -((-Numerator + Unit - 1) / Unit);
    const std::int64_t Remainder = Numerator - Floor * Unit;
    if (2 * Remainder == Unit) return Inexact;
    return std::int16_t(Floor + (2 * Remainder > Unit));
}

struct TColourOffsets {
    std::int16_t Red[256];   // by Cr
    std::int16_t Blue[256];  // by Cb
    std::vector<std::int16_t> Green;  // by Cb * 256 + Cr
};

// The factors in hundred-thousandths: 1.402, 1.772, 0.34414, 0.71414.
const TColourOffsets& ColourOffsets()
{
    static const TColourOffsets Table = [] {
        TColourOffsets T{};
        T.Green.resize(65536);
        for (int S = 0; S < 256; ++S) {
            const std::int64_t C = S - 128;
            T.Red[S] = OffsetOf(C * 140200);
            T.Blue[S] = OffsetOf(C * 177200);
        }
        for (int Cb = 0; Cb < 256; ++Cb)
            for (int Cr = 0; Cr < 256; ++Cr)
                T.Green[std::size_t(Cb * 256 + Cr)] = OffsetOf(-(std::int64_t(Cb - 128) * 34414 + std::int64_t(Cr - 128) * 71414));
        return T;
    }();
    return Table;
}

inline std::uint8_t ClampOffset(int Value) { return std::uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

// The offsets of one chrominance row spread over the pixels of the picture's width; Marked lists the
// chrominance samples whose pixels need the formula.
struct TRowOffsets {
    std::vector<std::int16_t> Red, Green, Blue;
    std::vector<std::int32_t> Marked;
    // Room for a row of P's offsets (padded for the vector stores), none marked.
    void Prepare(const TFastPlanes& P)
    {
        const std::size_t Padded = std::size_t(P.LumaStride) + 32;
        Red.resize(Padded);
        Green.resize(Padded);
        Blue.resize(Padded);
        Marked.clear();
    }
    // Samples From .. Samples - 1 of a chroma row by the tables, each spread over its H0 columns:
    // what the vector builds leave after their last whole step.
    void FillTail(const TFastPlanes& P, const std::uint8_t* Cb, const std::uint8_t* Cr, std::int32_t From, std::int32_t Samples)
    {
        const TColourOffsets& T = ColourOffsets();
        for (std::int32_t Cx = From; Cx < Samples; ++Cx) {
            const std::int16_t R = T.Red[Cr[Cx]], B = T.Blue[Cb[Cx]];
            const std::int16_t G = T.Green[std::size_t(Cb[Cx]) * 256 + Cr[Cx]];
            if ((R == Inexact) | (G == Inexact) | (B == Inexact)) Marked.push_back(Cx);
            for (int K = 0; K < P.H0; ++K) {
                const std::size_t X = std::size_t(Cx) * std::size_t(P.H0) + std::size_t(K);
                Red[X] = R;
                Green[X] = G;
                Blue[X] = B;
            }
        }
    }
    void Fill(const TFastPlanes& P, std::int32_t ChromaRow)
    {
        const TColourOffsets& T = ColourOffsets();
        Prepare(P);
        const std::uint8_t* Cb = P.CbRow(ChromaRow);
        const std::uint8_t* Cr = P.CrRow(ChromaRow);
        const std::int32_t Samples = (P.Width + P.H0 - 1) / P.H0;
        // The common factors with the spread unrolled.
        if (P.H0 == 2)
            Spread<2>(T, Cb, Cr, Samples, 2);
        else if (P.H0 == 1)
            Spread<1>(T, Cb, Cr, Samples, 1);
        else
            Spread<0>(T, Cb, Cr, Samples, P.H0);
    }
    template <int Factor>
    void Spread(const TColourOffsets& T, const std::uint8_t* Cb, const std::uint8_t* Cr, std::int32_t Samples, int H0)
    {
        const int Step = Factor > 0 ? Factor : H0;
        std::int16_t* R0 = Red.data();
        std::int16_t* G0 = Green.data();
        std::int16_t* B0 = Blue.data();
        for (std::int32_t Cx = 0; Cx < Samples; ++Cx) {
            const std::int16_t R = T.Red[Cr[Cx]], B = T.Blue[Cb[Cx]];
            const std::int16_t G = T.Green[std::size_t(Cb[Cx]) * 256 + Cr[Cx]];
            if ((R == Inexact) | (G == Inexact) | (B == Inexact)) Marked.push_back(Cx);
            const std::size_t X = std::size_t(Cx) * std::size_t(Step);
            for (int K = 0; K < Step; ++K) {
                R0[X + std::size_t(K)] = R;
                G0[X + std::size_t(K)] = G;
                B0[X + std::size_t(K)] = B;
            }
        }
    }
    // The pixels of the marked samples in one picture row, by the formula.
    void Fix(const TFastPlanes& P, std::int32_t ChromaRow, const std::uint8_t* Luma, std::uint8_t* Row) const
    {
        const std::uint8_t* Cb = P.CbRow(ChromaRow);
        const std::uint8_t* Cr = P.CrRow(ChromaRow);
        for (const std::int32_t Cx : Marked)
            for (std::int32_t X = Cx * P.H0; X < std::min(P.Width, (Cx + 1) * P.H0); ++X)
                YccToBgr(Luma[X], Cb[Cx], Cr[Cx], Row + 3 * std::size_t(X));
    }
};

[[gnu::always_inline]] inline void ScalarPixels(const TFastPlanes& P, const TRowOffsets& Offsets, const std::uint8_t* Luma,
                                                std::uint8_t* Row, std::int32_t From)
{
    for (std::int32_t X = From; X < P.Width; ++X) {
        const int Y = Luma[X];
        std::uint8_t* Pixel = Row + 3 * std::size_t(X);
        if (!P.Colour) {
            Pixel[0] = Pixel[1] = Pixel[2] = std::uint8_t(Y);
            continue;
        }
        Pixel[0] = ClampOffset(Y + Offsets.Blue[std::size_t(X)]);
        Pixel[1] = ClampOffset(Y + Offsets.Green[std::size_t(X)]);
        Pixel[2] = ClampOffset(Y + Offsets.Red[std::size_t(X)]);
    }
}

template <class TFill, class TPixels>
[[gnu::always_inline]] inline void ConvertRows(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes,
                                               std::int32_t First, std::int32_t Last, std::int32_t Origin, TFill&& Fill,
                                               TPixels&& Pixels16)
{
    TRowOffsets Offsets;
    std::int32_t Loaded = -1;
    for (std::int32_t Y = First; Y < Last; ++Y) {
        const std::uint8_t* Luma = P.LumaRow(Y);
        std::uint8_t* Row = Pixels + std::size_t(Y - Origin) * RowBytes;
        const std::int32_t ChromaRow = Y / P.V0;
        if (P.Colour && ChromaRow != Loaded) {
            Fill(Offsets, P, ChromaRow);
            Loaded = ChromaRow;
        }
        const std::int32_t Done = Pixels16(P, Offsets, Luma, Row);
        ScalarPixels(P, Offsets, Luma, Row, Done);
        if (P.Colour) Offsets.Fix(P, ChromaRow, Luma, Row);
    }
}

}  // namespace

static void ScalarPlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                            std::int32_t Last, std::int32_t Origin)
{
    ConvertRows(
        P, Pixels, RowBytes, First, Last, Origin,
        [](TRowOffsets& Offsets, const TFastPlanes& Planes, std::int32_t ChromaRow) { Offsets.Fill(Planes, ChromaRow); },
        [](const TFastPlanes&, const TRowOffsets&, const std::uint8_t*, std::uint8_t*) { return 0; });
}

#if defined(__x86_64__)

namespace {

// Byte shuffles that interleave 16 blue, 16 green and 16 red bytes into 48 bytes of pixels:
// [output part][channel][byte].
struct TInterleave {
    alignas(16) std::uint8_t Mask[3][3][16];
};

constexpr TInterleave MakeInterleave()
{
    TInterleave T{};
    for (int Part = 0; Part < 3; ++Part)
        for (int Channel = 0; Channel < 3; ++Channel)
            for (int J = 0; J < 16; ++J) {
                const int N = 16 * Part + J;
                T.Mask[Part][Channel][J] = N % 3 == Channel ? std::uint8_t(N / 3) : 0x80;
            }
    return T;
}

constexpr TInterleave Interleave = MakeInterleave();

__attribute__((target("avx2"))) inline void StorePixels(std::uint8_t* Out, __m128i B, __m128i G, __m128i R)
{
    for (int Part = 0; Part < 3; ++Part) {
        const auto* M = Interleave.Mask[Part];
        const __m128i V = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(B, _mm_load_si128(reinterpret_cast<const __m128i*>(M[0]))),
                         _mm_shuffle_epi8(G, _mm_load_si128(reinterpret_cast<const __m128i*>(M[1])))),
            _mm_shuffle_epi8(R, _mm_load_si128(reinterpret_cast<const __m128i*>(M[2]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 16 * Part), V);
    }
}

__attribute__((target("avx2"))) inline __m128i AddAndClamp(__m256i Luma, const std::int16_t* Offsets)
{
    const __m256i Sum = _mm256_add_epi16(Luma, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Offsets)));
    return _mm_packus_epi16(_mm256_castsi256_si128(Sum), _mm256_extracti128_si256(Sum, 1));
}

// The offsets of one chrominance row computed four samples at a time in double arithmetic: the
// products are those of the formula, rounded to the nearest integer; a product within 1e-9 of a
// half is marked. For green the sum -(p + q) is rounded once (an error below 2^-45), far inside the
// 1e-9 by which the nearest integer is then decided. Other factors than 1 and 2 take the tables.
__attribute__((target("avx2"))) void Avx2FillOffsets(TRowOffsets& O, const TFastPlanes& P, std::int32_t ChromaRow)
{
    if (P.H0 > 2) {
        O.Fill(P, ChromaRow);
        return;
    }
    O.Prepare(P);
    const std::uint8_t* Cb = P.CbRow(ChromaRow);
    const std::uint8_t* Cr = P.CrRow(ChromaRow);
    const std::int32_t Samples = (P.Width + P.H0 - 1) / P.H0;
    const __m256d ToRed = _mm256_set1_pd(1.402), ToBlue = _mm256_set1_pd(1.772);
    const __m256d CbToGreen = _mm256_set1_pd(0.34414), CrToGreen = _mm256_set1_pd(0.71414);
    const __m256d NearHalf = _mm256_set1_pd(0.5 - 1e-9), Sign = _mm256_set1_pd(-0.0);
    const __m128i Centre = _mm_set1_epi32(128);
    const auto Offset = [&](__m256d V, int& Marks) __attribute__((target("avx2"))) {
        const __m256d N = _mm256_round_pd(V, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d Distance = _mm256_andnot_pd(Sign, _mm256_sub_pd(V, N));
        Marks |= _mm256_movemask_pd(_mm256_cmp_pd(Distance, NearHalf, _CMP_GT_OQ));
        const __m128i Words = _mm256_cvtpd_epi32(N);
        return _mm_packs_epi32(Words, Words);  // four 16-bit offsets, twice
    };
    const auto Store = [&](std::int16_t* To, std::int32_t Cx, __m128i Words) __attribute__((target("avx2"))) {
        if (P.H0 == 2)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 2 * Cx), _mm_unpacklo_epi16(Words, Words));
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(To + Cx), Words);
    };
    std::int32_t Cx = 0;
    for (; Cx + 4 <= Samples; Cx += 4) {
        std::int32_t B4, R4;
        std::memcpy(&B4, Cb + Cx, 4);
        std::memcpy(&R4, Cr + Cx, 4);
        const __m256d CbC = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(B4)), Centre));
        const __m256d CrC = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(R4)), Centre));
        int Marks = 0;
        const __m128i Red = Offset(_mm256_mul_pd(CrC, ToRed), Marks);
        const __m128i Blue = Offset(_mm256_mul_pd(CbC, ToBlue), Marks);
        const __m128i Green = Offset(
            _mm256_xor_pd(_mm256_add_pd(_mm256_mul_pd(CbC, CbToGreen), _mm256_mul_pd(CrC, CrToGreen)), Sign), Marks);
        Store(O.Red.data(), Cx, Red);
        Store(O.Green.data(), Cx, Green);
        Store(O.Blue.data(), Cx, Blue);
        while (Marks) {
            O.Marked.push_back(Cx + __builtin_ctz(unsigned(Marks)));
            Marks &= Marks - 1;
        }
    }
    O.FillTail(P, Cb, Cr, Cx, Samples);  // the last samples by the tables
}

}  // namespace

namespace {

// Pixels From .. sixteen at a time; returns where they end.
__attribute__((target("avx2"))) inline std::int32_t Avx2Pixels(const TFastPlanes& Planes, const TRowOffsets& Offsets,
                                                              const std::uint8_t* Luma, std::uint8_t* Row,
                                                              std::int32_t From)
{
    std::int32_t X = From;
    for (; X + 16 <= Planes.Width; X += 16) {
        const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Luma + X));
        if (!Planes.Colour) {
            StorePixels(Row + 3 * std::size_t(X), Bytes, Bytes, Bytes);
            continue;
        }
        const __m256i Words = _mm256_cvtepu8_epi16(Bytes);
        StorePixels(Row + 3 * std::size_t(X), AddAndClamp(Words, Offsets.Blue.data() + X),
                    AddAndClamp(Words, Offsets.Green.data() + X), AddAndClamp(Words, Offsets.Red.data() + X));
    }
    return X;
}

// Byte permutations that interleave 64 blue, 64 green and 64 red bytes into 192 bytes of pixels:
// for each 64-byte part, the blue and green bytes from the pair (blue, green), then the red ones.
struct TInterleave64 {
    alignas(64) std::uint8_t BlueGreen[3][64];
    alignas(64) std::uint8_t Red[3][64];
    std::uint64_t RedLanes[3];
};

constexpr TInterleave64 MakeInterleave64()
{
    TInterleave64 T{};
    for (int Part = 0; Part < 3; ++Part)
        for (int J = 0; J < 64; ++J) {
            const int N = 64 * Part + J, Pixel = N / 3, Channel = N % 3;
            T.BlueGreen[Part][J] = std::uint8_t(Channel == 1 ? 64 + Pixel : Channel == 0 ? Pixel : 0);
            T.Red[Part][J] = std::uint8_t(Pixel);
            if (Channel == 2) T.RedLanes[Part] |= std::uint64_t(1) << J;
        }
    return T;
}

constexpr TInterleave64 Interleave64 = MakeInterleave64();

// Luma + offsets for 64 pixels, clamped to 0 .. 255 as ClampOffset does.
MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) inline __m512i AddAndClamp64(__m512i LumaLow,
                                                                                               __m512i LumaHigh,
                                                                                               const std::int16_t* Offsets)
{
    const __m512i Zero = _mm512_setzero_si512();
    const __m512i Low = _mm512_max_epi16(_mm512_add_epi16(LumaLow, _mm512_loadu_si512(Offsets)), Zero);
    const __m512i High = _mm512_max_epi16(_mm512_add_epi16(LumaHigh, _mm512_loadu_si512(Offsets + 32)), Zero);
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtusepi16_epi8(Low)), _mm512_cvtusepi16_epi8(High), 1);
}
MONOKA_AVX512_INTRINSICS_END

// Avx2FillOffsets eight chrominance samples at a time: the same products, sum and rounding in
// each lane.
MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) void Avx512FillOffsets(TRowOffsets& O,
                                                                                         const TFastPlanes& P,
                                                                                         std::int32_t ChromaRow)
{
    if (P.H0 > 2) {
        O.Fill(P, ChromaRow);
        return;
    }
    O.Prepare(P);
    const std::uint8_t* Cb = P.CbRow(ChromaRow);
    const std::uint8_t* Cr = P.CrRow(ChromaRow);
    const std::int32_t Samples = (P.Width + P.H0 - 1) / P.H0;
    const __m512d ToRed = _mm512_set1_pd(1.402), ToBlue = _mm512_set1_pd(1.772);
    const __m512d CbToGreen = _mm512_set1_pd(0.34414), CrToGreen = _mm512_set1_pd(0.71414);
    const __m512d NearHalf = _mm512_set1_pd(0.5 - 1e-9), Sign = _mm512_set1_pd(-0.0);
    const __m256i Centre = _mm256_set1_epi32(128);
    std::int32_t Cx = 0;
    for (; Cx + 8 <= Samples; Cx += 8) {
        const __m512d CbC = _mm512_cvtepi32_pd(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Cb + Cx))), Centre));
        const __m512d CrC = _mm512_cvtepi32_pd(
            _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Cr + Cx))), Centre));
        unsigned Marks = 0;
        const auto Offset = [&](__m512d V) __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) {
            const __m512d N = _mm512_roundscale_pd(V, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            Marks |= _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(V, N)), NearHalf, _CMP_GT_OQ);
            return _mm256_cvtepi32_epi16(_mm512_cvtpd_epi32(N));  // eight 16-bit offsets
        };
        const __m128i Red = Offset(_mm512_mul_pd(CrC, ToRed));
        const __m128i Blue = Offset(_mm512_mul_pd(CbC, ToBlue));
        const __m128i Green =
            Offset(_mm512_xor_pd(_mm512_add_pd(_mm512_mul_pd(CbC, CbToGreen), _mm512_mul_pd(CrC, CrToGreen)), Sign));
        const auto Store = [&](std::int16_t* To, __m128i Words) __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq"))) {
            if (P.H0 == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 2 * Cx), _mm_unpacklo_epi16(Words, Words));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 2 * Cx + 8), _mm_unpackhi_epi16(Words, Words));
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(To + Cx), Words);
            }
        };
        Store(O.Red.data(), Red);
        Store(O.Green.data(), Green);
        Store(O.Blue.data(), Blue);
        while (Marks) {
            O.Marked.push_back(Cx + __builtin_ctz(Marks));
            Marks &= Marks - 1;
        }
    }
    O.FillTail(P, Cb, Cr, Cx, Samples);  // the last samples by the tables
}
MONOKA_AVX512_INTRINSICS_END

}  // namespace

MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) static void
Avx512PlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                       std::int32_t Last, std::int32_t Origin)
{
    ConvertRows(P, Pixels, RowBytes, First, Last, Origin, &Avx512FillOffsets,
                [](const TFastPlanes& Planes, const TRowOffsets& Offsets, const std::uint8_t* Luma, std::uint8_t* Row)
                    __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))) {
                        std::int32_t X = 0;
                        for (; X + 64 <= Planes.Width; X += 64) {
                            const __m512i Bytes = _mm512_loadu_si512(Luma + X);
                            __m512i B = Bytes, G = Bytes, R = Bytes;
                            if (Planes.Colour) {
                                const __m512i Low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(Bytes));
                                const __m512i High = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(Bytes, 1));
                                B = AddAndClamp64(Low, High, Offsets.Blue.data() + X);
                                G = AddAndClamp64(Low, High, Offsets.Green.data() + X);
                                R = AddAndClamp64(Low, High, Offsets.Red.data() + X);
                            }
                            std::uint8_t* Out = Row + 3 * std::size_t(X);
                            for (int Part = 0; Part < 3; ++Part) {
                                const __m512i BlueGreen = _mm512_permutex2var_epi8(
                                    B, _mm512_load_si512(Interleave64.BlueGreen[Part]), G);
                                const __m512i All = _mm512_mask_permutexvar_epi8(
                                    BlueGreen, __mmask64(Interleave64.RedLanes[Part]),
                                    _mm512_load_si512(Interleave64.Red[Part]), R);
                                _mm512_storeu_si512(Out + 64 * Part, All);
                            }
                        }
                        return Avx2Pixels(Planes, Offsets, Luma, Row, X);
                    });
}
MONOKA_AVX512_INTRINSICS_END

bool ConversionAvx512Supported()
{
    return InverseAvx512Supported() && __builtin_cpu_supports("avx512vbmi");
}

__attribute__((target("avx2"))) static void Avx2PlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels,
                                                          std::size_t RowBytes, std::int32_t First, std::int32_t Last, std::int32_t Origin)
{
    ConvertRows(P, Pixels, RowBytes, First, Last, Origin, &Avx2FillOffsets,
                [](const TFastPlanes& Planes, const TRowOffsets& Offsets, const std::uint8_t* Luma,
                   std::uint8_t* Row) __attribute__((target("avx2"))) {
                    std::int32_t X = 0;
                    for (; X + 16 <= Planes.Width; X += 16) {
                        const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Luma + X));
                        if (!Planes.Colour) {
                            StorePixels(Row + 3 * std::size_t(X), Bytes, Bytes, Bytes);
                            continue;
                        }
                        const __m256i Words = _mm256_cvtepu8_epi16(Bytes);
                        StorePixels(Row + 3 * std::size_t(X), AddAndClamp(Words, Offsets.Blue.data() + X),
                                    AddAndClamp(Words, Offsets.Green.data() + X),
                                    AddAndClamp(Words, Offsets.Red.data() + X));
                    }
                    return X;
                });
}

#else

static void Avx2PlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                          std::int32_t Last, std::int32_t Origin)
{
    ScalarPlanesToRowsAt(P, Pixels, RowBytes, First, Last, Origin);
}

static void Avx512PlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                            std::int32_t Last, std::int32_t Origin)
{
    ScalarPlanesToRowsAt(P, Pixels, RowBytes, First, Last, Origin);
}

bool ConversionAvx512Supported() { return false; }

#endif

static void PlanesToRowsAt(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                      std::int32_t Last, std::int32_t Origin)
{
#if defined(__x86_64__)
    static const int Build = !TransformsUseAvx2() ? 0 : ConversionAvx512Supported() ? 2 : 1;
    if (Build == 2) {
        Avx512PlanesToRowsAt(P, Pixels, RowBytes, First, Last, Origin);
        return;
    }
    if (Build == 1) {
        Avx2PlanesToRowsAt(P, Pixels, RowBytes, First, Last, Origin);
        return;
    }
#endif
    ScalarPlanesToRowsAt(P, Pixels, RowBytes, First, Last, Origin);
}

void FastPlanesToRows(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First, std::int32_t Last)
{
    PlanesToRowsAt(P, Pixels, RowBytes, First, Last, 0);
}

void FastPlanesToBand(const TFastPlanes& P, std::uint8_t* Band, std::size_t RowBytes, std::int32_t First, std::int32_t Last)
{
    PlanesToRowsAt(P, Band, RowBytes, First, Last, First);
}

void ScalarFastPlanesToRows(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First, std::int32_t Last)
{
    ScalarPlanesToRowsAt(P, Pixels, RowBytes, First, Last, 0);
}

void Avx2FastPlanesToRows(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First, std::int32_t Last)
{
    Avx2PlanesToRowsAt(P, Pixels, RowBytes, First, Last, 0);
}

void Avx512FastPlanesToRows(const TFastPlanes& P, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First, std::int32_t Last)
{
    Avx512PlanesToRowsAt(P, Pixels, RowBytes, First, Last, 0);
}

}  // namespace monoka
