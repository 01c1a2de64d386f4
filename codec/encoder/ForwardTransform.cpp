// ForwardTransform.cpp: the encoder's forward DCT (ITU T.81 A.3.3) and quantisation of one block as a
// separable pair of 8-term passes, proven against the direct 64-term sums coefficient by coefficient,
// with the direct sums wherever the proof does not hold.
//
// Why the separable result may stand for the direct one. Let u = 2^-53 (double's unit roundoff),
// c the cosine table's doubles (|c| <= 1), s the samples (0 .. 255), and S(u,v) the exact real
// sum over x, y of c[x][v] c[y][u] s[y][x]. A rounded operation whose exact result is below 2^k in
// magnitude errs by at most 2^k u.
//   Direct sums D (what FastForwardDct and PlainForwardDct form): each term fl(fl(c c) s) is within
//   2^9 u of c c s (the cosine product errs by at most u, times s <= 255; the product with s is
//   below 2^8); the 63 additions see partial sums below 64 * 255 < 2^14 and err by at most 2^14 u
//   each. |D - S| < 64 * 2^9 u + 63 * 2^14 u < 2^21 u.
//   Separable F: the row pass T[y][v] = sum over x of fl(c[x][v] s[y][x]) errs by at most
//   8 * 2^8 u + 7 * 2^11 u < 2^15 u against its exact value, and |T| < 2^11. The column pass
//   F = sum over y of fl(c[y][u] T[y][v]) carries 8 * 2^15 u of the row pass's error, adds 8 * 2^11 u
//   in its products and 7 * 2^14 u in its sums (partial sums below 2^14): |F - S| < 2^19 u.
//   So |D - F| < 2^22 u = 2^-31. Times the scale (0.125, 0.17678 or 0.25) the difference is below
//   2^-33, and rounding both products (below 2^12) adds at most 2^-41 each: the two scaled values
//   differ by less than 2^-32. Where the separable one lies farther than that from every odd
//   multiple of 1/2, both lie between the same two halves and round to the same integer. The code
//   asks for 2^-30, four times the bound, and takes any other coefficient from its direct sum.
//   The DC coefficient needs no margin: c[x][0] is exactly 1, so every term and every sum of both
//   forms is the exact integer sum of the samples (below 2^14), and the exact halves that
//   sum * 0.125 often meets are met by both forms alike.
// Coefficients stay below 2^12 in magnitude, so neither form wraps at 16 bits.
//
// The separable form with quantisation takes about a third of the direct sums' time, and the
// AVX-512 build about half of the AVX2 build's (bench/EncodeBench.cpp, ForwardAndQuantise; the
// figures in bench/README.md). On a photograph about one coefficient in 640 (mostly u = v = 4,
// whose scaled sum is an exact half for one block in eight) takes its direct sum. The AVX2 build
// tries single precision first (Avx2Float below, with its own bound), which takes about 60 % of
// the double-precision form's time and leaves it a few blocks in a hundred.
#include "codec/encoder/ForwardTransform.h"

#include "codec/common/Avx2Transpose.h"
#include "codec/common/Quantisation.h"
#include "codec/common/Rounding.h"
#include "codec/common/TransformKernels.h"
#include "platform/CompilerWarnings.h"

#include <algorithm>
#include <bit>

#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace monoka {

namespace {

struct TSeparableTables {
    alignas(64) double Cos[8][8];   // Cos[x][v] = CosTable()[x][v]
    alignas(64) double Scale[64];   // DCTScale
    bool Usable = false;            // the DC argument above holds for this table
};

const TSeparableTables& SeparableTables()
{
    static const TSeparableTables Tables = [] {
        TSeparableTables T{};
        const TCosTable& C = CosTable();
        T.Usable = true;
        for (int X = 0; X < 8; ++X) {
            for (int V = 0; V < 8; ++V) T.Cos[X][V] = C[std::size_t(X)][std::size_t(V)];
            if (C[std::size_t(X)][0] != 1.0) T.Usable = false;
            for (int V = 0; V < 8; ++V)
                if (!(std::fabs(C[std::size_t(X)][std::size_t(V)]) <= 1.0)) T.Usable = false;
        }
        for (int O = 0; O < 64; ++O) {
            T.Scale[O] = DCTScale[std::size_t(O)];
            if (!(T.Scale[O] > 0 && T.Scale[O] <= 0.25)) T.Usable = false;
        }
        return T;
    }();
    return Tables;
}

// The separable form in plain loops over 8 outputs, which the compiler runs as vectors: two (SSE2)
// or four (AVX2) outputs per instruction. The order of the additions does not matter here; only
// the bound does.
// The direct sum of one coefficient, exactly as the direct forms add it: the same products of the
// same table in the same order (x outer, y inner), the same scaling and rounding.
double DirectCoefficient(const std::uint8_t* Samples, std::ptrdiff_t Stride, int O)
{
    const dct::TProductTable& P = dct::Products().Forward;
    double Acc = 0;
    for (int X = 0; X < 8; ++X)
        for (int Y = 0; Y < 8; ++Y) Acc += P[std::size_t(X * 8 + Y)][std::size_t(O)] * double(Samples[Y * Stride + X]);
    return double(RoundHalfEven(Acc * DCTScale[std::size_t(O)]));
}

// The coefficients the bound left undecided (bit o of Undecided for coefficient o) by their
// direct sums. Most are the coefficient u = v = 4, whose cosine products are all +-1/2 up to one
// rounding, so that its scaled sum is within a rounding of a half for one block in eight.
void DecideDirectly(const std::uint8_t* Samples, std::ptrdiff_t Stride, std::uint64_t Undecided, double* Rounded)
{
    for (; Undecided; Undecided &= Undecided - 1) {
        const int O = std::countr_zero(Undecided);
        Rounded[O] = DirectCoefficient(Samples, Stride, O);
    }
}

[[gnu::always_inline]] inline bool SeparableSums(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    const TSeparableTables& K = SeparableTables();
    if (!K.Usable) return false;
    alignas(64) double Rows[64];
    for (int Y = 0; Y < 8; ++Y) {
        const std::uint8_t* Line = Samples + Y * Stride;
        double Acc[8] = {};
        for (int X = 0; X < 8; ++X) {
            const double Sample = Line[X];
            for (int V = 0; V < 8; ++V) Acc[V] += K.Cos[X][V] * Sample;
        }
        for (int V = 0; V < 8; ++V) Rows[Y * 8 + V] = Acc[V];
    }
    constexpr double Shift = 0x1.8p52;  // adding and taking off rounds to an integer, ties to even
    constexpr double Limit = 0.5 - 0x1p-30;
    std::uint64_t Undecided = 0;
    alignas(64) double Rounded[64];
    for (int U = 0; U < 8; ++U) {
        double Acc[8] = {};
        for (int Y = 0; Y < 8; ++Y) {
            const double C = K.Cos[Y][U];
            for (int V = 0; V < 8; ++V) Acc[V] += C * Rows[Y * 8 + V];
        }
        for (int V = 0; V < 8; ++V) {
            const double Scaled = Acc[V] * K.Scale[U * 8 + V];
            const double R = (Scaled + Shift) - Shift;
            Rounded[U * 8 + V] = R;
            if (!(std::fabs(Scaled - R) < Limit) && (U | V) != 0) Undecided |= std::uint64_t(1) << (U * 8 + V);
        }
    }
    DecideDirectly(Samples, Stride, Undecided, Rounded);
    for (int O = 0; O < 64; ++O) Block[std::size_t(O)] = std::int16_t(int(Rounded[O]));
    Block[0] = std::int16_t(Block[0] - 1024);
    return true;
}

// The quantised values in zig-zag order: Block / Steps rounded to the nearest integer, ties to even.
// A coefficient below 2^12 and a step are exact doubles and the quotient is rounded once, exactly
// as the encoder's own Quantise does; the rounding to an integer is the same instruction's.
[[gnu::always_inline]] inline void QuantiseBlock(const TBlock& Block, const TNaturalSteps& Steps, std::int16_t* Out)
{
    alignas(64) std::int32_t Natural[64];
    for (int O = 0; O < 64; ++O) Natural[O] = std::int32_t(RoundHalfEven(double(Block[std::size_t(O)]) / Steps[std::size_t(O)]));
    for (std::size_t I = 0; I < 64; ++I) Out[I] = std::int16_t(Natural[ZigZag[I]]);
}

// The AVX2 build pairs the samples first (the butterfly): the cosine table is symmetric,
// c[7-x][v] = c[x][v] for even v and -c[x][v] for odd v (checked when the tables are built), so
// each row sum over eight samples equals a sum over four of their exact sums or differences
// (e = s[x] + s[7-x], o = s[x] - s[7-x], below 2^9), and each column sum a sum over four sums
// or differences of the row results, rounded once more. That halves the products. Its bound:
// the row pass errs by less than 4 * 2^9 u + 3 * 2^11 u < 2^13 u (|T| < 2^11); a pair of rows
// adds or subtracts two of them, within 2^14 u + 2^12 u < 2^15 u (below 2^12); the column pass
// carries 4 * 2^15 u of that and adds 4 * 2^12 u and 3 * 2^14 u: below 2^18 u, inside the 2^19 u
// used above. The DC is still the exact sum of the samples. Every term after a sum's first is
// added by a fused multiply-add, which rounds once where a product and an addition round twice:
// each sum then errs by less than the bounds above, which count both roundings.
//
// Its coefficients come out in the order of the butterfly: row u, then the even columns
// v = 0, 2, 4, 6, then the odd ones; Permuted[u * 8 + v] gives each coefficient's place.
struct TButterflyTables {
    alignas(32) double Even[4][4];  // Even[x][k] = c[x][2k]
    alignas(32) double Odd[4][4];   // Odd[x][k] = c[x][2k + 1]
    alignas(32) double Scale[64];   // the scale of the coefficient at each place
    std::uint8_t Natural[64];       // the coefficient u * 8 + v at each place
    std::uint8_t ZigZagPlace[64];   // the place of zig-zag position i
    std::uint8_t ZigZagOfPlace[64];  // the zig-zag position of each place
    alignas(64) std::uint16_t ZigZagWords[64];  // the same as 16-bit indexes
    alignas(64) double RowCos[4][8];  // RowCos[x] = Even[x][0 .. 3], then Odd[x][0 .. 3]
    bool Usable = false;
};

const TButterflyTables& ButterflyTables()
{
    static const TButterflyTables Tables = [] {
        TButterflyTables B{};
        const TSeparableTables& K = SeparableTables();
        B.Usable = K.Usable;
        for (int X = 0; X < 8; ++X)
            for (int V = 0; V < 8; ++V) {
                const double Mirrored = K.Cos[7 - X][V];
                if (Mirrored != (V % 2 ? -K.Cos[X][V] : K.Cos[X][V])) B.Usable = false;
            }
        for (int X = 0; X < 4; ++X)
            for (int N = 0; N < 4; ++N) {
                B.Even[X][N] = K.Cos[X][2 * N];
                B.Odd[X][N] = K.Cos[X][2 * N + 1];
            }
        std::uint8_t PlaceOf[64];
        for (int U = 0; U < 8; ++U)
            for (int V = 0; V < 8; ++V) {
                const int Place = U * 8 + (V % 2) * 4 + V / 2;
                B.Natural[Place] = std::uint8_t(U * 8 + V);
                B.Scale[Place] = K.Scale[U * 8 + V];
                PlaceOf[U * 8 + V] = std::uint8_t(Place);
            }
        for (std::size_t I = 0; I < 64; ++I) {
            B.ZigZagPlace[I] = PlaceOf[ZigZag[I]];
            B.ZigZagOfPlace[B.ZigZagPlace[I]] = std::uint8_t(I);
            B.ZigZagWords[I] = B.ZigZagPlace[I];
        }
        for (int X = 0; X < 4; ++X)
            for (int N = 0; N < 4; ++N) {
                B.RowCos[X][N] = B.Even[X][N];
                B.RowCos[X][4 + N] = B.Odd[X][N];
            }
        return B;
    }();
    return Tables;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void Avx2QuantiseBlock(const TBlock& Block, const TNaturalSteps& Steps, std::int16_t* Out)
{
    alignas(32) std::int32_t Natural[64];
    for (int O = 0; O < 64; O += 4) {
        const __m128i Four = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Block.data() + O)));
        const __m256d Quotient = _mm256_div_pd(_mm256_cvtepi32_pd(Four), _mm256_loadu_pd(Steps.data() + O));
        // Rounds by the current mode, nearest with ties to even, as cvtsd2si does for one value.
        _mm_store_si128(reinterpret_cast<__m128i*>(Natural + O), _mm256_cvtpd_epi32(Quotient));
    }
    for (std::size_t I = 0; I < 64; ++I) Out[I] = std::int16_t(Natural[ZigZag[I]]);
}

// The butterfly form four outputs per instruction, with the rounding, the check of the margin and
// (when Steps is given) the quantisation. Coefficients go to Block in natural order; quantised
// values to Out in zig-zag order.
__attribute__((target("avx2,fma"))) bool Avx2Separable(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock* Block,
                                                       const TQuantSteps* Steps, std::int16_t* Out)
{
    const TButterflyTables& K = ButterflyTables();
    const TSeparableTables& Cos = SeparableTables();
    if (!K.Usable) return false;
    const __m256d Limit = _mm256_set1_pd(0.5 - 0x1p-30);
    const __m256d SignBit = _mm256_set1_pd(-0.0);
    alignas(32) double Rounded[64];
    // A block of one value (a flat area; every block of a grey picture's blue difference) has
    // that value times 8 as its DC and no AC: the separable sums of equal samples are exact and
    // their AC sums cancel to within far less than the margin of 0, so both forms round them to 0.
    std::uint64_t Row;
    std::memcpy(&Row, Samples, 8);
    bool Flat = Row == 0x0101010101010101ull * Samples[0];
    for (int Y = 1; Y < 8 && Flat; ++Y) {
        std::uint64_t Other;
        std::memcpy(&Other, Samples + Y * Stride, 8);
        Flat = Other == Row;
    }
    if (Flat) {
        _mm256_store_pd(Rounded, _mm256_setr_pd(8.0 * Samples[0] - 1024, 0, 0, 0));
        for (int P = 4; P < 64; P += 4) _mm256_store_pd(Rounded + P, _mm256_setzero_pd());
    } else {
        std::uint64_t Undecided = 0;
        // Sums and differences of mirrored samples, per row: e[0 .. 3], then o[0 .. 3].
        alignas(32) double Pairs[64];
        for (int Y = 0; Y < 8; ++Y) {
            const __m256i Ints = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Samples + Y * Stride)));
            const __m256d Low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(Ints));
            const __m256d Reversed = _mm256_permute4x64_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(Ints, 1)), 0x1B);
            _mm256_store_pd(Pairs + Y * 8, _mm256_add_pd(Low, Reversed));
            _mm256_store_pd(Pairs + Y * 8 + 4, _mm256_sub_pd(Low, Reversed));
        }
        // Row pass: the even columns from e, the odd ones from o.
        __m256d RowEven[8], RowOdd[8];
        for (int Y = 0; Y < 8; ++Y) {
            const double* P = Pairs + Y * 8;
            __m256d E = _mm256_mul_pd(_mm256_load_pd(K.Even[0]), _mm256_broadcast_sd(P));
            __m256d O = _mm256_mul_pd(_mm256_load_pd(K.Odd[0]), _mm256_broadcast_sd(P + 4));
            for (int X = 1; X < 4; ++X) {
                E = _mm256_fmadd_pd(_mm256_load_pd(K.Even[X]), _mm256_broadcast_sd(P + X), E);
                O = _mm256_fmadd_pd(_mm256_load_pd(K.Odd[X]), _mm256_broadcast_sd(P + 4 + X), O);
            }
            RowEven[Y] = E;
            RowOdd[Y] = O;
        }
        // Column pass over mirrored pairs of rows: sums for the even rows u, differences for the odd.
        __m256d SumEven[4], SumOdd[4], DiffEven[4], DiffOdd[4];
        for (int Y = 0; Y < 4; ++Y) {
            SumEven[Y] = _mm256_add_pd(RowEven[Y], RowEven[7 - Y]);
            SumOdd[Y] = _mm256_add_pd(RowOdd[Y], RowOdd[7 - Y]);
            DiffEven[Y] = _mm256_sub_pd(RowEven[Y], RowEven[7 - Y]);
            DiffOdd[Y] = _mm256_sub_pd(RowOdd[Y], RowOdd[7 - Y]);
        }
        for (int U = 0; U < 8; ++U) {
            const __m256d* A = U % 2 ? DiffEven : SumEven;
            const __m256d* B = U % 2 ? DiffOdd : SumOdd;
            __m256d C = _mm256_broadcast_sd(&Cos.Cos[0][U]);
            __m256d Even = _mm256_mul_pd(C, A[0]);
            __m256d Odd = _mm256_mul_pd(C, B[0]);
            for (int Y = 1; Y < 4; ++Y) {
                C = _mm256_broadcast_sd(&Cos.Cos[Y][U]);
                Even = _mm256_fmadd_pd(C, A[Y], Even);
                Odd = _mm256_fmadd_pd(C, B[Y], Odd);
            }
            Even = _mm256_mul_pd(Even, _mm256_load_pd(K.Scale + U * 8));
            Odd = _mm256_mul_pd(Odd, _mm256_load_pd(K.Scale + U * 8 + 4));
            __m256d REven = _mm256_round_pd(Even, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d ROdd = _mm256_round_pd(Odd, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256d OffEven = _mm256_andnot_pd(SignBit, _mm256_sub_pd(Even, REven));
            const __m256d OffOdd = _mm256_andnot_pd(SignBit, _mm256_sub_pd(Odd, ROdd));
            int Mask = _mm256_movemask_pd(_mm256_cmp_pd(OffEven, Limit, _CMP_NLT_UQ)) |
                       (_mm256_movemask_pd(_mm256_cmp_pd(OffOdd, Limit, _CMP_NLT_UQ)) << 4);
            if (U == 0) {
                Mask &= ~1;  // the DC: exact in both forms
                // Its level shift here, in the vector: a scalar store read back by the quantisation's
                // vector load would stall.
                REven = _mm256_sub_pd(REven, _mm256_setr_pd(1024, 0, 0, 0));
            }
            Undecided |= std::uint64_t(Mask) << (U * 8);
            _mm256_store_pd(Rounded + U * 8, REven);
            _mm256_store_pd(Rounded + U * 8 + 4, ROdd);
        }
        for (; Undecided; Undecided &= Undecided - 1) {
            const int Place = std::countr_zero(Undecided);
            Rounded[Place] = DirectCoefficient(Samples, Stride, K.Natural[Place]);
        }
    }
    if (Block)
        for (int P = 0; P < 64; ++P) (*Block)[K.Natural[P]] = std::int16_t(Rounded[P]);
    if (Steps) {
        // Quantisation by the steps' reciprocals. A coefficient c below 2^12 times fl(1 / step)
        // is within 2^12 * 2^-52 = 2^-40 of c / step, while a quotient that is not exactly a half
        // lies at least 1 / (2 step) > 2^-17 from one: where the product lies farther than 2^-30
        // from every half, it rounds as the quotient does. A product nearer than that comes from
        // a quotient that is exactly a half (such as 9 / 6, common with small steps), and is
        // rounded as the AVX-512 build rounds it: twice the product rounds to the odd integer
        // twice that half, so half of it is the quotient itself. Both roundings are made for
        // every value and the right one chosen lane by lane: a branch on the halves, taken as
        // often as not on such steps, cost more than the second rounding.
        alignas(32) std::int32_t Quantised[64];
        const __m256d Half = _mm256_set1_pd(0.5);
        // Into zig-zag order: zeros first, then the non-zero values (a few in a photograph's
        // block) each to its position, which moves far fewer values than one move per position.
        // The zeros are found in the registers: eight values loaded back from two 4-value stores
        // just made cannot be forwarded from them, and perf put a fifth of the transform's samples
        // on that load (the time of a whole convert did not measurably change).
        std::uint64_t NonZero = 0;
        for (int P = 0; P < 64; P += 8) {
            __m128i Four[2];
            for (int H = 0; H < 2; ++H) {
                const __m256d Coefficients = _mm256_load_pd(Rounded + P + 4 * H);
                const __m256d Product = _mm256_mul_pd(Coefficients, _mm256_load_pd(Steps->Reciprocal.data() + P + 4 * H));
                const __m256d Nearest = _mm256_round_pd(Product, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                const __m256d Near = _mm256_cmp_pd(_mm256_andnot_pd(SignBit, _mm256_sub_pd(Product, Nearest)), Limit, _CMP_NLT_UQ);
                const __m256d Twice = _mm256_round_pd(_mm256_add_pd(Product, Product), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                const __m256d OfHalf = _mm256_round_pd(_mm256_mul_pd(Twice, Half), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                Four[H] = _mm256_cvtpd_epi32(_mm256_blendv_pd(Nearest, OfHalf, Near));
            }
            const __m256i Eight = _mm256_set_m128i(Four[1], Four[0]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(Quantised + P), Eight);
            const unsigned Zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(Eight, _mm256_setzero_si256()))));
            NonZero |= std::uint64_t(~Zeros & 0xFFu) << P;
        }
        for (int P = 0; P < 64; P += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + P), _mm256_setzero_si256());
        for (; NonZero; NonZero &= NonZero - 1) {
            const int Place = std::countr_zero(NonZero);
            Out[K.ZigZagOfPlace[Place]] = std::int16_t(Quantised[Place]);
        }
    }
    return true;
}

// The AVX2 build's first step, in single precision (u = 2^-24): eight coefficients per
// instruction where the double-precision form makes four. The columns go first, straight from the
// rows as loaded (lanes x): sums and differences of mirrored rows (exact integers below 2^9), then
// G[u] = sum over y < 4 of c[y][u] times them, a product and three fused multiply-adds; one 8 x 8
// transposition puts u in the lanes, and the same butterfly over x gives F[v] with lanes u.
//
// Its bound, against the direct sums' scaled value t (which lies within 2^-32 of the exact scaled
// sum S * scale, see above). Let W be the sum of the block's samples (its DC sum, which this form
// computes exactly: c[x][0] = 1 and every value is an integer below 2^24). The float cosines are
// the doubles rounded, |c' - c| <= u |c|. A product and three fused multiply-adds err by at most
// gamma_4 < 4.01 u times the sum of their terms' magnitudes, so each G[u][x] is within
// (1 + u)(1 + gamma_4) - 1 < 5.01 u * B[u][x] of its exact value, B[u][x] = sum over y of
// |c[y][u]| s[y][x] (a mirrored pair's magnitude is at most the sum of the two samples). A sum or
// difference of two of them rounds once more: within 6.02 u (B[u][x] + B[u][7-x]), itself at most
// that sum. The second dot product carries that error times |c| and adds 5.01 u times its terms:
// |F - S| < 11.1 u * sum over x, y of |c[x][v]| |c[y][u]| s[y][x] <= 11.1 u W (|c| <= 1). Scaled
// (scale <= 1/4, rounded to float and the product rounded: 2.01 u of |S| / 4 <= W / 4 more):
// |x - t| < 2.78 u W + 0.51 u W + 2^-32 < 3.3 u W + 2^-32. The code asks for E = 4 u W + 2^-20 =
// (W + 4) 2^-22, exact in float, as is 1/2 - E (a multiple of 2^-22 between 1/4 and 1/2). All
// of it in the default rounding, to nearest; no value comes near the denormals.
// Where |x - round(x)| < 1/2 - E, t rounds as x does (x - round(x) is exact). Otherwise t
// rounds to round(x) or to its neighbour on x's side, and the coefficient is decided only if both
// quantise alike (ties to even, as QuantiseBlock); a block with one that does not is refused.
// The DC needs no margin: W / 8 is exact in both forms, and its halves are met alike.
// Quantisation divides: a coefficient below 2^12 over a step of 1 .. 255 is a quotient below 2^12,
// rounded to within 2^-13; one that is not exactly a half lies at least 1/510 from every half, and
// an exact half is exact in float too, so the quotient rounds, ties to even, as the plain one.
struct TFloatForwardTables {
    alignas(32) float Cos[4][8];     // Cos[k][w] = c[k][w]
    alignas(32) float Scale[8][8];   // Scale[v][u]: the scale of coefficient (u, v)
    std::uint8_t ZigZagOfPlace[64];  // the zig-zag position of coefficient (u, v), at v * 8 + u
    bool Usable = false;
};

const TFloatForwardTables& FloatForwardTables()
{
    static const TFloatForwardTables Tables = [] {
        TFloatForwardTables T{};
        const TSeparableTables& K = SeparableTables();
        // The mirror symmetry of the butterfly, c[x][0] = 1 and |c| <= 1 as the double builds need,
        // and a DC scale of 1/8, which keeps W / 8 exact.
        T.Usable = ButterflyTables().Usable && K.Scale[0] == 0.125;
        for (int Kx = 0; Kx < 4; ++Kx)
            for (int W = 0; W < 8; ++W) T.Cos[Kx][W] = float(K.Cos[Kx][W]);
        for (int U = 0; U < 8; ++U)
            for (int V = 0; V < 8; ++V) T.Scale[V][U] = float(K.Scale[U * 8 + V]);
        for (std::size_t I = 0; I < 64; ++I) T.ZigZagOfPlace[(ZigZag[I] % 8) * 8 + ZigZag[I] / 8] = std::uint8_t(I);
        return T;
    }();
    return Tables;
}

// One butterfly pass: Out[w] = sum over k < 4 of c[k][w] times the sum (w even) or difference
// (w odd) of In[k] and In[7 - k].
__attribute__((target("avx2,fma"))) inline void FloatButterfly(const TFloatForwardTables& K, const __m256 In[8], __m256 Out[8])
{
    __m256 Sum[4], Diff[4];
    for (int Kx = 0; Kx < 4; ++Kx) {
        Sum[Kx] = _mm256_add_ps(In[Kx], In[7 - Kx]);
        Diff[Kx] = _mm256_sub_ps(In[Kx], In[7 - Kx]);
    }
    for (int W = 0; W < 8; ++W) {
        const __m256* A = W % 2 ? Diff : Sum;
        __m256 Acc = _mm256_mul_ps(_mm256_broadcast_ss(&K.Cos[0][W]), A[0]);
        for (int Kx = 1; Kx < 4; ++Kx) Acc = _mm256_fmadd_ps(_mm256_broadcast_ss(&K.Cos[Kx][W]), A[Kx], Acc);
        Out[W] = Acc;
    }
}

__attribute__((target("avx2,fma"))) bool Avx2Float(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    const TFloatForwardTables& K = FloatForwardTables();
    if (!K.Usable || !Steps.SmallSteps) return false;
    __m256 Rows[8], Columns[8];
    for (int Y = 0; Y < 8; ++Y)
        Rows[Y] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Samples + Y * Stride))));
    FloatButterfly(K, Rows, Columns);
    Avx2Transpose(Columns);
    __m256 F[8];
    FloatButterfly(K, Columns, F);
    const float W = _mm256_cvtss_f32(F[0]);
    const __m256 Limit = _mm256_set1_ps(0.5f - (W * 0x1p-22f + 0x1p-20f));
    const __m256 SignBit = _mm256_set1_ps(-0.0f);
    constexpr int Nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    alignas(32) float Scaled[64], Rounded[64];
    alignas(32) std::int32_t Quantised[64];
    std::uint64_t Undecided = 0, NonZero = 0;
    for (int V = 0; V < 8; ++V) {
        const __m256 X = _mm256_mul_ps(F[V], _mm256_load_ps(K.Scale[V]));
        __m256 R = _mm256_round_ps(X, Nearest);
        unsigned Mask = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_andnot_ps(SignBit, _mm256_sub_ps(X, R)), Limit, _CMP_NLT_UQ)));
        if (V == 0) {
            Mask &= ~1u;  // the DC: exact
            R = _mm256_sub_ps(R, _mm256_setr_ps(1024, 0, 0, 0, 0, 0, 0, 0));
        }
        // Kept only for the neighbour check below, which few rows need.
        if (Mask) {
            Undecided |= std::uint64_t(Mask) << (V * 8);
            _mm256_store_ps(Scaled + V * 8, X);
            _mm256_store_ps(Rounded + V * 8, R);
        }
        const __m256i Q = _mm256_cvtps_epi32(_mm256_div_ps(R, _mm256_load_ps(Steps.Transposed.data() + V * 8)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(Quantised + V * 8), Q);
        const unsigned Zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(Q, _mm256_setzero_si256()))));
        NonZero |= std::uint64_t(~Zeros & 0xFFu) << (V * 8);
    }
    for (; Undecided; Undecided &= Undecided - 1) {
        const int Place = std::countr_zero(Undecided);
        const double Near = Rounded[Place], Other = Near + (Scaled[Place] > Rounded[Place] ? 1 : -1);
        const double Step = Steps.Transposed[std::size_t(Place)];
        if (RoundHalfEven(Near / Step) != RoundHalfEven(Other / Step)) return false;
    }
    for (int P = 0; P < 64; P += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + P), _mm256_setzero_si256());
    for (; NonZero; NonZero &= NonZero - 1) {
        const int Place = std::countr_zero(NonZero);
        Out[K.ZigZagOfPlace[Place]] = std::int16_t(Quantised[Place]);
    }
    return true;
}

// The butterfly form eight outputs per instruction (AVX-512): each register holds a row's even
// columns in its low half and its odd columns in its high half, and every lane forms the products
// and sums of the AVX2 build in the same order (each product rounded, not fused with its
// addition), so the bound above holds lane by lane.
// The quantised values reach zig-zag order by two 64-entry word permutations.
MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq"))) bool Avx512Separable(const std::uint8_t* Samples, std::ptrdiff_t Stride,
                                                                                     TBlock* Block, const TQuantSteps* Steps, std::int16_t* Out)
{
    const TButterflyTables& K = ButterflyTables();
    const TSeparableTables& Cos = SeparableTables();
    if (!K.Usable) return false;
    // Row pass: per row, e[0 .. 3] and o[0 .. 3] side by side, then each pair spread over its half.
    const __m512i FirstHalf = _mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3);
    const __m512i MirrorHalf = _mm512_setr_epi64(7, 6, 5, 4, 7, 6, 5, 4);
    __m512d RowCos[4];
    __m512i Spread[4];
    for (int X = 0; X < 4; ++X) {
        RowCos[X] = _mm512_loadu_pd(K.RowCos[X]);
        Spread[X] = _mm512_setr_epi64(X, X, X, X, X + 4, X + 4, X + 4, X + 4);
    }
    __m512d Rows[8];
    for (int Y = 0; Y < 8; ++Y) {
        const __m512d S = _mm512_cvtepi32_pd(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Samples + Y * Stride))));
        const __m512d Low = _mm512_permutexvar_pd(FirstHalf, S);
        const __m512d High = _mm512_permutexvar_pd(MirrorHalf, S);
        const __m512d Pairs = _mm512_mask_sub_pd(_mm512_add_pd(Low, High), 0xF0, Low, High);
        __m512d R = _mm512_mul_pd(RowCos[0], _mm512_permutexvar_pd(Spread[0], Pairs));
        for (int X = 1; X < 4; ++X)
            R = _mm512_add_pd(R, _mm512_mul_pd(RowCos[X], _mm512_permutexvar_pd(Spread[X], Pairs)));
        Rows[Y] = R;
    }
    __m512d Sum[4], Diff[4];
    for (int Y = 0; Y < 4; ++Y) {
        Sum[Y] = _mm512_add_pd(Rows[Y], Rows[7 - Y]);
        Diff[Y] = _mm512_sub_pd(Rows[Y], Rows[7 - Y]);
    }
    const __m512d Limit = _mm512_set1_pd(0.5 - 0x1p-30);
    // The rounded coefficients stay in registers (a scalar store read back by a vector load
    // would stall); only the rare undecided ones go through memory.
    __m512d Coefficients[8];
    std::uint64_t Undecided = 0;
    for (int U = 0; U < 8; ++U) {
        const __m512d* A = U % 2 ? Diff : Sum;
        __m512d Acc = _mm512_mul_pd(_mm512_set1_pd(Cos.Cos[0][U]), A[0]);
        for (int Y = 1; Y < 4; ++Y) Acc = _mm512_add_pd(Acc, _mm512_mul_pd(_mm512_set1_pd(Cos.Cos[Y][U]), A[Y]));
        Acc = _mm512_mul_pd(Acc, _mm512_loadu_pd(K.Scale + U * 8));
        const __m512d R = _mm512_roundscale_pd(Acc, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        std::uint64_t Mask = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(Acc, R)), Limit, _CMP_NLT_UQ);
        if (U == 0) Mask &= ~std::uint64_t(1);  // the DC: exact in both forms
        Undecided |= Mask << (U * 8);
        Coefficients[U] = R;
    }
    alignas(64) double Rounded[64];
    if (Undecided) {
        for (int U = 0; U < 8; ++U) _mm512_store_pd(Rounded + U * 8, Coefficients[U]);
        for (; Undecided; Undecided &= Undecided - 1) {
            const int Place = std::countr_zero(Undecided);
            Rounded[Place] = DirectCoefficient(Samples, Stride, K.Natural[Place]);
        }
        for (int U = 0; U < 8; ++U) Coefficients[U] = _mm512_load_pd(Rounded + U * 8);
    }
    Coefficients[0] = _mm512_mask_sub_pd(Coefficients[0], 1, Coefficients[0], _mm512_set1_pd(1024));
    if (Block) {
        for (int U = 0; U < 8; ++U) _mm512_store_pd(Rounded + U * 8, Coefficients[U]);
        for (int P = 0; P < 64; ++P) (*Block)[K.Natural[P]] = std::int16_t(Rounded[P]);
    }
    if (Steps) {
        // Quantisation by the reciprocals, as in the AVX2 build. A product within 2^-30 of a half
        // comes from a quotient that is exactly that half (any other lies more than 2^-17 from
        // one, the product within 2^-40 of it); twice the product rounds to the odd integer twice
        // that half, so half of it is the quotient itself, exactly what the division would give,
        // and it rounds as the plain quantisation rounds the quotient, ties to even.
        __m256i Words[4];
        for (int P = 0; P < 64; P += 16) {
            __m256i Halves[2];
            for (int H = 0; H < 2; ++H) {
                const __m512d Product = _mm512_mul_pd(Coefficients[P / 8 + H], _mm512_loadu_pd(Steps->Reciprocal.data() + P + 8 * H));
                __m512d Nearest = _mm512_roundscale_pd(Product, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                const __mmask8 Near = _mm512_cmp_pd_mask(_mm512_abs_pd(_mm512_sub_pd(Product, Nearest)), Limit, _CMP_NLT_UQ);
                if (Near) {
                    const __m512d Twice = _mm512_roundscale_pd(_mm512_add_pd(Product, Product), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                    const __m512d Quotient = _mm512_mul_pd(Twice, _mm512_set1_pd(0.5));
                    Nearest = _mm512_mask_roundscale_pd(Nearest, Near, Quotient, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                }
                Halves[H] = _mm512_cvtpd_epi32(Nearest);
            }
            Words[P / 16] = _mm512_cvtepi32_epi16(_mm512_inserti64x4(_mm512_castsi256_si512(Halves[0]), Halves[1], 1));
        }
        const __m512i Low = _mm512_inserti64x4(_mm512_castsi256_si512(Words[0]), Words[1], 1);
        const __m512i High = _mm512_inserti64x4(_mm512_castsi256_si512(Words[2]), Words[3], 1);
        const __m512i* Index = reinterpret_cast<const __m512i*>(K.ZigZagWords);
        _mm512_storeu_si512(Out, _mm512_permutex2var_epi16(Low, _mm512_loadu_si512(Index), High));
        _mm512_storeu_si512(Out + 32, _mm512_permutex2var_epi16(Low, _mm512_loadu_si512(Index + 1), High));
    }
    return true;
}
MONOKA_AVX512_INTRINSICS_END

#endif

}  // namespace

#if defined(__x86_64__)
bool Avx512SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    return Avx512Separable(Samples, Stride, nullptr, &Steps, Out);
}

bool Avx2SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    return Avx2Float(Samples, Stride, Steps, Out) || Avx2Separable(Samples, Stride, nullptr, &Steps, Out);
}

bool Avx2FloatQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    return Avx2Float(Samples, Stride, Steps, Out);
}
#else
bool Avx512SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    return ScalarSeparableQuantise(Samples, Stride, Steps, Out);
}

bool Avx2SeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    return ScalarSeparableQuantise(Samples, Stride, Steps, Out);
}

bool Avx2FloatQuantise(const std::uint8_t*, std::ptrdiff_t, const TQuantSteps&, std::int16_t*) { return false; }
#endif

bool ScalarSeparableQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    TBlock Block;
    if (!SeparableSums(Samples, Stride, Block)) return false;
    QuantiseBlock(Block, Steps.Natural, Out);
    return true;
}

namespace {

struct TForwardBuild {
    bool (*Separable)(const std::uint8_t*, std::ptrdiff_t, TBlock&);
    bool (*SeparableQuantise)(const std::uint8_t*, std::ptrdiff_t, const TQuantSteps&, std::int16_t*);
    void (*Quantise)(const TBlock&, const TNaturalSteps&, std::int16_t*);
};

void ScalarQuantiseBlock(const TBlock& Block, const TNaturalSteps& Steps, std::int16_t* Out) { QuantiseBlock(Block, Steps, Out); }

const TForwardBuild& ForwardBuild()
{
    static const TForwardBuild Chosen = [] {
#if defined(__x86_64__)
        if (EncoderUsesAvx512()) return TForwardBuild{&Avx512SeparableForwardDct, &Avx512SeparableQuantise, &Avx2QuantiseBlock};
        if (TransformsUseAvx2()) return TForwardBuild{&Avx2SeparableForwardDct, &Avx2SeparableQuantise, &Avx2QuantiseBlock};
#endif
        return TForwardBuild{&ScalarSeparableForwardDct, &ScalarSeparableQuantise, &ScalarQuantiseBlock};
    }();
    return Chosen;
}

}  // namespace

bool ScalarSeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return SeparableSums(Samples, Stride, Block);
}

#if defined(__x86_64__)
bool Avx2SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return Avx2Separable(Samples, Stride, &Block, nullptr, nullptr);
}

bool Avx512SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return Avx512Separable(Samples, Stride, &Block, nullptr, nullptr);
}

bool Avx512Supported()
{
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq");
}
#else
bool Avx2SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return SeparableSums(Samples, Stride, Block);
}

bool Avx512SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return SeparableSums(Samples, Stride, Block);
}

bool Avx512Supported() { return false; }
#endif

bool EncoderUsesAvx512()
{
    static const bool Chosen = [] {
        const char* Setting = std::getenv("MONOKA_SIMD");
        return TransformsUseAvx2() && Avx512Supported() && !(Setting && std::strcmp(Setting, "avx2") == 0);
    }();
    return Chosen;
}

bool SeparableForwardDct(const std::uint8_t* Samples, std::ptrdiff_t Stride, TBlock& Block)
{
    return ForwardBuild().Separable(Samples, Stride, Block);
}

TQuantSteps QuantStepsOf(const TQuantTable& Table)
{
    TQuantSteps Steps;
    for (std::size_t I = 0; I < 64; ++I) Steps.Natural[ZigZag[I]] = double(Table[I]);
    const TButterflyTables& K = ButterflyTables();
    for (std::size_t P = 0; P < 64; ++P) {
        Steps.Butterfly[P] = Steps.Natural[K.Natural[P]];
        Steps.Reciprocal[P] = 1.0 / Steps.Butterfly[P];
    }
    Steps.SmallSteps = true;
    for (int U = 0; U < 8; ++U)
        for (int V = 0; V < 8; ++V) {
            const double Step = Steps.Natural[std::size_t(U * 8 + V)];
            Steps.Transposed[std::size_t(V * 8 + U)] = float(Step);
            if (!(Step >= 1 && Step <= 255)) Steps.SmallSteps = false;
        }
    return Steps;
}

// True when all 64 samples equal the first.
inline bool ConstantBlock(const std::uint8_t* Samples, std::ptrdiff_t Stride)
{
    std::uint64_t First;
    std::memcpy(&First, Samples, 8);
    if ((First ^ (First >> 8)) & 0x00FFFFFFFFFFFFFFull) return false;
    for (int R = 1; R < 8; ++R) {
        std::uint64_t Row;
        std::memcpy(&Row, Samples + R * Stride, 8);
        if (Row != First) return false;
    }
    return true;
}

void ForwardAndQuantise(const std::uint8_t* Samples, std::ptrdiff_t Stride, const TQuantSteps& Steps, std::int16_t* Out)
{
    // A flat block (the chroma of a grey picture, a clear sky) is known without sums: its DC sum
    // is exactly 64 v; every other exact sum is v times a sum of eight table cosines c[x][k],
    // k > 0, which vanishes but for the cosines' own rounding (below 8 * 2^-53), times a sum
    // below 8: under 2^-39. The direct sums lie within 2^-32 of it, so all round to 0.
    if (ConstantBlock(Samples, Stride)) {
#if defined(__x86_64__)
        // Eight 16-byte stores, written out: a fill, a memset or a loop of these stores became a
        // rep stos, whose start-up cost as much as the rest of the block.
        const __m128i Zero = _mm_setzero_si128();
        auto* Rows = reinterpret_cast<__m128i*>(Out);
        _mm_storeu_si128(Rows + 0, Zero);
        _mm_storeu_si128(Rows + 1, Zero);
        _mm_storeu_si128(Rows + 2, Zero);
        _mm_storeu_si128(Rows + 3, Zero);
        _mm_storeu_si128(Rows + 4, Zero);
        _mm_storeu_si128(Rows + 5, Zero);
        _mm_storeu_si128(Rows + 6, Zero);
        _mm_storeu_si128(Rows + 7, Zero);
#else
        std::fill(Out, Out + 64, std::int16_t(0));
#endif
        Out[0] = std::int16_t(RoundHalfEven(double(8 * Samples[0] - 1024) / Steps.Natural[0]));
        return;
    }
    const TForwardBuild& Build = ForwardBuild();
    if (Build.SeparableQuantise(Samples, Stride, Steps, Out)) return;
    TBlock Block;
    for (int R = 0; R < 8; ++R)
        for (int K = 0; K < 8; ++K) Block[std::size_t(R * 8 + K)] = Samples[R * Stride + K];
    FastForwardDct(Block);
    Build.Quantise(Block, Steps.Natural, Out);
}

}  // namespace monoka
