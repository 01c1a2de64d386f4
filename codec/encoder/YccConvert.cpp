// YccConvert.cpp: the encoder's faster colour conversion (JFIF RGB to YCbCr, T.871 section 7) of
// bitmap rows: the JFIF sums in integers, chunks of near-grey pixels through a table of
// ConvertPixel's own results, and AVX2 and AVX-512 builds of both where the processor has them.
// Equality with the plain path: the integer sums are the exact decimal quotients, which round as
// the extended-precision sums do except on an exact decimal half, and every such pixel is marked
// and converted by ConvertPixel itself (the bound is worked out at ConvertExactly). The tests
// (EncodeFastPathsTest.cpp) hold every build to ConvertToYcc on every colour and on the near-grey
// pixels, and the faster machinery's bytes to the plain machinery's on the corpus.
#include "codec/encoder/YccConvert.h"

#include "codec/encoder/EncodeRun.h"
#include "codec/encoder/ForwardTransform.h"
#include "codec/common/Transforms.h"
#include "platform/CompilerWarnings.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace monoka {

namespace {

using detail::ConvertPixel;
using detail::TYccProducts;
using detail::YccProducts;

// ConvertRow's conversion in integers, which run as vectors. The JFIF sums with their decimal
// constants are N / 1000 for Y with N = 299 R + 587 G + 114 B, and N / 100000 for Cb and Cr with
// N = -16874 R - 33126 G + 50000 B and N = 50000 R - 41869 G - 8131 B. The extended-precision sums
// differ from these exact quotients by less than 2^-50 (each constant and each product within
// 2^-64 of its value relative, every value below 2^8), and a quotient that is not exactly a half
// lies at least 1/100000 from one: both then round to the same integer, which the integer
// division gives (the half added first; 128 whole steps added for Cb and Cr keep the dividend
// positive and give the + 128). An exact decimal half, about one pixel in a thousand, is left to
// ConvertPixel, where the constants' binary forms decide. Ties[i] marks those pixels.
[[gnu::always_inline]] inline void ConvertExactly(const std::uint8_t* __restrict Bgr, std::int32_t Count, std::uint8_t* __restrict Y,
                                                  std::uint8_t* __restrict Cb, std::uint8_t* __restrict Cr, std::uint8_t* __restrict Ties)
{
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t B = Bgr[3 * I], G = Bgr[3 * I + 1], R = Bgr[3 * I + 2];
        const std::uint32_t NY = 299 * R + 587 * G + 114 * B + 500;
        const std::uint32_t NCb = 50000 * B - 16874 * R - 33126 * G + 12850000;
        const std::uint32_t NCr = 50000 * R - 41869 * G - 8131 * B + 12850000;
        const std::uint32_t QY = NY / 1000, QCb = NCb / 100000, QCr = NCr / 100000;
        Ties[I] = std::uint8_t((QY * 1000 == NY) | (QCb * 100000 == NCb) | (QCr * 100000 == NCr));
        Y[I] = std::uint8_t(QY);
        Cb[I] = std::uint8_t(std::min<std::uint32_t>(QCb, 255));
        Cr[I] = std::uint8_t(std::min<std::uint32_t>(QCr, 255));
    }
}

// The samples of a colour on a decimal half, by ConvertPixel, remembered per thread: the tied
// colours are few (about 17,000 of the 16.7 million) and a picture that meets one meets it often:
// the grey pictures ConvertToGrey writes are mostly B = G = R + 1, whose Cr sum is exactly -0.5.
const std::uint8_t* TiedColour(std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    struct TTiedColours {
        std::array<std::uint32_t, 4096> Colour{};  // R G B and a bit that marks the entry used
        std::array<std::array<std::uint8_t, 3>, 4096> Samples{};
    };
    thread_local TTiedColours Memory;
    const std::uint32_t Colour = (std::uint32_t(R) << 16 | std::uint32_t(G) << 8 | B) | 0x1000000u;
    const std::size_t Slot = (Colour * 2654435761u) >> 20;
    if (Memory.Colour[Slot] != Colour) {
        ConvertPixel(YccProducts(), R, G, B, Memory.Samples[Slot].data());
        Memory.Colour[Slot] = Colour;
    }
    return Memory.Samples[Slot].data();
}

// The samples of the pixels ConvertToGrey writes, found by index 2 G + R + 1: blue = green and red
// within one of green (R = G - 1, G, G + 1 give 3 G, 3 G + 1, 3 G + 2; one index per pixel, 768 in
// all). Each entry is ConvertPixel's own result for that colour, Y | Cb << 8 | Cr << 16, so the
// table is exact by construction. A grey picture is all such pixels, and most of them are
// B = G = R + 1, whose Cr sum is an exact decimal half that the integer form cannot settle.
//
// The same results as bits for the AVX2 build: ConvertPixel gives such a pixel Y = G and Cb = 128,
// and Cr = 128 for R = G, 127 or 128 for R = G - 1 and 128 or 129 for R = G + 1, by G. Down[G] and
// Up[G] (bit G % 8 of byte G / 8) mark the 127s and the 129s. Bits holds only when every entry has
// that form, which the table's construction checks; otherwise the AVX2 build uses the table.
struct TNearGreyTable {
    std::array<std::uint32_t, 768> Samples{};
    alignas(32) std::array<std::uint8_t, 32> Down{}, Up{};
    bool Bits = true;
};

const TNearGreyTable& NearGreyTable()
{
    static const TNearGreyTable Table = [] {
        TNearGreyTable T;
        const TYccProducts& P = YccProducts();
        for (int G = 0; G < 256; ++G)
            for (int R = std::max(0, G - 1); R <= std::min(255, G + 1); ++R) {
                std::uint8_t Sample[3];
                ConvertPixel(P, std::uint8_t(R), std::uint8_t(G), std::uint8_t(G), Sample);
                T.Samples[std::size_t(2 * G + R + 1)] = std::uint32_t(Sample[0]) | std::uint32_t(Sample[1]) << 8 | std::uint32_t(Sample[2]) << 16;
                const int Moved = Sample[2] - 128;
                if (Sample[0] != G || Sample[1] != 128 || (Moved != 0 && Moved != R - G)) T.Bits = false;
                if (Moved != 0) (R < G ? T.Down : T.Up)[std::size_t(G / 8)] |= std::uint8_t(1u << (G % 8));
            }
        return T;
    }();
    return Table;
}

// True when every one of the Count pixels has blue = green and red within one of green.
inline bool NearGreyPixels(const std::uint8_t* Pixels, std::int32_t Count)
{
    std::uint32_t Far = 0;
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t B = Pixels[3 * I], G = Pixels[3 * I + 1], R = Pixels[3 * I + 2];
        Far |= (B ^ G) | std::uint32_t(R - G + 1 > 2);
    }
    return Far == 0;
}

#if defined(__x86_64__)
// The largest difference allowed between a byte and the next, by the byte's place in a pixel;
// 96 bytes (three vectors) repeat the pattern.
alignas(32) constexpr std::array<std::uint8_t, 96> NearGreyAllowed = [] {
    std::array<std::uint8_t, 96> A{};
    for (std::size_t I = 0; I < 96; ++I) A[I] = I % 3 == 0 ? 0 : I % 3 == 1 ? 1 : 255;
    return A;
}();

// The same test of 64 pixels (192 bytes, six vectors) at once. Each byte is compared with the one
// after it: blue with green (their difference may be 0), green with red (at most 1), red with the
// next pixel's blue (anything). The byte after a vector comes from the next vector (none after the
// last, whose last byte is a red), so nothing beyond the 64 pixels is read.
__attribute__((target("avx2"))) inline bool Avx2NearGreyChunk(const std::uint8_t* Pixels)
{
    __m256i V[7];
    for (int K = 0; K < 6; ++K) V[K] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pixels + 32 * K));
    V[6] = _mm256_setzero_si256();
    __m256i Beyond = _mm256_setzero_si256();
    for (int K = 0; K < 6; ++K) {
        const __m256i Next = _mm256_alignr_epi8(_mm256_permute2x128_si256(V[K], V[K + 1], 0x21), V[K], 1);
        const __m256i Difference = _mm256_or_si256(_mm256_subs_epu8(V[K], Next), _mm256_subs_epu8(Next, V[K]));
        const __m256i Limit = _mm256_load_si256(reinterpret_cast<const __m256i*>(NearGreyAllowed.data() + 32 * (K % 3)));
        Beyond = _mm256_or_si256(Beyond, _mm256_subs_epu8(Difference, Limit));
    }
    return _mm256_testz_si256(Beyond, Beyond) != 0;
}
#endif

#if defined(__x86_64__)
// Picks[k][c]: the shuffle that brings colour c (1 green, 2 red) of sixteen pixels from the k-th
// sixteen bytes of their 48 to its place; -1 elsewhere.
constexpr auto Picks = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 3> P{};
    for (auto& Part : P)
        for (auto& Colour : Part) Colour.fill(-1);
    for (int I = 0; I < 16; ++I)
        for (int C = 1; C <= 2; ++C) {
            const int Byte = 3 * I + C;
            P[std::size_t(Byte / 16)][std::size_t(C)][std::size_t(I)] = std::int8_t(Byte % 16);
        }
    return P;
}();

// Colour C (1 green, 2 red) of the 32 pixels at P (96 bytes): the first sixteen in the low lane,
// the next sixteen in the high one.
__attribute__((target("avx2"))) inline __m256i Avx2Colour(const std::uint8_t* P, int C)
{
    __m256i Colour = _mm256_setzero_si256();
    for (int Part = 0; Part < 3; ++Part) {
        const __m256i Bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(P + 48 + 16 * Part),
                                                  reinterpret_cast<const __m128i*>(P + 16 * Part));
        const __m256i Pick = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Picks[std::size_t(Part)][std::size_t(C)].data())));
        Colour = _mm256_or_si256(Colour, _mm256_shuffle_epi8(Bytes, Pick));
    }
    return Colour;
}

// NearGreySamples for 64 pixels by the table's bits (NearGreyTable().Bits must hold), 32 at a time:
// each 128-bit lane takes sixteen pixels (48 bytes), green and red picked out by byte shuffles,
// and Down and Up looked up by byte shuffles too (a 32-byte table as two halves of sixteen).
__attribute__((target("avx2"))) inline void Avx2NearGreyBits(const std::uint8_t* Pixels, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    const TNearGreyTable& Table = NearGreyTable();
    // (Lambdas would not take the function's target: these stay written out.)
    const __m256i DownLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Table.Down.data())));
    const __m256i DownHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Table.Down.data() + 16)));
    const __m256i UpLow = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Table.Up.data())));
    const __m256i UpHigh = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(Table.Up.data() + 16)));
    const __m256i BitOf = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                           1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i Seven = _mm256_set1_epi8(7), Sixteen = _mm256_set1_epi8(16), ThirtyOne = _mm256_set1_epi8(31);
    const __m256i Middle = _mm256_set1_epi8(-128), Zero = _mm256_setzero_si256(), AllOnes = _mm256_set1_epi8(-1), One = _mm256_set1_epi8(1);
    for (int Half = 0; Half < 64; Half += 32) {
        const std::uint8_t* P = Pixels + 3 * Half;
        const __m256i Green = Avx2Colour(P, 1), Red = Avx2Colour(P, 2);
        const __m256i Byte = _mm256_and_si256(_mm256_srli_epi16(Green, 3), ThirtyOne);
        const __m256i High = _mm256_cmpeq_epi8(_mm256_and_si256(Byte, Sixteen), Sixteen);
        const __m256i Bit = _mm256_shuffle_epi8(BitOf, _mm256_and_si256(Green, Seven));
        // The bits of Down and Up for each pixel's green, all ones where clear.
        const __m256i DownBits = _mm256_blendv_epi8(_mm256_shuffle_epi8(DownLow, Byte), _mm256_shuffle_epi8(DownHigh, Byte), High);
        const __m256i UpBits = _mm256_blendv_epi8(_mm256_shuffle_epi8(UpLow, Byte), _mm256_shuffle_epi8(UpHigh, Byte), High);
        const __m256i DownClear = _mm256_cmpeq_epi8(_mm256_and_si256(DownBits, Bit), Zero);
        const __m256i UpClear = _mm256_cmpeq_epi8(_mm256_and_si256(UpBits, Bit), Zero);
        const __m256i Difference = _mm256_sub_epi8(Red, Green);  // -1, 0 or 1
        const __m256i Lower = _mm256_andnot_si256(DownClear, _mm256_cmpeq_epi8(Difference, AllOnes));
        const __m256i Higher = _mm256_andnot_si256(UpClear, _mm256_cmpeq_epi8(Difference, One));
        // All ones added is one less, all ones subtracted one more.
        const __m256i Chroma = _mm256_sub_epi8(_mm256_add_epi8(Middle, Lower), Higher);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Y + Half), Green);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Cb + Half), Middle);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Cr + Half), Chroma);
    }
}

// The green bytes of 64 pixels.
__attribute__((target("avx2"))) inline void Avx2GreenBytes(const std::uint8_t* Pixels, std::uint8_t* Out)
{
    for (int Half = 0; Half < 64; Half += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + Half), Avx2Colour(Pixels + 3 * Half, 1));
}

MONOKA_AVX512_INTRINSICS_BEGIN
// The quotient of each lane's N (0 <= N < 2^26) by D, from a single-precision estimate that is
// off by at most one (relative errors of 2^-24 on values below 2^9), corrected by the exact
// remainder; Exact marks the lanes whose remainder is 0.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline __m512i Avx512Quotient(__m512i N, std::int32_t D, float Inverse,
                                                                                                      __mmask16& Exact)
{
    const __m512i Divisor = _mm512_set1_epi32(D), One = _mm512_set1_epi32(1), Zero = _mm512_setzero_si512();
    __m512i Q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(N), _mm512_set1_ps(Inverse)));
    __m512i R = _mm512_sub_epi32(N, _mm512_mullo_epi32(Q, Divisor));
    const __mmask16 Under = _mm512_cmplt_epi32_mask(R, Zero);
    Q = _mm512_mask_sub_epi32(Q, Under, Q, One);
    R = _mm512_mask_add_epi32(R, Under, R, Divisor);
    const __mmask16 Over = _mm512_cmpge_epi32_mask(R, Divisor);
    Q = _mm512_mask_add_epi32(Q, Over, Q, One);
    R = _mm512_mask_sub_epi32(R, Over, R, Divisor);
    Exact = _mm512_cmpeq_epi32_mask(R, Zero);
    return Q;
}

// Byte 4 i of each index is the place of pixel i's blue, green or red among 48 bytes (sixteen
// pixels); permuted with LowBytes, the other bytes of each lane come out 0.
// Index 3 puts red in byte 4 i and green in byte 4 i + 2 (WordLowBytes keeps both).
alignas(64) constexpr auto Places = [] {
    std::array<std::array<std::uint8_t, 64>, 4> P{};
    for (int C = 0; C < 3; ++C)
        for (int I = 0; I < 16; ++I) P[std::size_t(C)][std::size_t(4 * I)] = std::uint8_t(3 * I + C);
    for (int I = 0; I < 16; ++I) {
        P[3][std::size_t(4 * I)] = std::uint8_t(3 * I + 2);
        P[3][std::size_t(4 * I + 2)] = std::uint8_t(3 * I + 1);
    }
    return P;
}();
constexpr __mmask64 LowBytes = 0x1111111111111111ull;
constexpr __mmask64 WordLowBytes = 0x5555555555555555ull;
constexpr __mmask64 SixteenPixels = 0xFFFFFFFFFFFFull;

// NearGreySamples for 64 pixels, sixteen table entries gathered at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline void Avx512NearGreyChunk(const std::uint8_t* Pixels,
                                                                                                       std::uint8_t* Y, std::uint8_t* Cb,
                                                                                                       std::uint8_t* Cr)
{
    const std::uint32_t* const Table = NearGreyTable().Samples.data();
    const __m512i PlaceG = _mm512_load_si512(Places[1].data()), PlaceR = _mm512_load_si512(Places[2].data());
    for (int Group = 0; Group < 4; ++Group) {
        const __m512i V = _mm512_maskz_loadu_epi8(SixteenPixels, Pixels + 48 * Group);
        const __m512i G = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceG, V);
        const __m512i R = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceR, V);
        const __m512i Index = _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(G, G), R), _mm512_set1_epi32(1));
        const __m512i Entry = _mm512_i32gather_epi32(Index, Table, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 16 * Group), _mm512_cvtepi32_epi8(Entry));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cb + 16 * Group), _mm512_cvtepi32_epi8(_mm512_srli_epi32(Entry, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cr + 16 * Group), _mm512_cvtepi32_epi8(_mm512_srli_epi32(Entry, 16)));
    }
}

// ConvertExactly for 64 pixels, sixteen at a time in 32-bit lanes: the same whole-number sums,
// quotients and clamps. Returns the tie marks as bits (bit i for pixel i).
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline std::uint64_t Avx512ConvertChunk(const std::uint8_t* Pixels,
                                                                                                              std::uint8_t* Y, std::uint8_t* Cb,
                                                                                                              std::uint8_t* Cr)
{
    // Each 32-bit lane holds red and green as two 16-bit words, or blue and 0, so that one
    // multiply-add of words forms two of a sum's products (all below 2^23, exact).
    const __m512i PlaceB = _mm512_load_si512(Places[0].data()), PlaceRG = _mm512_load_si512(Places[3].data());
    const auto Words = [](std::int32_t Low, std::int32_t High) { return std::int32_t(std::uint32_t(High) << 16 | (std::uint32_t(Low) & 0xFFFF)); };
    const __m512i YRG = _mm512_set1_epi32(Words(299, 587)), YB = _mm512_set1_epi32(114);
    const __m512i CbRG = _mm512_set1_epi32(Words(-8437, -16563)), CbB = _mm512_set1_epi32(25000);
    const __m512i CrRG1 = _mm512_set1_epi32(Words(25000, -20935)), CrRG2 = _mm512_set1_epi32(Words(25000, -20934)),
                  CrB = _mm512_set1_epi32(Words(-8131, 0));
    std::uint64_t Ties = 0;
    for (int Group = 0; Group < 4; ++Group) {
        const __m512i V = _mm512_maskz_loadu_epi8(SixteenPixels, Pixels + 48 * Group);
        const __m512i B = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceB, V);
        const __m512i RG = _mm512_maskz_permutexvar_epi8(WordLowBytes, PlaceRG, V);
        const __m512i NY = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, YRG), _mm512_madd_epi16(B, YB)), _mm512_set1_epi32(500));
        // Cb's sum halved (every constant of it is even): 25000 B - 8437 R - 16563 G + 6425000,
        // whose quotient by 50000 and remainder 0 are the whole sum's by 100000.
        const __m512i NCb = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, CbRG), _mm512_madd_epi16(B, CbB)), _mm512_set1_epi32(6425000));
        // Cr: 50000 R - 41869 G in two multiply-adds (neither constant fits a word).
        const __m512i NCr = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, CrRG1), _mm512_madd_epi16(RG, CrRG2)),
                                             _mm512_add_epi32(_mm512_madd_epi16(B, CrB), _mm512_set1_epi32(12850000)));
        __mmask16 TieY, TieCb, TieCr;
        // NY is below 2^18, so NY + 1/2 is exact in single precision and its product with the
        // rounded 1/1000 lies within 2^-16 of (NY + 1/2) / 1000, whose fraction is at least
        // 1/2000 from a whole number: truncating gives the quotient without a correction.
        const __m512i QY = _mm512_cvttps_epi32(
            _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(NY), _mm512_set1_ps(0.5f)), _mm512_set1_ps(1.0f / 1000)));
        TieY = _mm512_cmpeq_epi32_mask(NY, _mm512_mullo_epi32(QY, _mm512_set1_epi32(1000)));
        const __m512i QCb = Avx512Quotient(NCb, 50000, 1.0f / 50000, TieCb);
        const __m512i QCr = Avx512Quotient(NCr, 100000, 1.0f / 100000, TieCr);
        // Unsigned saturation to a byte: the clamp to 255 (no quotient is negative).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 16 * Group), _mm512_cvtusepi32_epi8(QY));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cb + 16 * Group), _mm512_cvtusepi32_epi8(QCb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cr + 16 * Group), _mm512_cvtusepi32_epi8(QCr));
        Ties |= std::uint64_t(std::uint16_t(TieY | TieCb | TieCr)) << (16 * Group);
    }
    return Ties;
}
MONOKA_AVX512_INTRINSICS_END
#endif

// Count near-grey pixels through the table.
[[gnu::always_inline]] inline void NearGreySamples(const std::uint8_t* __restrict Pixels, std::int32_t Count, std::uint8_t* __restrict Y,
                                                   std::uint8_t* __restrict Cb, std::uint8_t* __restrict Cr)
{
    const std::uint32_t* const Table = NearGreyTable().Samples.data();
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t Entry = Table[2 * std::uint32_t(Pixels[3 * I + 1]) + Pixels[3 * I + 2] + 1];
        Y[I] = std::uint8_t(Entry);
        Cb[I] = std::uint8_t(Entry >> 8);
        Cr[I] = std::uint8_t(Entry >> 16);
    }
}

// The builds of the colour conversion: plain C++ (which the compiler may still run as vectors),
// AVX2, AVX-512 (with VBMI's byte permutations).
enum class TConvertBuild { Scalar, Avx2, Avx512 };

// Pixels From .. To - 1 in chunks of 64: a chunk of near-grey pixels through their table; any
// other chunk by the integer form for all and ConvertPixel for the marked ones.
template <TConvertBuild Build>
[[gnu::always_inline]] inline void ConvertRowInChunks(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y,
                                                      std::uint8_t* Cb, std::uint8_t* Cr)
{
    constexpr std::int32_t Chunk = 64;
    alignas(64) std::uint8_t Ties[Chunk];
    for (std::int32_t X = From; X < To; X += Chunk) {
        const std::int32_t Count = std::min(Chunk, To - X);
        const std::uint8_t* Pixels = Bgr + 3 * std::size_t(X);
        // The first pixel decides whether the whole chunk is worth testing.
        if (Pixels[0] == Pixels[1] && std::uint32_t(Pixels[2] - Pixels[1] + 1) <= 2) {
            bool NearGrey;
#if defined(__x86_64__)
            if constexpr (Build != TConvertBuild::Scalar)
                NearGrey = Count == Chunk ? Avx2NearGreyChunk(Pixels) : NearGreyPixels(Pixels, Count);
            else
#endif
                NearGrey = NearGreyPixels(Pixels, Count);
            if (NearGrey) {
#if defined(__x86_64__)
                if constexpr (Build == TConvertBuild::Avx512)
                    if (Count == Chunk) {
                        Avx512NearGreyChunk(Pixels, Y + X, Cb + X, Cr + X);
                        continue;
                    }
                if constexpr (Build == TConvertBuild::Avx2)
                    if (Count == Chunk && NearGreyTable().Bits) {
                        Avx2NearGreyBits(Pixels, Y + X, Cb + X, Cr + X);
                        continue;
                    }
#endif
                NearGreySamples(Pixels, Count, Y + X, Cb + X, Cr + X);
                continue;
            }
        }
        std::uint64_t Marked = 0;  // bit i for a tie at pixel X + i
#if defined(__x86_64__)
        if constexpr (Build == TConvertBuild::Avx512) {
            if (Count == Chunk) {
                Marked = Avx512ConvertChunk(Pixels, Y + X, Cb + X, Cr + X);
            } else {
                ConvertExactly(Pixels, Count, Y + X, Cb + X, Cr + X, Ties);
                for (std::int32_t I = 0; I < Count; ++I) Marked |= std::uint64_t(Ties[I] != 0) << I;
            }
        } else
#endif
        {
            ConvertExactly(Pixels, Count, Y + X, Cb + X, Cr + X, Ties);
            std::uint64_t Any = 0;
            for (std::int32_t I = 0; I < Chunk; I += 8) {
                std::uint64_t Word;
                std::memcpy(&Word, Ties + I, 8);
                Any |= I < Count ? Word : 0;
            }
            if (Any == 0) continue;
            for (std::int32_t I = 0; I < Count; ++I) Marked |= std::uint64_t(Ties[I] != 0) << I;
        }
        std::uint32_t LastColour = 0xFFFFFFFFu;  // runs of one colour look it up once
        const std::uint8_t* Sample = nullptr;
        for (; Marked; Marked &= Marked - 1) {
            const int I = std::countr_zero(Marked);
            const std::uint32_t Colour = std::uint32_t(Pixels[3 * I + 2]) << 16 | std::uint32_t(Pixels[3 * I + 1]) << 8 | Pixels[3 * I];
            if (Colour != LastColour) {
                Sample = TiedColour(Pixels[3 * I + 2], Pixels[3 * I + 1], Pixels[3 * I]);
                LastColour = Colour;
            }
            Y[X + I] = Sample[0];
            Cb[X + I] = Sample[1];
            Cr[X + I] = Sample[2];
        }
    }
}

void ScalarConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Scalar>(Bgr, From, To, Y, Cb, Cr);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void Avx2ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y,
                                                        std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Avx2>(Bgr, From, To, Y, Cb, Cr);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) void Avx512ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From,
                                                                                                   std::int32_t To, std::uint8_t* Y,
                                                                                                   std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Avx512>(Bgr, From, To, Y, Cb, Cr);
}

bool Avx512ConvertSupported() { return Avx512Supported() && __builtin_cpu_supports("avx512vbmi"); }
#else
bool Avx512ConvertSupported() { return false; }
#endif

using TConvertRow = void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::uint8_t*, std::uint8_t*);

}  // namespace

namespace detail {

// A grey picture's pixels are near grey: their Y is their green (checked for every such colour when
// the table is built, Bits), so a chunk of them needs no sums at all; any other chunk goes through
// the whole conversion, whose chroma is dropped.
void ConvertLumaRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y)
{
    constexpr std::int32_t Chunk = 64;
    alignas(64) std::uint8_t Cb[Chunk], Cr[Chunk];
#if defined(__x86_64__)
    static const bool Avx2Green = TransformsUseAvx2() && NearGreyTable().Bits;
#else
    constexpr bool Avx2Green = false;
#endif
    for (std::int32_t X = From; X < To; X += Chunk) {
        const std::int32_t Count = std::min(Chunk, To - X);
        const std::uint8_t* Pixels = Bgr + 3 * std::size_t(X);
#if defined(__x86_64__)
        if (Avx2Green && Count == Chunk && Pixels[0] == Pixels[1] && std::uint32_t(Pixels[2] - Pixels[1] + 1) <= 2 &&
            Avx2NearGreyChunk(Pixels)) {
            Avx2GreenBytes(Pixels, Y + X);
            continue;
        }
#endif
        ConvertRowFast(Pixels, 0, Count, Y + X, Cb, Cr);
    }
}

// What ConvertRow gives, by the integer form (AVX2 or AVX-512 where the transforms use AVX2).
void ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    static const TConvertRow Chosen = [] {
#if defined(__x86_64__)
        if (EncoderUsesAvx512() && Avx512ConvertSupported()) return TConvertRow(&Avx512ConvertRowFast);
        if (TransformsUseAvx2()) return TConvertRow(&Avx2ConvertRowFast);
#endif
        return TConvertRow(&ScalarConvertRowFast);
    }();
    Chosen(Bgr, From, To, Y, Cb, Cr);
}

}  // namespace detail

bool YccBuildSupported(TYccBuild Build)
{
    switch (Build) {
        case TYccBuild::Scalar: return true;
        case TYccBuild::Avx2: return Avx2Supported();
        case TYccBuild::Avx512: return Avx512ConvertSupported();
    }
    return false;
}

void IntegerYccRow(const std::uint8_t* Bgr, std::int32_t Count, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr, TYccBuild Build)
{
#if defined(__x86_64__)
    if (Build == TYccBuild::Avx2) {
        Avx2ConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
        return;
    }
    if (Build == TYccBuild::Avx512) {
        Avx512ConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
        return;
    }
#endif
    (void)Build;
    ScalarConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
}

}  // namespace monoka
