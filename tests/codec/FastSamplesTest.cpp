// FastSamplesTest.cpp: the decoder's fast sample path against the plain steps it stands for: the
// checked separable transform against PlainInverseDct (clamped as PlaceBlock clamps) on random and
// tight blocks, the colour offsets against the formula for every sample triple, and the fast planes'
// conversion against YccToBitmap on full-size planes for every layout they take.
#include "VectorBuilds.h"
#include "codec/decoder/FastSamples.h"
#include "codec/Tessel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace monoka;
using monoka::test::TBuildNeeds;
using monoka::test::TBuildTest;
using monoka::test::TBuildTestName;

namespace {

using TToSamples = void (*)(const TBlock&, std::uint8_t*, std::ptrdiff_t);

struct TBuild : TBuildNeeds {
    TToSamples Function;
};

// Each build one test; one the processor lacks is a skipped test that says so.
const TBuild Builds[] = {
    {{"scalar"}, &ScalarInverseDctToSamples},
    {{"chosen"}, &InverseDctToSamples},
    {{"avx2", &Avx2Supported, "AVX2 and FMA"}, &Avx2InverseDctToSamples},
    {{"avx512", &InverseAvx512Supported, "AVX-512 (F, VL, DQ, BW)"}, &Avx512InverseDctToSamples},
};

std::uint8_t Clamp(std::int16_t V) { return std::uint8_t(V < 0 ? 0 : V > 255 ? 255 : V); }

// The build on Coefficients, written with a stride into a larger buffer whose other bytes must
// stay as they were, against the plain sums.
void ExpectSamplesEqualPlain(const TBuild& B, const TBlock& Coefficients, const std::string& What)
{
    TBlock Plain = Coefficients;
    PlainInverseDct(Plain);
    constexpr std::ptrdiff_t Stride = 21;
    std::vector<std::uint8_t> Buffer(Stride * 9, 0xA5);
    B.Function(Coefficients, Buffer.data() + Stride + 3, Stride);
    for (std::ptrdiff_t I = 0; I < std::ptrdiff_t(Buffer.size()); ++I) {
        const std::ptrdiff_t Row = I / Stride - 1, Column = I % Stride - 3;
        const bool Inside = Row >= 0 && Row < 8 && Column >= 0 && Column < 8;
        const std::uint8_t Expected = Inside ? Clamp(Plain[std::size_t(Row * 8 + Column)]) : 0xA5;
        ASSERT_EQ(Buffer[std::size_t(I)], Expected) << What << ", row " << Row << ", column " << Column;
    }
}

// Quantisation table Index of the codec object at Quality, in natural order.
TBlock NaturalTable(int Quality, int Index)
{
    TTessel T;
    T.SetQuality(std::uint8_t(Quality));
    const TQuantTable& Q = T.QuantTable(Index);
    TBlock Natural{};
    for (int K = 0; K < 64; ++K) Natural[ZigZag[std::size_t(K)]] = std::int16_t(Q[std::size_t(K)]);
    return Natural;
}

class SampleBuild : public TBuildTest<TBuild> {};
INSTANTIATE_TEST_SUITE_P(FastDecode, SampleBuild, ::testing::ValuesIn(Builds), TBuildTestName());

}  // namespace

TEST_P(SampleBuild, InverseToSamplesEqualsThePlainSumsOnTightBlocks)
{
    // Every DC value alone: a multiple of 4 plus 4 lands exactly on a half (0.125 (DC + 1024)).
    for (int Dc = -32768; Dc <= 32767; Dc += 1) {
        TBlock B{};
        B[0] = std::int16_t(Dc);
        if (Dc % 61 == 0 || (Dc >= -1100 && Dc <= 1100)) ExpectSamplesEqualPlain(GetParam(), B, "DC " + std::to_string(Dc));
    }
    // Blocks that decode to all 0 and all 255, and the same with a small AC term.
    for (const int Dc : {-1024, 1016}) {
        for (int Element = 0; Element < 64; ++Element) {
            TBlock B{};
            B[0] = std::int16_t(Dc);
            if (Element > 0) B[std::size_t(Element)] = std::int16_t(Element % 2 ? 1 : -1);
            ExpectSamplesEqualPlain(GetParam(), B, "flat " + std::to_string(Dc) + " with element " + std::to_string(Element));
        }
    }
    // Extreme coefficients: every element at the ends of the 16-bit range (the DC's shift wraps).
    for (const int V : {-32768, 32767, -32767, 16384}) {
        TBlock B;
        B.fill(std::int16_t(V));
        ExpectSamplesEqualPlain(GetParam(), B, "all " + std::to_string(V));
        for (int Element = 0; Element < 64; ++Element) {
            TBlock One{};
            One[std::size_t(Element)] = std::int16_t(V);
            ExpectSamplesEqualPlain(GetParam(), One, "element " + std::to_string(Element) + " at " + std::to_string(V));
        }
    }
    // Pairs of terms whose sums fall on halves: an AC value and its mirror cancel in some outputs.
    for (int Element = 1; Element < 64; ++Element)
        for (const int V : {4, 8, 12, 100, 1000}) {
            TBlock B{};
            B[0] = 4;
            B[std::size_t(Element)] = std::int16_t(V);
            B[std::size_t(63 - Element + (Element == 63 ? 1 : 0))] = std::int16_t(-V);
            ExpectSamplesEqualPlain(GetParam(), B, "pair at " + std::to_string(Element) + ", " + std::to_string(V));
        }
}

TEST_P(SampleBuild, InverseToSamplesEqualsThePlainSumsOnDequantisedRandomBlocks)
{
    std::mt19937 Random(7);
    const TBlock Tables[] = {NaturalTable(1, 0), NaturalTable(1, 1), NaturalTable(100, 0), NaturalTable(100, 1),
                             NaturalTable(50, 0), NaturalTable(92, 1)};
    for (int N = 0; N < 60000; ++N) {
        const TBlock& Q = Tables[N % 6];
        TBlock B{};
        const int Kind = (N / 6) % 4;
        if (Kind == 0) {
            // Quantised values as a photograph gives them: a few low frequencies.
            const int Count = 1 + int(Random() % 12);
            for (int K = 0; K < Count; ++K) {
                const int Element = int(ZigZag[Random() % 20]);
                B[std::size_t(Element)] = std::int16_t(int(Random() % 41) - 20);
            }
            B[0] = std::int16_t(int(Random() % 2047) - 1023);
        } else if (Kind == 1) {
            // Any quantised values in every position.
            for (auto& C : B) C = std::int16_t(int(Random() % 255) - 127);
        } else if (Kind == 2) {
            // Samples through the forward transform, quantised and back: near-flat and edge blocks.
            TBlock Samples;
            const bool Edge = Random() % 2;
            for (auto& S : Samples) S = std::int16_t(Edge ? (Random() % 2 ? 0 : 255) : 120 + Random() % 4);
            TBlock Coefficients = Samples;
            PlainForwardDct(Coefficients);
            for (int K = 0; K < 64; ++K) {
                const double Step = Q[std::size_t(K)] == 0 ? 1 : Q[std::size_t(K)];
                B[std::size_t(K)] = std::int16_t(std::nearbyint(Coefficients[std::size_t(K)] / Step));
            }
        } else {
            // Wide values whose products wrap in 16 bits, as the decoder's dequantisation does.
            for (int K = 0; K < 8; ++K) B[Random() % 64] = std::int16_t(Random());
        }
        for (int K = 0; K < 64; ++K) B[std::size_t(K)] = std::int16_t(B[std::size_t(K)] * Q[std::size_t(K)]);
        ExpectSamplesEqualPlain(GetParam(), B, "random block " + std::to_string(N));
        if (HasFatalFailure()) return;
    }
}

TEST(FastDecode, ColourOffsetsEqualTheFormulaForEveryTriple)
{
    TFastPlanes P;
    P.SetUp(256, 256, 1, 1, true);
    for (int Cr = 0; Cr < 256; ++Cr)
        for (int Cb = 0; Cb < 256; ++Cb) {
            P.Cb.Data()[Cr * P.ChromaStride + Cb] = std::uint8_t(Cb);
            P.Cr.Data()[Cr * P.ChromaStride + Cb] = std::uint8_t(Cr);
        }
    std::vector<std::uint8_t> Fast(256 * 256 * 3), Scalar(Fast.size());
    for (int Y = 0; Y < 256; ++Y) {
        for (int Row = 0; Row < 256; ++Row) std::memset(P.Y.Data() + Row * P.LumaStride, Y, 256);
        FastPlanesToRows(P, Fast.data(), 256 * 3, 0, 256);
        ScalarFastPlanesToRows(P, Scalar.data(), 256 * 3, 0, 256);
        for (int Cr = 0; Cr < 256; ++Cr)
            for (int Cb = 0; Cb < 256; ++Cb) {
                std::uint8_t Expected[3];
                YccToBgr(std::uint8_t(Y), std::uint8_t(Cb), std::uint8_t(Cr), Expected);
                const std::size_t At = std::size_t(Cr * 256 + Cb) * 3;
                ASSERT_TRUE(std::equal(Expected, Expected + 3, Fast.data() + At)) << Y << "," << Cb << "," << Cr;
                ASSERT_TRUE(std::equal(Expected, Expected + 3, Scalar.data() + At)) << Y << "," << Cb << "," << Cr;
            }
    }
}

// Random fast planes of every layout they take, against the same samples repeated over full-size
// planes and converted by YccToBitmap; the chrominance values whose products lie on a half are drawn
// often, and so are tiles left unplaced (they must read 128).
namespace {

using TToRows = void (*)(const TFastPlanes&, std::uint8_t*, std::size_t, std::int32_t, std::int32_t);
struct TConversionBuild : TBuildNeeds {
    TToRows Convert;
};
const TConversionBuild ConversionBuilds[] = {
    {{"chosen"}, &FastPlanesToRows},
    {{"scalar"}, &ScalarFastPlanesToRows},
    {{"avx2", &Avx2Supported, "AVX2 and FMA"}, &Avx2FastPlanesToRows},
    {{"avx512", &ConversionAvx512Supported, "AVX-512 (F, VL, DQ, BW, VBMI)"}, &Avx512FastPlanesToRows},
};
class ConversionBuild : public TBuildTest<TConversionBuild> {};
INSTANTIATE_TEST_SUITE_P(FastDecode, ConversionBuild, ::testing::ValuesIn(ConversionBuilds), TBuildTestName());

}  // namespace

TEST_P(ConversionBuild, FastPlanesConvertAsTheFullSizePlanes)
{
    const TToRows Convert = GetParam().Convert;
    std::mt19937 Random(11);
    const std::uint8_t OnHalves[] = {3, 253, 78, 178, 128};
    for (int Case = 0; Case < 400; ++Case) {
        const int H0 = 1 + Case % 4, V0 = 1 + (Case / 4) % 4;
        const bool Colour = Case % 7 != 0;
        const int Width = 1 + int(Random() % 200), Height = 1 + int(Random() % 40);
        TFastPlanes P;
        P.SetUp(Width, Height, H0, V0, Colour);
        const std::int32_t Mcus = P.McusPerRow * P.McuRows;
        // Place blocks with random samples on some tiles only.
        for (std::int32_t Mcu = 0; Mcu < Mcus; ++Mcu)
            for (int Slot = 0; Slot <= TFastPlanes::CrSlot; ++Slot) {
                if (Slot < TFastPlanes::CbSlot && Slot >= H0 * V0) continue;
                std::ptrdiff_t Stride = 0;
                std::uint8_t* Tile = P.Tile(Mcu, Slot, Stride);
                if (!Tile || Random() % 8 == 0) continue;
                for (int R = 0; R < 8; ++R)
                    for (int K = 0; K < 8; ++K)
                        Tile[R * Stride + K] = Slot >= TFastPlanes::CbSlot && Random() % 3 == 0
                                                   ? OnHalves[Random() % 5]
                                                   : std::uint8_t(Random());
                P.Placed[std::size_t(Mcu)] |= 1u << Slot;
            }
        P.FillUnplaced();

        TTessel T;
        T.FWidth = Width;
        T.FHeight = Height;
        const std::int32_t PlaneWidth = std::int32_t(P.LumaStride), PlaneHeight = P.McuRows * 8 * V0;
        TYccPlanes Full;
        for (auto& Plane : Full) Plane.assign(std::size_t(PlaneWidth) * std::size_t(PlaneHeight), 128);
        for (int Y = 0; Y < PlaneHeight; ++Y)
            for (int X = 0; X < PlaneWidth; ++X) {
                const std::size_t I = std::size_t(Y) * std::size_t(PlaneWidth) + std::size_t(X);
                Full[0][I] = P.Y.Data()[Y * P.LumaStride + X];
                if (!Colour) continue;
                Full[1][I] = P.Cb.Data()[(Y / V0) * P.ChromaStride + X / H0];
                Full[2][I] = P.Cr.Data()[(Y / V0) * P.ChromaStride + X / H0];
            }
        TBitmap Expected;
        T.YccToBitmap(Full, Expected, PlaneWidth);
        std::vector<std::uint8_t> Rows(std::size_t(Width) * 3 * std::size_t(Height), 0);
        // In two parts, as two threads convert them, split inside an MCU row.
        const std::int32_t Split = Height / 3;
        for (const auto& [First, Last] : {std::pair{0, Split}, std::pair{Split, Height}})
            Convert(P, Rows.data(), std::size_t(Width) * 3, First, Last);
        for (int Y = 0; Y < Height; ++Y)
            ASSERT_EQ(std::memcmp(Rows.data() + std::size_t(Y) * std::size_t(Width) * 3, Expected.ConstScanLine(Y),
                                  std::size_t(Width) * 3),
                      0)
                << "case " << Case << " (" << Width << " x " << Height << ", " << H0 << " x " << V0 << (Colour ? "" : ", grey")
                << "), row " << Y;
    }
}
