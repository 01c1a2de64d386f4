// Grey.cpp: grey level per pixel in 80-bit extended precision, with the remainder rule that
// raises one or two bytes by one level.
//
//   P = (R·wR + G·wG) + B·wB    L = P / S    g = clamp(rint(L), 0, 255)
//   N = rint(P)                 D = rint(S·1000)          v = N mod D (truncating)
//   v = 0: B,G,R = g,g,g   v = 1: g,g,g+1   otherwise: g+1,g+1,g   (g+1 saturates at 255)
//
// Rounding is to nearest with ties to even everywhere (the default rounding mode).
// Zero-divide and invalid-operation faults, and an integer division by zero, are raised
// explicitly: the conversion's errors must not depend on hardware traps, which are off.
//
// Speed: GreyPixel is the plain form and the oracle. The row loop first computes P and L in
// double precision, which is within a few units in the last place of the extended values;
// only where that approximation lies so close to a rounding boundary (a half) that the two
// could round apart does a pixel take the plain extended path. The remainder class of N is
// a table over N's small range. The row loop runs four pixels per step in AVX2 lanes, or one
// at a time with SSE4.1 rounding, as the processor allows; the picture is converted in place,
// and rows are spread over the cores. For pictures from a megapixel up, AVX2 takes eight pixels
// per step from a table over the whole-number sum of the weighted bytes (PrepareTable), where
// only exact halves need the row loop; for the usual weights (whole thousandths of at least 0)
// the AVX2 and AVX-512 loops compute the table's rules instead of looking them up. Each step was taken because it made the conversion several
// times faster; the figures are in bench/README.md, measured by bench/GreyBench.cpp.
#include "app/Grey.h"

#include "platform/CompilerWarnings.h"
#include "platform/Pages.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace monoka {

static_assert(sizeof(long double) >= 10 && LDBL_MANT_DIG == 64,
              "extended precision needs the 80-bit long double of x86-64");

namespace {

// The text with its surrounding spaces dropped and its full-width digits and signs written as
// ASCII, so that the platform's integer rule decides the rest. UTF-8 sequences:
//   U+3000 ideographic space  E3 80 80         U+FF0B full-width plus   EF BC 8B
//   U+2212 minus sign         E2 88 92         U+FF0D full-width minus  EF BC 8D
//   U+FF10..U+FF19 full-width digits  EF BC 90..99
// Other bytes are kept as they are, for the integer rule to refuse.
std::string HalfWidthWeight(const std::string& Text)
{
    const auto At = [&](std::size_t I, std::string_view Sequence) {
        return std::string_view(Text).substr(I, Sequence.size()) == Sequence;
    };
    std::size_t First = 0, End = Text.size();
    for (;;) {
        if (First < End && (Text[First] == ' ' || Text[First] == '\t')) ++First;
        else if (End - First >= 3 && At(First, "\xE3\x80\x80")) First += 3;
        else break;
    }
    for (;;) {
        if (End > First && (Text[End - 1] == ' ' || Text[End - 1] == '\t')) --End;
        else if (End - First >= 3 && At(End - 3, "\xE3\x80\x80")) End -= 3;
        else break;
    }
    std::string Plain;
    for (std::size_t I = First; I < End;) {
        if (End - I >= 3 && At(I, "\xEF\xBC") && static_cast<unsigned char>(Text[I + 2]) >= 0x90 &&
            static_cast<unsigned char>(Text[I + 2]) <= 0x99) {
            Plain += static_cast<char>('0' + (static_cast<unsigned char>(Text[I + 2]) - 0x90));
            I += 3;
        } else if (End - I >= 3 && At(I, "\xEF\xBC\x8B")) {
            Plain += '+';
            I += 3;
        } else if (End - I >= 3 && (At(I, "\xEF\xBC\x8D") || At(I, "\xE2\x88\x92"))) {
            Plain += '-';
            I += 3;
        } else {
            Plain += Text[I++];
        }
    }
    return Plain;
}

bool IsSignedDigits(const std::string& Plain)
{
    std::size_t I = !Plain.empty() && (Plain[0] == '+' || Plain[0] == '-') ? 1 : 0;
    if (I == Plain.size()) return false;
    for (; I < Plain.size(); ++I) {
        if (Plain[I] < '0' || Plain[I] > '9') return false;
    }
    return true;
}

}  // namespace

bool TryParseWeight(const std::string& Text, std::int32_t& Value) { return TryStrToInt(HalfWidthWeight(Text), Value); }

std::int32_t ParseWeight(const std::string& Text)
{
    std::int32_t Value = 0;
    if (!TryParseWeight(Text, Value)) throw EConvertError(FormatMessage(PlatformMessages::InvalidInteger, {Text}));
    return Value;
}

TWeightCheck CheckWeights(const TWeightSource& Source)
{
    for (int Channel = 0; Channel < 3; ++Channel) {
        const std::string Plain = HalfWidthWeight(Source.WeightText(Channel));
        std::int32_t Value;
        if (TryStrToInt(Plain, Value)) continue;
        const TWeightFault Fault = Plain.empty()            ? TWeightFault::Empty
                                   : IsSignedDigits(Plain) ? TWeightFault::OutOfRange
                                                           : TWeightFault::NotAnInteger;
        return {Fault, Channel};
    }
    // The weights' sum, and the divisor D rounded from it, are what GreyPixel divides by; with
    // whole-number weights both are zero exactly when the weights add up to zero.
    const TGreyWeights W = TGreyWeights::Make(Source);
    if (W.Sum == 0.0L || W.Divisor == 0) return {TWeightFault::ZeroSum, -1};
    return {};
}

std::string WeightCheckMessage(const TWeightCheck& Check, const TWeightSource& Source)
{
    static const char* const Labels[3] = {"R=", "G=", "B="};
    const auto Text = [&] { return Source.WeightText(Check.Channel); };
    switch (Check.Fault) {
    case TWeightFault::None: return {};
    case TWeightFault::Empty: return FormatMessage(GreyMessages::EmptyWeight, {Labels[Check.Channel]});
    case TWeightFault::NotAnInteger: return FormatMessage(GreyMessages::NotAnInteger, {Labels[Check.Channel], Text()});
    case TWeightFault::OutOfRange: return FormatMessage(GreyMessages::OutOfRange, {Labels[Check.Channel], Text()});
    case TWeightFault::ZeroSum: return GreyMessages::ZeroSum;
    }
    return {};
}

TGreyWeights TGreyWeights::Make(const TWeightSource& Source)
{
    TGreyWeights W;
    const std::int32_t R = ParseWeight(Source.WeightText(0));
    const std::int32_t G = ParseWeight(Source.WeightText(1));
    const std::int32_t B = ParseWeight(Source.WeightText(2));
    W.Red = static_cast<long double>(R) / 1000.0L;
    W.Green = static_cast<long double>(G) / 1000.0L;
    W.Blue = static_cast<long double>(B) / 1000.0L;
    W.Sum = (W.Red + W.Green) + W.Blue;
    W.Divisor = std::llrint(W.Sum * 1000.0L);
    return W;
}

void GreyPixel(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out)
{
    const long double P = (In[2] * W.Red + In[1] * W.Green) + In[0] * W.Blue;
    if (W.Sum == 0.0L) {
        if (P == 0.0L) throw EInvalidOp(PlatformMessages::InvalidOp);
        throw EZeroDivide(PlatformMessages::ZeroDivide);
    }
    const long double L = P / W.Sum;
    // Clamp before converting: L can be far beyond any integer type when S is tiny. rint rounds as
    // nearbyint does (the current mode, ties to even) and differs only in raising the inexact flag,
    // which nothing reads; it is one instruction, where nearbyint saves and restores the whole
    // floating-point environment, which cost the fast loops' exact halves more than their pixels.
    const long double Rounded = std::rint(L);
    const int Grey = Rounded >= 255.0L ? 255 : Rounded <= 0.0L ? 0 : static_cast<int>(Rounded);
    if (W.Divisor == 0) throw EDivByZero(PlatformMessages::DivByZero);
    const std::int64_t N = std::llrint(P);
    const std::int64_t V = N % W.Divisor;
    const std::uint8_t G0 = static_cast<std::uint8_t>(Grey);
    const std::uint8_t G1 = static_cast<std::uint8_t>(Grey < 255 ? Grey + 1 : 255);
    if (V == 0) {
        Out[0] = G0, Out[1] = G0, Out[2] = G0;
    } else if (V == 1) {
        Out[0] = G0, Out[1] = G0, Out[2] = G1;
    } else {
        Out[0] = G1, Out[1] = G1, Out[2] = G0;
    }
}

// What the fast row loop needs, prepared once per conversion.
struct TFastGrey {
    double Red = 0, Green = 0, Blue = 0, InverseSum = 0;
    double MarginP = 0;  // |P(double) − P(extended)| stays below this
    double MarginL = 0;  // |L(double) − L(extended)| stays below this
    std::int64_t MinN = 0;
    std::vector<std::uint8_t> Class;  // remainder class of N − MinN: 0, 1 or 2 (any other)

    // False when the weights are unusual enough (a tiny sum, a huge range of N) that
    // the plain path is the better choice.
    bool Prepare(const TGreyWeights& W)
    {
        if (W.Sum == 0.0L || W.Divisor == 0) return false;
        Red = static_cast<double>(W.Red);
        Green = static_cast<double>(W.Green);
        Blue = static_cast<double>(W.Blue);
        const long double Magnitude = 255.0L * (std::fabs(W.Red) + std::fabs(W.Green) + std::fabs(W.Blue));
        // Each of the three products and two sums in double adds at most one rounding of
        // 2^-53 relative to a value below Magnitude, the weights' own conversion one more per
        // product: 8 ulps of the magnitude bound everything with room to spare.
        MarginP = static_cast<double>(Magnitude) * 8.0 * DBL_EPSILON + 1e-300;
        const double AbsSum = static_cast<double>(std::fabs(W.Sum));
        if (AbsSum < 1e-6) return false;
        InverseSum = static_cast<double>(1.0L / W.Sum);
        // L = P / S: P's margin scaled by 1/|S|, plus the inverse's and the product's roundings
        // relative to the largest L that matters (256).
        MarginL = MarginP / AbsSum + 256.0 * 8.0 * DBL_EPSILON;
        // N lies within ±Magnitude (+1 for rounding); its classes form a table.
        const std::int64_t Bound = static_cast<std::int64_t>(std::ceil(static_cast<double>(Magnitude))) + 2;
        if (Bound > (1 << 22)) return false;
        MinN = -Bound;
        Class.resize(static_cast<std::size_t>(2 * Bound + 1));
        for (std::int64_t N = -Bound; N <= Bound; ++N) {
            const std::int64_t V = N % W.Divisor;
            Class[static_cast<std::size_t>(N - MinN)] = V == 0 ? 0 : V == 1 ? 1 : 2;
        }
        return true;
    }

    // The whole-number form for large pictures. With the weights in thousandths wR, wG, wB
    // (whole numbers, as the texts are), P is M / 1000 for the whole number
    // M = wR R + wG G + wB B, and L is M / s for s = wR + wG + wB. The extended values differ from
    // these by far less than the distance from a quotient that is not exactly a half to the
    // nearest half (at least 1/1000 for P, 1/(2|s|) for L): each weight, product and sum is
    // rounded to 64 bits, so |P(extended) - M/1000| < 2^-60 (255 (|wR| + |wG| + |wB|) / 1000) and
    // |L(extended) - M/s| < 2^-50 (1 + |M|) (|wR| + |wG| + |wB|) / |s|, both many orders of
    // magnitude below those distances for the weights the table takes (|w| < 2^15, M's range
    // < 2^21, so the last bound is below 2^-11 / |s|). So
    // where neither quotient is exactly a half, the pixel's bytes are a function of M alone:
    // Table[M - MinM] holds blue (= green) and red; an exact half is marked TableTie, and such a
    // pixel goes through GreyPixel itself.
    static constexpr std::uint16_t TableTie = 0x00FF;  // blue 255, red 0: never a real pair
    std::int32_t MinM = 0;
    std::int16_t IntRed = 0, IntGreen = 0, IntBlue = 0;
    std::vector<std::uint16_t> Table;  // one spare entry at the end for four-byte gathers

    // Call after Prepare succeeded. False when the weights are outside what the table takes.
    bool PrepareTable(const TGreyWeights& W)
    {
        if (!PrepareWholeNumbers(W)) return false;
        const std::int64_t S = SumWhole, Low = MinM, High = MaxM;
        Table.reserve(static_cast<std::size_t>(High - Low + 2));
        PrefaultPages(Table.data(), Table.capacity() * sizeof(std::uint16_t));
        Table.assign(static_cast<std::size_t>(High - Low + 2), TableTie);
        // M / 1000 and M / s as quotient and remainder, stepped along with M (s's sign folded
        // into the dividend: M / s = (±M) / |s|) instead of two divisions per entry.
        const std::int64_t AbsS = S < 0 ? -S : S;
        const std::int64_t Step = S < 0 ? -1 : 1;
        std::int64_t QP = FloorDiv(Low, 1000), RP = Low - QP * 1000;
        std::int64_t QL = FloorDiv(Step * Low, AbsS), RL = Step * Low - QL * AbsS;
        for (std::int64_t M = Low; M <= High; ++M) {
            if (M > Low) {
                if (++RP == 1000) RP = 0, ++QP;
                RL += Step;
                if (RL == AbsS) RL = 0, ++QL;
                else if (RL < 0) RL = AbsS - 1, --QL;
            }
            if (2 * RP == 1000 || 2 * RL == AbsS) continue;  // P or L exactly a half
            const std::int64_t N = QP + (2 * RP > 1000);       // P rounded to nearest
            const std::int64_t Rounded = QL + (2 * RL > AbsS);
            const int Grey = Rounded >= 255 ? 255 : Rounded <= 0 ? 0 : static_cast<int>(Rounded);
            const std::uint8_t C = Class[static_cast<std::size_t>(N - MinN)];
            const int Up = Grey < 255 ? Grey + 1 : 255;
            const int Blue = C == 2 ? Up : Grey;
            const int Red = C == 1 ? Up : Grey;
            Table[static_cast<std::size_t>(M - Low)] = static_cast<std::uint16_t>(Blue | Red << 8);
        }
        return true;
    }

    // The weights as whole thousandths, and the range of M; false when the table could not take
    // them (a weight that is not whole thousandths or beyond 16 bits, a zero sum, M over 21 bits).
    std::int32_t SumWhole = 0, MaxM = 0;
    bool PrepareWholeNumbers(const TGreyWeights& W)
    {
        const long double Ws[3] = {W.Red, W.Green, W.Blue};
        std::int64_t I[3];
        for (int C = 0; C < 3; ++C) {
            I[C] = std::llrint(Ws[C] * 1000.0L);
            if (I[C] < -32767 || I[C] > 32767 || static_cast<long double>(I[C]) / 1000.0L != Ws[C]) return false;
        }
        const std::int64_t S = I[0] + I[1] + I[2];
        if (S == 0) return false;
        std::int64_t Low = 0, High = 0;
        for (const std::int64_t V : I) (V < 0 ? Low : High) += 255 * V;
        if (High - Low >= (1 << 21)) return false;
        IntRed = static_cast<std::int16_t>(I[0]);
        IntGreen = static_cast<std::int16_t>(I[1]);
        IntBlue = static_cast<std::int16_t>(I[2]);
        MinM = static_cast<std::int32_t>(Low);
        MaxM = static_cast<std::int32_t>(High);
        SumWhole = static_cast<std::int32_t>(S);
        return true;
    }

    // The direct loops compute the table's whole-number rules themselves (DirectRowAvx2 and
    // DirectRowAvx512). They take weights of at least 0 whose sum s is also the remainder rule's
    // divisor D, as it is for whole thousandths, below 2^11, so that a quotient that is not a half
    // lies at least 1 / (2 s) from one, beyond the single-precision error; with such weights
    // N = rint(M / 1000) < s.
    bool Direct = false;
    bool PrepareDirect(const TGreyWeights& W)
    {
        Direct = PrepareWholeNumbers(W) && MinM == 0 && SumWhole > 0 && SumWhole < 2048 && W.Divisor == SumWhole &&
                 (MaxM + 500) / 1000 < SumWhole;
        return Direct;
    }

    static std::int64_t FloorDiv(std::int64_t A, std::int64_t B)  // B > 0
    {
        return A >= 0 ? A / B : -((-A + B - 1) / B);
    }

    // True when Value is so close to a half that its rounding could differ from the
    // extended value's.
    static bool NearHalf(double Value, double Margin)
    {
        const double Frac = Value - std::floor(Value);
        return std::fabs(Frac - 0.5) <= Margin;
    }

    // The row loop, inlined into each build below: the build's instruction set decides how
    // std::nearbyint and std::floor are computed (a library call, or one SSE4.1 rounding
    // instruction in the current rounding mode without the inexact flag), never their values.
    [[gnu::always_inline]] inline void RowBody(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out, int Width) const
    {
        for (int X = 0; X < Width; ++X, In += 3, Out += 3) {
            const double P = (In[2] * Red + In[1] * Green) + In[0] * Blue;
            const double L = P * InverseSum;
            const bool LMatters = L > 0.0 && L < 255.0;  // outside, the clamp decides alone
            if (NearHalf(P, MarginP) || (LMatters && NearHalf(L, MarginL))) {
                GreyPixel(W, In, Out);
                continue;
            }
            const double Rounded = std::nearbyint(L);
            const int Grey = Rounded >= 255.0 ? 255 : Rounded <= 0.0 ? 0 : static_cast<int>(Rounded);
            const std::int64_t N = static_cast<std::int64_t>(std::nearbyint(P));
            const std::uint8_t C = Class[static_cast<std::size_t>(N - MinN)];
            const std::uint8_t G0 = static_cast<std::uint8_t>(Grey);
            const std::uint8_t G1 = static_cast<std::uint8_t>(Grey < 255 ? Grey + 1 : 255);
            Out[0] = C == 2 ? G1 : G0;
            Out[1] = C == 2 ? G1 : G0;
            Out[2] = C == 0 ? G0 : C == 1 ? G1 : G0;
        }
    }

    void Row(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out, int Width, TGreyBuild Build) const;
};

namespace {

#if defined(__x86_64__)
__attribute__((target("sse4.1"))) void RowSse41(const TFastGrey& Fast, const TGreyWeights& W, const std::uint8_t* In,
                                                std::uint8_t* Out, int Width)
{
    Fast.RowBody(W, In, Out, Width);
}

// TFastGrey::NearHalf in four lanes: all ones where the lane's value is within Margin of a half.
__attribute__((target("avx2"))) inline __m256d NearHalf4(__m256d Value, __m256d Margin)
{
    const __m256d Frac = _mm256_sub_pd(Value, _mm256_round_pd(Value, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    const __m256d NoSign = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    return _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(Frac, _mm256_set1_pd(0.5)), NoSign), Margin, _CMP_LE_OQ);
}

// Four pixels at a time: the same products, sums, margins and roundings as RowBody in four
// double lanes (separate multiplies and adds, never fused), so each lane holds exactly the values
// RowBody forms. A group with any pixel near a half goes through RowBody as a whole; the rest take
// their grey levels and remainder classes from the lanes. All four pixels are read before any is
// written, so In and Out may be the same row.
__attribute__((target("avx2"))) void RowAvx2(const TFastGrey& Fast, const TGreyWeights& W, const std::uint8_t* In,
                                             std::uint8_t* Out, int Width)
{
    const __m256d Red = _mm256_set1_pd(Fast.Red), Green = _mm256_set1_pd(Fast.Green), Blue = _mm256_set1_pd(Fast.Blue);
    const __m256d InverseSum = _mm256_set1_pd(Fast.InverseSum);
    const __m256d MarginP = _mm256_set1_pd(Fast.MarginP), MarginL = _mm256_set1_pd(Fast.MarginL);
    const __m256d Zero = _mm256_setzero_pd(), Top = _mm256_set1_pd(255.0);
    int X = 0;
    for (; X + 4 <= Width; X += 4) {
        const std::uint8_t* P = In + 3 * std::size_t(X);
        const __m256d B = _mm256_cvtepi32_pd(_mm_setr_epi32(P[0], P[3], P[6], P[9]));
        const __m256d G = _mm256_cvtepi32_pd(_mm_setr_epi32(P[1], P[4], P[7], P[10]));
        const __m256d R = _mm256_cvtepi32_pd(_mm_setr_epi32(P[2], P[5], P[8], P[11]));
        const __m256d Sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(R, Red), _mm256_mul_pd(G, Green)), _mm256_mul_pd(B, Blue));
        const __m256d L = _mm256_mul_pd(Sum, InverseSum);
        const __m256d LMatters = _mm256_and_pd(_mm256_cmp_pd(L, Zero, _CMP_GT_OQ), _mm256_cmp_pd(L, Top, _CMP_LT_OQ));
        const __m256d Special = _mm256_or_pd(NearHalf4(Sum, MarginP), _mm256_and_pd(LMatters, NearHalf4(L, MarginL)));
        std::uint8_t* O = Out + 3 * std::size_t(X);
        if (_mm256_movemask_pd(Special) != 0) {
            Fast.RowBody(W, P, O, 4);
            continue;
        }
        const __m256d Rounded = _mm256_round_pd(L, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
        alignas(16) std::int32_t Grey[4], N[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(Grey), _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(Rounded, Zero), Top)));
        _mm_store_si128(reinterpret_cast<__m128i*>(N),
                        _mm256_cvttpd_epi32(_mm256_round_pd(Sum, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC)));
        for (int I = 0; I < 4; ++I, O += 3) {
            const std::uint8_t C = Fast.Class[static_cast<std::size_t>(N[I] - Fast.MinN)];
            const std::uint8_t G0 = static_cast<std::uint8_t>(Grey[I]);
            const std::uint8_t G1 = static_cast<std::uint8_t>(Grey[I] < 255 ? Grey[I] + 1 : 255);
            O[0] = C == 2 ? G1 : G0;
            O[1] = C == 2 ? G1 : G0;
            O[2] = C == 0 ? G0 : C == 1 ? G1 : G0;
        }
    }
    Fast.RowBody(W, In + 3 * std::size_t(X), Out + 3 * std::size_t(X), Width - X);
}

// M = wR R + wG G + wB B of eight pixels (24 bytes at P) by 16-bit multiply-adds. Each 128-bit
// lane holds four pixels: the low lane from byte 0, the high lane from byte 8 (its pixels start at
// byte 4 of the lane), so that no load reaches past the group. The constants are the same on
// every call, and the compiler keeps them out of the callers' loops.
__attribute__((target("avx2"))) inline __m256i WeightedSums8(const TFastGrey& Fast, const std::uint8_t* P)
{
    const __m256i BlueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1,  //
                                               4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
    const __m256i RedOnly = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                             6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
    const __m256i WeightsBG = _mm256_set1_epi32(static_cast<std::uint16_t>(Fast.IntBlue) | static_cast<std::uint16_t>(Fast.IntGreen) << 16);
    const __m256i WeightR = _mm256_set1_epi32(static_cast<std::uint16_t>(Fast.IntRed));
    const __m256i Bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(P + 8), reinterpret_cast<const __m128i*>(P));
    return _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(Bytes, BlueGreen), WeightsBG),
                           _mm256_madd_epi16(_mm256_shuffle_epi8(Bytes, RedOnly), WeightR));
}

// Eight pixels per step by the whole-number table (TFastGrey::PrepareTable): M from the bytes by
// 16-bit multiply-adds, the pixel's bytes by one gather. A pixel at an exact half is computed by
// GreyPixel from its bytes as read. All eight pixels are read before any is written.
__attribute__((target("avx2"))) void TableRowAvx2(const TFastGrey& Fast, const TGreyWeights& W, const std::uint8_t* In,
                                                  std::uint8_t* Out, int Width)
{
    const __m256i Base = _mm256_set1_epi32(Fast.MinM);
    const __m256i Low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i Tie = _mm256_set1_epi32(TFastGrey::TableTie);
    const __m256i Spread = _mm256_setr_epi8(0, 0, 1, 4, 4, 5, 8, 8, 9, 12, 12, 13, -1, -1, -1, -1,  //
                                            0, 0, 1, 4, 4, 5, 8, 8, 9, 12, 12, 13, -1, -1, -1, -1);
    const int* Table = reinterpret_cast<const int*>(Fast.Table.data());
    int X = 0;
    for (; X + 8 <= Width; X += 8) {
        const std::uint8_t* P = In + 3 * std::size_t(X);
        const __m256i M = WeightedSums8(Fast, P);
        const __m256i Entries = _mm256_and_si256(_mm256_i32gather_epi32(Table, _mm256_sub_epi32(M, Base), 2), Low16);
        std::uint8_t* O = Out + 3 * std::size_t(X);
        const int Ties = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(Entries, Tie)));
        std::uint8_t Source[24];
        if (Ties != 0) std::memcpy(Source, P, 24);  // the tied pixels' bytes, before they are written over
        const __m256i Pixels = _mm256_shuffle_epi8(Entries, Spread);
        const __m128i First = _mm256_castsi256_si128(Pixels), Second = _mm256_extracti128_si256(Pixels, 1);
        alignas(16) std::uint8_t Staged[32];
        _mm_store_si128(reinterpret_cast<__m128i*>(Staged), First);
        _mm_store_si128(reinterpret_cast<__m128i*>(Staged + 16), Second);
        std::memcpy(O, Staged, 12);
        std::memcpy(O + 12, Staged + 16, 12);
        for (int I = 0; I < 8; ++I)
            if (Ties >> I & 1) GreyPixel(W, Source + 3 * I, O + 3 * I);
    }
    Fast.RowBody(W, In + 3 * std::size_t(X), Out + 3 * std::size_t(X), Width - X);
}

// Eight pixels per step by the same whole-number rules as DirectRowAvx512 below (which explains
// why single-precision quotients are exact enough), for processors without AVX-512: no table, so
// nothing but the row competes for the cache, and no gather, which is slow on some processors.
// All eight pixels are read before any is written.
__attribute__((target("avx2"))) void DirectRowAvx2(const TFastGrey& Fast, const TGreyWeights& W, const std::uint8_t* In,
                                                   std::uint8_t* Out, int Width)
{
    const __m256i One = _mm256_set1_epi32(1), Max = _mm256_set1_epi32(255);
    const __m256i Sum = _mm256_set1_epi32(Fast.SumWhole), Thousand = _mm256_set1_epi32(1000), TwoThousand = _mm256_set1_epi32(2000);
    const __m256 InverseSum = _mm256_set1_ps(1.0f / float(Fast.SumWhole)), InverseThousand = _mm256_set1_ps(1.0f / 1000.0f);
    // Each lane's pixel as blue, green, red in its low three bytes, four pixels packed into the
    // lane's first twelve bytes.
    const __m256i Pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    constexpr int Nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    int X = 0;
    for (; X + 8 <= Width; X += 8) {
        const std::uint8_t* P = In + 3 * std::size_t(X);
        const __m256i M = WeightedSums8(Fast, P);
        const __m256 MFloat = _mm256_cvtepi32_ps(M);
        const __m256i Rounded = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_mul_ps(MFloat, InverseSum), Nearest));
        const __m256i N = _mm256_cvttps_epi32(_mm256_round_ps(_mm256_mul_ps(MFloat, InverseThousand), Nearest));
        const __m256i TwiceM = _mm256_add_epi32(M, M);
        const __m256i OffL = _mm256_abs_epi32(_mm256_sub_epi32(TwiceM, _mm256_slli_epi32(_mm256_mullo_epi32(Rounded, Sum), 1)));
        const __m256i OffP = _mm256_abs_epi32(_mm256_sub_epi32(TwiceM, _mm256_mullo_epi32(N, TwoThousand)));
        const int Ties = _mm256_movemask_ps(
            _mm256_castsi256_ps(_mm256_or_si256(_mm256_cmpeq_epi32(OffL, Sum), _mm256_cmpeq_epi32(OffP, Thousand))));
        const __m256i Grey = _mm256_min_epi32(Rounded, Max);
        const __m256i Up = _mm256_min_epi32(_mm256_add_epi32(Grey, One), Max);
        const __m256i ClassZero = _mm256_cmpeq_epi32(N, _mm256_setzero_si256());
        const __m256i ClassOne = _mm256_cmpeq_epi32(N, One);
        const __m256i BlueGreenValue = _mm256_blendv_epi8(Up, Grey, _mm256_or_si256(ClassZero, ClassOne));
        const __m256i RedValue = _mm256_blendv_epi8(Grey, Up, ClassOne);
        const __m256i Pixels = _mm256_shuffle_epi8(
            _mm256_or_si256(_mm256_or_si256(BlueGreenValue, _mm256_slli_epi32(BlueGreenValue, 8)), _mm256_slli_epi32(RedValue, 16)), Pack);
        std::uint8_t* O = Out + 3 * std::size_t(X);
        std::uint8_t Source[24];
        if (Ties != 0) std::memcpy(Source, P, 24);  // the tied pixels' bytes, before they are written over
        alignas(32) std::uint8_t Staged[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(Staged), Pixels);
        std::memcpy(O, Staged, 12);
        std::memcpy(O + 12, Staged + 16, 12);
        for (int I = 0; I < 8; ++I)
            if (Ties >> I & 1) GreyPixel(W, Source + 3 * I, O + 3 * I);
    }
    Fast.RowBody(W, In + 3 * std::size_t(X), Out + 3 * std::size_t(X), Width - X);
}

// Sixteen pixels per step by the whole-number rules of TFastGrey::PrepareTable, computed instead
// of looked up, for the weights PrepareDirect takes. M (below 2^19) is exact in single precision,
// and M / s and M / 1000 rounded to nearest from their single-precision products with the inverses
// are the exact roundings unless the quotient is a half: a product is within 2^-23 of its quotient
// relative (below 1.3e-4 absolute for quotients up to 522), while a quotient that is not a half lies
// at least 1 / (2 s) > 2.4e-4 or 1 / 2000 from one. A half is found exactly, as |2 M - 2 q s| = s
// (and |2 M - 2000 N| = 1000), and such a pixel is computed by GreyPixel from its bytes as read.
// N < D, so its remainder by D is N itself. All sixteen pixels are read before any is written.
MONOKA_AVX512_INTRINSICS_BEGIN
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void DirectRowAvx512(const TFastGrey& Fast, const TGreyWeights& W,
                                                                           const std::uint8_t* In, std::uint8_t* Out, int Width)
{
    alignas(64) std::uint8_t Blue[64] = {}, Green[64] = {}, Red[64] = {}, Pack[64] = {};
    for (int I = 0; I < 16; ++I) {
        Blue[4 * I] = std::uint8_t(3 * I);
        Green[4 * I] = std::uint8_t(3 * I + 1);
        Red[4 * I] = std::uint8_t(3 * I + 2);
        for (int K = 0; K < 3; ++K) Pack[3 * I + K] = std::uint8_t(4 * I + K);
    }
    const __m512i PickBlue = _mm512_load_si512(Blue), PickGreen = _mm512_load_si512(Green), PickRed = _mm512_load_si512(Red);
    const __m512i PackPixels = _mm512_load_si512(Pack);
    const __mmask64 LowBytes = 0x1111111111111111ULL;
    const __m512i WeightBlue = _mm512_set1_epi32(Fast.IntBlue), WeightGreen = _mm512_set1_epi32(Fast.IntGreen);
    const __m512i WeightRed = _mm512_set1_epi32(Fast.IntRed);
    const __m512i One = _mm512_set1_epi32(1), Max = _mm512_set1_epi32(255);
    const __m512i Sum = _mm512_set1_epi32(Fast.SumWhole), Thousand = _mm512_set1_epi32(1000), TwoThousand = _mm512_set1_epi32(2000);
    const __m512 InverseSum = _mm512_set1_ps(1.0f / float(Fast.SumWhole)), InverseThousand = _mm512_set1_ps(1.0f / 1000.0f);
    int X = 0;
    for (; X + 16 <= Width; X += 16) {
        const std::uint8_t* P = In + 3 * std::size_t(X);
        // 48 bytes by plain loads and stores: masked ones are slow on some processors.
        const __m512i Bytes = _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(P))),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 32)), 2);
        const __m512i M = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_mullo_epi32(_mm512_maskz_permutexvar_epi8(LowBytes, PickBlue, Bytes), WeightBlue),
                             _mm512_mullo_epi32(_mm512_maskz_permutexvar_epi8(LowBytes, PickGreen, Bytes), WeightGreen)),
            _mm512_mullo_epi32(_mm512_maskz_permutexvar_epi8(LowBytes, PickRed, Bytes), WeightRed));
        const __m512 MFloat = _mm512_cvtepi32_ps(M);
        const __m512i Rounded = _mm512_cvt_roundps_epi32(_mm512_mul_ps(MFloat, InverseSum), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512i N = _mm512_cvt_roundps_epi32(_mm512_mul_ps(MFloat, InverseThousand), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512i TwiceM = _mm512_add_epi32(M, M);
        const __m512i OffL = _mm512_abs_epi32(_mm512_sub_epi32(TwiceM, _mm512_slli_epi32(_mm512_mullo_epi32(Rounded, Sum), 1)));
        const __m512i OffP = _mm512_abs_epi32(_mm512_sub_epi32(TwiceM, _mm512_mullo_epi32(N, TwoThousand)));
        const __mmask16 Ties = _mm512_cmpeq_epi32_mask(OffL, Sum) | _mm512_cmpeq_epi32_mask(OffP, Thousand);
        const __m512i Grey = _mm512_min_epi32(Rounded, Max);
        const __m512i Up = _mm512_min_epi32(_mm512_add_epi32(Grey, One), Max);
        const __mmask16 ClassZero = _mm512_cmpeq_epi32_mask(N, _mm512_setzero_si512());
        const __mmask16 ClassOne = _mm512_cmpeq_epi32_mask(N, One);
        const __m512i BlueGreen = _mm512_mask_mov_epi32(Grey, __mmask16(~(ClassZero | ClassOne)), Up);
        const __m512i RedValue = _mm512_mask_mov_epi32(Grey, ClassOne, Up);
        const __m512i Pixels = _mm512_or_si512(_mm512_or_si512(BlueGreen, _mm512_slli_epi32(BlueGreen, 8)), _mm512_slli_epi32(RedValue, 16));
        std::uint8_t* O = Out + 3 * std::size_t(X);
        std::uint8_t Source[48];
        if (Ties != 0) std::memcpy(Source, P, 48);  // the tied pixels' bytes, before they are written over
        const __m512i Packed = _mm512_permutexvar_epi8(PackPixels, Pixels);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(O), _mm512_castsi512_si256(Packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(O + 32), _mm512_extracti32x4_epi32(Packed, 2));
        for (int I = 0; I < 16; ++I)
            if (Ties >> I & 1) GreyPixel(W, Source + 3 * I, O + 3 * I);
    }
    Fast.RowBody(W, In + 3 * std::size_t(X), Out + 3 * std::size_t(X), Width - X);
}
MONOKA_AVX512_INTRINSICS_END

const bool HasAvx2 = __builtin_cpu_supports("avx2");
const bool HasSse41 = __builtin_cpu_supports("sse4.1");
const bool HasAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");

}  // namespace

void TFastGrey::Row(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out, int Width, TGreyBuild Build) const
{
    if (Build == TGreyBuild::Best) {
        Build = HasAvx512 && Direct         ? TGreyBuild::Avx512
              : HasAvx2 && Direct           ? TGreyBuild::Avx2Direct
              : HasAvx2 && !Table.empty()   ? TGreyBuild::Avx2Table
              : HasAvx2                     ? TGreyBuild::Avx2
              : HasSse41                    ? TGreyBuild::Sse41
                                            : TGreyBuild::Scalar;
    }
    switch (Build) {
    case TGreyBuild::Avx512: DirectRowAvx512(*this, W, In, Out, Width); break;
    case TGreyBuild::Avx2Table: TableRowAvx2(*this, W, In, Out, Width); break;
    case TGreyBuild::Avx2Direct: DirectRowAvx2(*this, W, In, Out, Width); break;
    case TGreyBuild::Avx2: RowAvx2(*this, W, In, Out, Width); break;
    case TGreyBuild::Sse41: RowSse41(*this, W, In, Out, Width); break;
    default: RowBody(W, In, Out, Width); break;
    }
}
#else
namespace {
const bool HasAvx2 = false, HasSse41 = false, HasAvx512 = false;
}  // namespace

void TFastGrey::Row(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out, int Width, TGreyBuild) const
{
    RowBody(W, In, Out, Width);
}
#endif

namespace {

// Runs Body(FirstRow, EndRow) over the rows, on several threads for large pictures.
// Exceptions from any part reach the caller.
template <class F> void ForRowBands(int Height, std::int64_t Pixels, F&& Body)
{
    const unsigned Cores = std::max(1u, std::thread::hardware_concurrency());
    const int Bands = Pixels < (1 << 20) ? 1 : static_cast<int>(std::min<unsigned>(Cores, 8));
    if (Bands <= 1 || Height < Bands) {
        Body(0, Height);
        return;
    }
    std::vector<std::thread> Threads;
    std::vector<std::exception_ptr> Errors(static_cast<std::size_t>(Bands));
    for (int I = 1; I < Bands; ++I) {
        Threads.emplace_back([&, I] {
            try {
                Body(static_cast<int>(std::int64_t(Height) * I / Bands), static_cast<int>(std::int64_t(Height) * (I + 1) / Bands));
            } catch (...) {
                Errors[static_cast<std::size_t>(I)] = std::current_exception();
            }
        });
    }
    try {
        Body(0, static_cast<int>(Height / Bands));
    } catch (...) {
        Errors[0] = std::current_exception();
    }
    for (auto& T : Threads) T.join();
    for (auto& E : Errors)
        if (E) std::rethrow_exception(E);
}


// The fast row loops' preparation for a picture of Pixels pixels; false when every pixel goes
// through GreyPixel. Build becomes Best when it names the table and the weights do not suit it.
bool PrepareFastGrey(const TGreyWeights& W, TFastGrey& Fast, TGreyBuild& Build, std::int64_t Pixels)
{
    const bool UseFast = Fast.Prepare(W);
    if (!UseFast) return false;
    // The direct loop needs no table; where it runs, the best build is it whatever the size.
    const bool Direct = Build == TGreyBuild::Avx512 || Build == TGreyBuild::Avx2Direct || (Build == TGreyBuild::Best && HasAvx2);
    if (Direct && Fast.PrepareDirect(W)) return true;
    if (Build == TGreyBuild::Avx512 || Build == TGreyBuild::Avx2Direct) Build = TGreyBuild::Best;  // weights the direct rules do not take
    // The table costs about a millisecond to fill; worth it from a megapixel up.
    const bool Tabled = Build == TGreyBuild::Avx2Table;
    if (Tabled || (Build == TGreyBuild::Best && Pixels >= (1 << 20))) Fast.PrepareTable(W);
    if (Tabled && Fast.Table.empty()) Build = TGreyBuild::Best;  // weights outside what the table takes
    return true;
}

}  // namespace

bool GreyBuildSupported(TGreyBuild Build)
{
    switch (Build) {
    case TGreyBuild::Best:
    case TGreyBuild::Scalar: return true;
    case TGreyBuild::Sse41: return HasSse41;
    case TGreyBuild::Avx2:
    case TGreyBuild::Avx2Table:
    case TGreyBuild::Avx2Direct: return HasAvx2;
    case TGreyBuild::Avx512: return HasAvx512;
    }
    return false;
}

TBitmapHandle ConvertToGrey(TBitmapHandle Input, const TWeightSource& Weights) { return ConvertToGrey(std::move(Input), Weights, TGreyBuild::Best); }

TBitmapHandle ConvertToGrey(TBitmapHandle Input, const TWeightSource& Weights, TGreyBuild Build)
{
    // The grey picture is written over the input, pixel by pixel: each pixel's three bytes are
    // read before any of them is written, so no second bitmap is needed (36 MB and a pass of page
    // faults for a 12-megapixel photo). The handle is the caller's own raster, never one shared
    // with another bitmap (ReleaseHandle gives a private copy of shared pixels).
    TBitmap A;
    A.SetHandle(std::move(Input));
    A.SetPixelFormat(TPixelFormat::pf24bit);
    const int Width = A.GetWidth();
    const int Height = A.GetHeight();
    if (Height <= 0) return A.ReleaseHandle();

    // Every failure is known before the first pixel is written, so a failed conversion hands back
    // the input untouched: the weight texts are read once (they cannot change while a conversion
    // runs), and GreyPixel fails for every pixel or for none, by the weights alone.
    TGreyWeights W;
    try {
        W = TGreyWeights::Make(Weights);
        if (Width > 0) {
            std::uint8_t Probe[3];
            GreyPixel(W, A.ConstScanLine(0), Probe);
        }
    } catch (const Exception&) {
        return A.ReleaseHandle();
    }
    if (Width == 0) return A.ReleaseHandle();

    TFastGrey Fast;
    const bool UseFast = PrepareFastGrey(W, Fast, Build, std::int64_t(Width) * Height);
    // The writable rows are taken on this thread, before the bands start.
    std::uint8_t* Base = A.ScanLine(0);
    const std::size_t RowBytes = A.RowBytes();
    ForRowBands(Height, std::int64_t(Width) * Height, [&](int First, int End) {
        for (int Y = First; Y < End; ++Y) {
            std::uint8_t* Row = Base + RowBytes * Y;
            if (UseFast) {
                Fast.Row(W, Row, Row, Width, Build);
            } else {
                for (int X = 0; X < Width; ++X) GreyPixel(W, Row + 3 * X, Row + 3 * X);
            }
        }
    });
    return A.ReleaseHandle();
}

TGreyRows::TGreyRows(const TWeightSource& Weights, std::int64_t Pixels)
{
    // The same checks as ConvertToGrey's, on a pixel of its own: GreyPixel fails for every pixel
    // or for none.
    try {
        FWeights = TGreyWeights::Make(Weights);
        const std::uint8_t Probe[3] = {0, 0, 0};
        std::uint8_t Out[3];
        GreyPixel(FWeights, Probe, Out);
    } catch (const Exception&) {
        return;
    }
    FConverts = true;
    auto Fast = std::make_unique<TFastGrey>();
    TGreyBuild Build = TGreyBuild::Best;
    if (PrepareFastGrey(FWeights, *Fast, Build, Pixels)) FFast = std::move(Fast);
}

TGreyRows::~TGreyRows() = default;

void TGreyRows::Rows(std::uint8_t* Pixels, std::ptrdiff_t Stride, int Width, int Count) const
{
    if (!FConverts) return;
    for (int Y = 0; Y < Count; ++Y, Pixels += Stride) {
        if (FFast) {
            FFast->Row(FWeights, Pixels, Pixels, Width, TGreyBuild::Best);
        } else {
            for (int X = 0; X < Width; ++X) GreyPixel(FWeights, Pixels + 3 * X, Pixels + 3 * X);
        }
    }
}

}  // namespace monoka
