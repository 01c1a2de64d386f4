// TransformsTest.cpp: the DCT pair on worked blocks, the fast forms against the plain sums on random
// blocks, and the round trip.
#include "VectorBuilds.h"
#include "codec/Tessel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace monoka;
using monoka::test::TBuildNeeds;
using monoka::test::TBuildTest;
using monoka::test::TBuildTestName;

namespace {

using TTransform = void (*)(TBlock&);

struct TImplementation : TBuildNeeds {
    TTransform Forward;
    TTransform Inverse;
};

// Every build of the transforms, one test each; the AVX2 one is a skipped test where the
// processor lacks it. The plain sums first: the reference of the fast forms.
const TImplementation Implementations[] = {
    {{"plain"}, &PlainForwardDct, &PlainInverseDct},
    {{"scalar"}, &ScalarForwardDct, &ScalarInverseDct},
    {{"chosen"}, &FastForwardDct, &FastInverseDct},
    {{"avx2", &Avx2Supported, "AVX2"}, &Avx2ForwardDct, &Avx2InverseDct},
};

TBlock Filled(std::int16_t Value)
{
    TBlock Block;
    Block.fill(Value);
    return Block;
}

TBlock OneCoefficient(int Element, std::int16_t Value)
{
    TBlock Block{};
    Block[std::size_t(Element)] = Value;
    return Block;
}

class TransformBuild : public TBuildTest<TImplementation> {};
INSTANTIATE_TEST_SUITE_P(Transforms, TransformBuild, ::testing::ValuesIn(Implementations), TBuildTestName());
class FastTransformBuild : public TBuildTest<TImplementation> {};
INSTANTIATE_TEST_SUITE_P(Transforms, FastTransformBuild, ::testing::ValuesIn(std::begin(Implementations) + 1, std::end(Implementations)),
                         TBuildTestName());

}  // namespace

TEST(Transforms, Tables)
{
    const TCosTable& C = CosTable();
    for (int X = 0; X < 8; ++X) EXPECT_EQ(C[X][0], 1.0);
    for (int X = 0; X < 8; ++X)
        for (int U = 0; U < 8; ++U) EXPECT_NEAR(C[X][U], std::cos((2 * X + 1) * U * M_PI / 16), 1e-15);
    EXPECT_EQ(DCTScale[0], 0.125);
    EXPECT_EQ(DCTScale[1], 0.17678);
    EXPECT_EQ(DCTScale[8], 0.17678);
    EXPECT_EQ(DCTScale[9], 0.25);
    EXPECT_EQ(DCTScale[63], 0.25);
    EXPECT_NE(DCTScale[1], 1 / (4 * std::sqrt(2.0)));
}

TEST_P(TransformBuild, ForwardWorkedBlocks)
{
    const TImplementation& Impl = GetParam();
    TBlock Block = Filled(128);
    Impl.Forward(Block);
    EXPECT_EQ(Block, TBlock{});  // 0.125 * 8192 = 1024, less the level shift

    Block = Filled(255);
    Impl.Forward(Block);
    EXPECT_EQ(Block, OneCoefficient(0, 1016));

    Block = Filled(0);
    Impl.Forward(Block);
    EXPECT_EQ(Block, OneCoefficient(0, -1024));

    // DC sums of 8196 and 8204 scale to the halves 1024.5 and 1025.5: ties go to the even side.
    Block = Filled(128);
    Block[9] = 132;
    Impl.Forward(Block);
    EXPECT_EQ(Block[0], 0);
    Block = Filled(128);
    Block[9] = 140;
    Impl.Forward(Block);
    EXPECT_EQ(Block[0], 2);

    // A horizontal ramp, every row 0, 32, .. 224: only row 0 of the coefficients is non-zero.
    for (int R = 0; R < 8; ++R)
        for (int K = 0; K < 8; ++K) Block[std::size_t(R * 8 + K)] = std::int16_t(32 * K);
    Impl.Forward(Block);
    TBlock Expected{};
    const std::int16_t Row0[8] = {-128, -583, 0, -61, 0, -18, 0, -5};
    std::copy(Row0, Row0 + 8, Expected.begin());
    EXPECT_EQ(Block, Expected);
}

TEST_P(TransformBuild, InverseWorkedBlocks)
{
    const std::int16_t Ramp[8] = {145, 143, 138, 131, 125, 118, 113, 111};
    const TImplementation& Impl = GetParam();
    TBlock Block{};
    Impl.Inverse(Block);
    EXPECT_EQ(Block, Filled(128));

    Block = OneCoefficient(0, 8);
    Impl.Inverse(Block);
    EXPECT_EQ(Block, Filled(129));  // 0.125 * 1032

    Block = OneCoefficient(1, 100);  // u = 0, v = 1: changes left to right
    Impl.Inverse(Block);
    for (int R = 0; R < 8; ++R)
        for (int K = 0; K < 8; ++K) EXPECT_EQ(Block[std::size_t(R * 8 + K)], Ramp[K]) << R << "," << K;

    Block = OneCoefficient(8, 100);  // u = 1, v = 0: changes top to bottom
    Impl.Inverse(Block);
    for (int R = 0; R < 8; ++R)
        for (int K = 0; K < 8; ++K) EXPECT_EQ(Block[std::size_t(R * 8 + K)], Ramp[R]) << R << "," << K;

    // No clamping here, and sums beyond 16 bits wrap as a 16-bit store does.
    Block = OneCoefficient(0, 4000);
    Impl.Inverse(Block);
    EXPECT_EQ(Block, Filled(628));  // 0.125 * 5024
    Block = OneCoefficient(0, -3048);
    Impl.Inverse(Block);
    EXPECT_EQ(Block, Filled(-253));  // 0.125 * -2024
    Block = Filled(32767);
    Block[0] = 0;
    Impl.Inverse(Block);
    TBlock Plain = Filled(32767);
    Plain[0] = 0;
    PlainInverseDct(Plain);
    EXPECT_EQ(Block, Plain);
}

TEST(Transforms, CodecObjectTransformsItsBlock)
{
    TTessel Tessel;
    Tessel.FBlock = Filled(255);
    Tessel.ForwardDCT();
    EXPECT_EQ(Tessel.FBlock, OneCoefficient(0, 1016));
    Tessel.InverseDCT();
    EXPECT_EQ(Tessel.FBlock, Filled(255));
}

// The fast forms must give every bit the plain sums give: samples of every kind, and
// coefficient blocks from sparse dequantised ones to arbitrary 16-bit values.
TEST_P(FastTransformBuild, EqualsThePlainSumsOnRandomBlocks)
{
    const TImplementation& Build = GetParam();
    std::printf("transforms chosen: %s\n", TransformsUseAvx2() ? "AVX2" : "scalar");
    std::mt19937 Random(2024);
    for (int N = 0; N < 200000; ++N) {
        TBlock Samples;
        const int Kind = N % 3;
        for (auto& S : Samples) {
            if (Kind == 0) S = std::int16_t(Random() % 256);
            else if (Kind == 1) S = std::int16_t(100 + Random() % 16);  // smooth
            else S = std::int16_t(Random() % 2 ? 0 : 255);              // hard edges
        }
        TBlock Coefficients{};
        if (N % 4 == 0) {
            for (auto& C : Coefficients) C = std::int16_t(Random());
        } else {
            const int NonZero = int(Random() % 20);
            for (int K = 0; K < NonZero; ++K)
                Coefficients[Random() % 64] = std::int16_t(int(Random() % 2001) - 1000);
        }
        TBlock PlainForward = Samples, PlainInverse = Coefficients;
        PlainForwardDct(PlainForward);
        PlainInverseDct(PlainInverse);
        TBlock Forward = Samples, Inverse = Coefficients;
        Build.Forward(Forward);
        Build.Inverse(Inverse);
        ASSERT_EQ(Forward, PlainForward) << "forward, block " << N;
        ASSERT_EQ(Inverse, PlainInverse) << "inverse, block " << N;
    }
}

// The sums are formed with the product rounded before the addition: (1 + 2^-30)(1 - 2^-30)
// rounds to 1, so adding -1 gives 0; a fused multiply-add would give -2^-60.
TEST(Transforms, ProductsAreRoundedBeforeTheyAreAdded)
{
    const double E = std::ldexp(1.0, -30);
    EXPECT_EQ(ProductThenSum(1 + E, 1 - E, -1), 0.0);
}

// Forward then inverse without quantisation returns every sample within 2; the 2 is rare
// (about one block in 200,000).
TEST(Transforms, RoundTripStaysWithinTwo)
{
    std::mt19937 Random(99);
    int BlocksOffByTwo = 0;
    int BlocksOffByOne = 0;
    const int Blocks = 1000000;
    for (int N = 0; N < Blocks; ++N) {
        TBlock Samples;
        for (auto& S : Samples) S = std::int16_t(Random() % 256);
        TBlock Block = Samples;
        FastForwardDct(Block);
        FastInverseDct(Block);
        int Worst = 0;
        for (std::size_t I = 0; I < 64; ++I) Worst = std::max(Worst, std::abs(Block[I] - Samples[I]));
        ASSERT_LE(Worst, 2) << "block " << N;
        BlocksOffByTwo += Worst == 2;
        BlocksOffByOne += Worst == 1;
    }
    RecordProperty("BlocksOffByOne", BlocksOffByOne);
    RecordProperty("BlocksOffByTwo", BlocksOffByTwo);
    std::printf("round trip of %d random blocks: %d off by 1, %d off by 2\n", Blocks, BlocksOffByOne, BlocksOffByTwo);
    EXPECT_LT(BlocksOffByTwo, Blocks / 10000);
}
