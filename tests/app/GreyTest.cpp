// GreyTest.cpp: the grey conversion against worked examples and its failure cases.
#include "app/Grey.h"
#include "TestSupport.h"
#include "VectorBuilds.h"

#include <gtest/gtest.h>

#include <cstring>

#include <array>
#include <cmath>
#include <random>

using namespace monoka;
using monoka::test::TBuildNeeds;
using monoka::test::TBuildTest;
using monoka::test::TBuildTestName;

namespace {

struct TPixelCase {
    std::array<std::uint8_t, 3> Rgb;       // input red, green, blue
    std::array<std::uint8_t, 3> OutBgr;    // expected blue, green, red
};

TBitmapHandle OnePixel(std::uint8_t R, std::uint8_t G, std::uint8_t B, int Width = 1, int Height = 1)
{
    auto H = std::make_unique<TRaster>();
    H->Width = Width;
    H->Height = Height;
    for (int I = 0; I < Width * Height; ++I) {
        H->Pixels.push_back(B);
        H->Pixels.push_back(G);
        H->Pixels.push_back(R);
    }
    return H;
}

std::array<std::uint8_t, 3> Convert(std::uint8_t R, std::uint8_t G, std::uint8_t B, const TWeightSource& W)
{
    TBitmapHandle Out = ConvertToGrey(OnePixel(R, G, B), W);
    return {Out->Pixels[0], Out->Pixels[1], Out->Pixels[2]};
}

}  // namespace

TEST(ConvertToGrey, WorkedExamplesWithDefaultWeights)
{
    const TFixedWeights Defaults("289", "586", "114");
    const TPixelCase Cases[] = {
        {{200, 100, 50}, {124, 124, 123}},  // N = 122, v = 122: blue and green raised
        {{255, 255, 255}, {255, 255, 255}}, // raised bytes stay at 255
        {{1, 1, 1}, {1, 1, 2}},             // v = 1: red raised
        {{0, 0, 4}, {0, 0, 0}},             // L = 0.461 rounds to 0, v = 0
        {{0, 0, 0}, {0, 0, 0}},             // black stays black
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Convert(C.Rgb[0], C.Rgb[1], C.Rgb[2], Defaults), C.OutBgr)
            << int(C.Rgb[0]) << "," << int(C.Rgb[1]) << "," << int(C.Rgb[2]);
    }
}

TEST(ConvertToGrey, WeightsSummingToOneThousandRaiseBlueAndGreen)
{
    // D = 1000 and N = g, so every g from 2 to 254 gives blue and green one above red.
    const TFixedWeights W("299", "587", "114");
    EXPECT_EQ(Convert(100, 100, 100, W), (std::array<std::uint8_t, 3>{101, 101, 100}));
    EXPECT_EQ(Convert(255, 255, 255, W), (std::array<std::uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(Convert(1, 1, 1, W), (std::array<std::uint8_t, 3>{1, 1, 2}));
}

TEST(ConvertToGrey, EqualWeightsGiveThePlainAverage)
{
    const TFixedWeights W("1", "1", "1");
    // N = 0 below a channel sum of 500: all three bytes equal the average.
    EXPECT_EQ(Convert(30, 60, 90, W), (std::array<std::uint8_t, 3>{60, 60, 60}));
    // Above 500, N = 1: red one level above.
    EXPECT_EQ(Convert(200, 200, 200, W), (std::array<std::uint8_t, 3>{200, 200, 201}));
    EXPECT_EQ(Convert(255, 255, 255, W), (std::array<std::uint8_t, 3>{255, 255, 255}));
}

TEST(ConvertToGrey, NegativeWeightsClampAtZeroAndRaiseBlueAndGreen)
{
    const TFixedWeights W("-500", "1000", "1000");
    // P = -100 + 0 + 0 = -100 → L = -66.7 → g = 0; N = -100, D = 1500, v = -100.
    EXPECT_EQ(Convert(200, 0, 0, W), (std::array<std::uint8_t, 3>{1, 1, 0}));
}

TEST(ConvertToGrey, FailuresReturnTheInputUnchanged)
{
    const char* Bad[][3] = {
        {"abc", "586", "114"},    // letters
        {"", "586", "114"},       // empty text
        {"1,000", "586", "114"},  // thousands separator
        {"0", "0", "0"},          // zero sum: 0/0
        {"500", "-500", "0"},     // zero sum
        {"-1000", "43", "957"},   // S ≈ 5e-20 in extended precision, D = 0
        {"2147483648", "0", "0"}, // beyond 32 bits
        {"2 89", "586", "114"},   // a space inside
        {"1.5", "586", "114"},    // not a whole number
    };
    for (const auto& T : Bad) {
        const TFixedWeights W(T[0], T[1], T[2]);
        TBitmapHandle Out = ConvertToGrey(OnePixel(200, 100, 50, 3, 2), W);
        ASSERT_EQ(Out->Width, 3);
        ASSERT_EQ(Out->Height, 2);
        for (int I = 0; I < 6; ++I) {
            EXPECT_EQ(Out->Pixels[3 * I], 50) << T[0] << "," << T[1] << "," << T[2];
            EXPECT_EQ(Out->Pixels[3 * I + 1], 100);
            EXPECT_EQ(Out->Pixels[3 * I + 2], 200);
        }
    }
}

TEST(ConvertToGrey, TinyNonZeroSumIsNotZeroButItsDivisorIs)
{
    const TGreyWeights W = TGreyWeights::Make(TFixedWeights("-1000", "43", "957"));
    EXPECT_NE(W.Sum, 0.0L);
    EXPECT_EQ(W.Divisor, 0);
    std::uint8_t Out[3];
    const std::uint8_t In[3] = {1, 2, 3};
    EXPECT_THROW(GreyPixel(W, In, Out), EDivByZero);
    EXPECT_THROW(GreyPixel(TGreyWeights::Make(TFixedWeights("0", "0", "0")), In, Out), EMathError);
}

TEST(ConvertToGrey, EmptyPictureStaysEmptyWhateverTheTexts)
{
    for (auto [W, H] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
        TBitmapHandle Out = ConvertToGrey(OnePixel(1, 2, 3, W, H), TFixedWeights("x", "y", "z"));
        EXPECT_EQ(Out->Width, W);
        EXPECT_EQ(Out->Height, H);
    }
}

// The extended-precision formula, written independently with plain casts, over random pixels
// and weights: catches a double-precision slip or a wrong rounding mode.
TEST(ConvertToGrey, MatchesTheFormulaOnRandomPixelsAndWeights)
{
    std::mt19937 Rng(12345);
    for (int Round = 0; Round < 200; ++Round) {
        const int Wr = int(Rng() % 2001) - 500, Wg = int(Rng() % 2001) - 500, Wb = int(Rng() % 2001) - 500;
        if (Wr + Wg + Wb == 0) continue;
        const TFixedWeights Ws(std::to_string(Wr), std::to_string(Wg), std::to_string(Wb));
        const long double R1 = (long double)Wr / 1000, G1 = (long double)Wg / 1000, B1 = (long double)Wb / 1000;
        const long double S = (R1 + G1) + B1;
        const long long D = llrintl(S * 1000);
        for (int I = 0; I < 50; ++I) {
            const int R = Rng() % 256, G = Rng() % 256, B = Rng() % 256;
            const long double P = (R * R1 + G * G1) + B * B1;
            const long double L = nearbyintl(P / S);
            const int Gr = L >= 255 ? 255 : L <= 0 ? 0 : int(L);
            const long long V = llrintl(P) % D;
            const int Up = Gr < 255 ? Gr + 1 : 255;
            const std::array<std::uint8_t, 3> Want = V == 0   ? std::array<std::uint8_t, 3>{(std::uint8_t)Gr, (std::uint8_t)Gr, (std::uint8_t)Gr}
                                                     : V == 1 ? std::array<std::uint8_t, 3>{(std::uint8_t)Gr, (std::uint8_t)Gr, (std::uint8_t)Up}
                                                              : std::array<std::uint8_t, 3>{(std::uint8_t)Up, (std::uint8_t)Up, (std::uint8_t)Gr};
            ASSERT_EQ(Convert(R, G, B, Ws), Want) << Wr << "," << Wg << "," << Wb << " @ " << R << "," << G << "," << B;
        }
    }
}

// The row loops, one test each: a loop the processor cannot run is a skipped test that says why.
struct TGreyBuildCase : TBuildNeeds {
    TGreyBuild Build;
};

template <TGreyBuild Build> bool Runs() { return GreyBuildSupported(Build); }

const TGreyBuildCase GreyBuilds[] = {
    {{"best"}, TGreyBuild::Best},
    {{"scalar"}, TGreyBuild::Scalar},
    {{"sse41", &Runs<TGreyBuild::Sse41>, "SSE4.1"}, TGreyBuild::Sse41},
    {{"avx2", &Runs<TGreyBuild::Avx2>, "AVX2"}, TGreyBuild::Avx2},
    {{"avx2table", &Runs<TGreyBuild::Avx2Table>, "AVX2"}, TGreyBuild::Avx2Table},
    {{"avx2direct", &Runs<TGreyBuild::Avx2Direct>, "AVX2"}, TGreyBuild::Avx2Direct},
    {{"avx512", &Runs<TGreyBuild::Avx512>, "AVX-512 (F, BW, VBMI)"}, TGreyBuild::Avx512},
};

class GreyBuild : public TBuildTest<TGreyBuildCase> {};
INSTANTIATE_TEST_SUITE_P(ConvertToGrey, GreyBuild, ::testing::ValuesIn(GreyBuilds), TBuildTestName());

// Every colour through the row loop against GreyPixel, the plain extended-precision form (several
// threads), for weights whose sums make rounding ties common.
TEST_P(GreyBuild, EqualsThePlainFormOnEveryColour)
{
    const TGreyBuild Build = GetParam().Build;
    // The default and equal weights, and the largest sum the direct loops compute themselves, on
    // every colour, the others on every 13th.
    const struct {
        const char* Set[3];
        std::uint32_t Step;
    } WeightSets[] = {
        {{"289", "586", "114"}, 1}, {{"1", "1", "1"}, 1}, {{"299", "587", "114"}, 13}, {{"500", "500", "0"}, 13},
        {{"333", "333", "333"}, 13}, {{"-200", "900", "300"}, 13}, {{"1000", "1000", "1000"}, 13}, {{"7", "0", "0"}, 13},
        // For the whole-number table: a negative sum, a sum of 2 (grey levels exactly at halves
        // on every other sum), and weights whose range of sums just fits the table.
        {{"-289", "-586", "-114"}, 13}, {{"1", "1", "0"}, 13}, {{"4000", "-4000", "3"}, 13},
        // The direct loops' limit: a sum of 2047 is the largest they compute themselves (where their
        // single-precision quotients come closest to a half); 2048 goes to the other loops.
        {{"1000", "1000", "47"}, 1}, {{"1000", "1000", "48"}, 13},
    };
    // Every Step-th colour, 1024 pixels a row, the last row filled up with black.
    auto Colours = [](std::uint32_t Step) {
        const std::uint32_t Count = ((1u << 24) + Step - 1) / Step;
        auto In = std::make_unique<TRaster>();
        In->Width = 1024;
        In->Height = int((Count + 1023) / 1024);
        In->Pixels.resize(In->RowBytes() * std::size_t(In->Height));
        for (std::uint32_t I = 0; I < Count; ++I) {
            const std::uint32_t C = I * Step;
            In->Pixels[3 * I] = std::uint8_t(C);
            In->Pixels[3 * I + 1] = std::uint8_t(C >> 8);
            In->Pixels[3 * I + 2] = std::uint8_t(C >> 16);
        }
        return In;
    };
    for (const auto& [Set, Step] : WeightSets) {
        const TFixedWeights Ws(Set[0], Set[1], Set[2]);
        const TGreyWeights W = TGreyWeights::Make(Ws);
        const TBitmapHandle Source = Colours(Step);
        std::vector<std::uint8_t> Want(Source->Pixels.size());
        for (std::size_t P = 0; P < Want.size(); P += 3) GreyPixel(W, &Source->Pixels[P], &Want[P]);
        const TBitmapHandle Out = ConvertToGrey(std::make_unique<TRaster>(*Source), Ws, Build);
        std::size_t Mismatches = 0;
        for (std::size_t P = 0; P < Want.size(); P += 3) {
            if (std::memcmp(&Want[P], &Out->Pixels[P], 3) != 0 && ++Mismatches < 5)
                ADD_FAILURE() << Set[0] << "," << Set[1] << "," << Set[2] << " colour " << std::hex << (P / 3 * Step);
        }
        EXPECT_EQ(Mismatches, 0u) << Set[0] << "," << Set[1] << "," << Set[2];
    }
}

// Widths that leave a few pixels after the groups of four, eight and sixteen the vector loops
// take, and a picture large enough to be split over threads, against GreyPixel on random pixels.
TEST_P(GreyBuild, EveryWidthEqualsThePlainForm)
{
    const TGreyBuild Build = GetParam().Build;
    std::mt19937 Rng(99);
    for (const auto& [Width, Height] : {std::pair{1, 3}, std::pair{5, 2}, std::pair{6, 2}, std::pair{7, 2}, std::pair{15, 2}, std::pair{17, 3},
                                      std::pair{23, 2}, std::pair{31, 2}, std::pair{1027, 1030}}) {
        const char* WeightSets[][3] = {{"289", "586", "114"}, {"-200", "900", "300"}};
        for (const auto& Set : WeightSets) {
            const TFixedWeights Ws(Set[0], Set[1], Set[2]);
            const TGreyWeights W = TGreyWeights::Make(Ws);
            TRaster Picture;
            Picture.Width = Width;
            Picture.Height = Height;
            Picture.Pixels.resize(Picture.RowBytes() * std::size_t(Height));
            for (auto& Byte : Picture.Pixels) Byte = std::uint8_t(Rng());
            const TBitmapHandle Out = ConvertToGrey(std::make_unique<TRaster>(Picture), Ws, Build);
            std::size_t Mismatches = 0;
            for (std::size_t P = 0; P < Picture.Pixels.size(); P += 3) {
                std::uint8_t Want[3];
                GreyPixel(W, &Picture.Pixels[P], Want);
                Mismatches += std::memcmp(Want, &Out->Pixels[P], 3) != 0;
            }
            EXPECT_EQ(Mismatches, 0u) << Width << " x " << Height << ", " << Set[0] << "," << Set[1] << "," << Set[2];
        }
    }
}

TEST(ConvertToGrey, WeightsTypedInFullWidthOrWithSpacesReadAsTheirNumbers)
{
    // What a Japanese input method gives for 289, 586, 114 and -5, and plain texts with spaces
    // around: each reads as the plain integer, so the conversions are the same.
    const std::pair<const char*, std::int32_t> Cases[] = {
        {"２８９", 289}, {"５８６", 586}, {"－５", -5}, {"＋１１４", 114}, {"\u2212" "5", -5},
        {" 289", 289},   {"289\t", 289}, {"\u3000２８９\u3000", 289}, {"2８9", 289}, {"-2147483648", -2147483647 - 1},
    };
    for (const auto& [Text, Value] : Cases) {
        std::int32_t Read = 0;
        EXPECT_TRUE(TryParseWeight(Text, Read)) << Text;
        EXPECT_EQ(Read, Value) << Text;
    }
    for (const char* Text : {"", "　", "－", "２ ８９", "２８９ｘ", "１，０００", "2147483648", "ー５", "\xEF\xBC"}) {
        std::int32_t Read = 0;
        EXPECT_FALSE(TryParseWeight(Text, Read)) << Text;
        EXPECT_THROW(ParseWeight(Text), EConvertError) << Text;
    }
    EXPECT_EQ(Convert(200, 100, 50, TFixedWeights("２８９", " 586 ", "\u3000１１４")), Convert(200, 100, 50, TFixedWeights("289", "586", "114")));
}

TEST(ConvertToGrey, CheckNamesTheFirstWeightThatFailsAndWhy)
{
    struct TCase {
        std::array<const char*, 3> Texts;
        TWeightFault Fault;
        int Channel;
        const char* Message;
    };
    const TCase Cases[] = {
        {{"289", "586", "114"}, TWeightFault::None, -1, ""},
        {{"２８９", "－５", " 114"}, TWeightFault::None, -1, ""},
        {{"abc", "586", "114"}, TWeightFault::NotAnInteger, 0, "R= の「abc」は整数ではありません。整数 (千分率) を入力してください。"},
        {{"289", "", "x"}, TWeightFault::Empty, 1, "G= の重みが入力されていません。整数 (千分率) を入力してください。"},
        {{"289", "586", "1.5"}, TWeightFault::NotAnInteger, 2, nullptr},
        {{"289", "586", "1,000"}, TWeightFault::NotAnInteger, 2, nullptr},
        {{"99999999999", "586", "114"}, TWeightFault::OutOfRange, 0,
         "R= の「99999999999」は範囲外です。-2147483648 から 2147483647 までの整数を入力してください。"},
        {{"0", "0", "0"}, TWeightFault::ZeroSum, -1, "R=、G=、B= の重みの合計が 0 なので、グレーに変換できません。"},
        {{"500", "-500", "0"}, TWeightFault::ZeroSum, -1, nullptr},
        {{"-1000", "43", "957"}, TWeightFault::ZeroSum, -1, nullptr},  // S is not zero, D is
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.Texts[0]) + "/" + C.Texts[1] + "/" + C.Texts[2]);
        const TFixedWeights W(C.Texts[0], C.Texts[1], C.Texts[2]);
        const TWeightCheck Check = CheckWeights(W);
        EXPECT_EQ(Check.Fault, C.Fault);
        EXPECT_EQ(Check.Channel, C.Channel);
        if (C.Message) {
            EXPECT_EQ(WeightCheckMessage(Check, W), C.Message);
        }
        // The check refuses exactly the weights on which the conversion falls back.
        const std::array<std::uint8_t, 3> Fallback = {50, 100, 200};
        EXPECT_EQ(Convert(200, 100, 50, W) == Fallback, C.Fault != TWeightFault::None);
    }
}
