// QuantisationTest.cpp: the quantisation tables for the worked qualities, the byte quirks of the
// quality, quality 0's failure, and the zig-zag placement.
#include "codec/Tessel.h"

#include <gtest/gtest.h>

using namespace monoka;

namespace {

// Table Index of the codec object in natural order.
TBlock Natural(const TTessel& Tessel, int Index)
{
    TBlock Block{};
    const TQuantTable& Table = Tessel.QuantTable(Index);
    for (std::size_t I = 0; I < 64; ++I) Block[ZigZag[I]] = Table[I];
    return Block;
}

// The entry of table Index at the natural position whose base value is Base (the first such).
int EntryForBase(const TTessel& Tessel, int Index, int Base)
{
    // Table 0 is matched against the luminance base and any other index against the chrominance
    // base. When no position has the base, the case is marked as failed but the test goes on, and
    // the -1 returned can never equal an expected entry.
    const auto& Bases = Index == 0 ? LuminanceQuantBase : ChrominanceQuantBase;
    for (std::size_t P = 0; P < 64; ++P)
        if (Bases[P] == Base) return Natural(Tessel, Index)[P];
    ADD_FAILURE() << "no base entry " << Base;
    return -1;
}

TBlock Uniform(std::int16_t Value)
{
    TBlock Block;
    Block.fill(Value);
    return Block;
}

// Quality 50 is expected to reproduce these base tables unchanged, so the base arrays serve
// directly as expected blocks.
TBlock FromBase(const std::array<std::int16_t, 64>& Base)
{
    TBlock Block;
    std::copy(Base.begin(), Base.end(), Block.begin());
    return Block;
}

}  // namespace

TEST(Quantisation, QualityEightyTablesRowByRow)
{
    TTessel Tessel;
    Tessel.SetQuality(80);
    // The quality-80 luminance table in natural order, row by row; the scale is 0.4, as the
    // encoded file check in the object tests also assumes.
    const TBlock Luminance = {
        6,  4,  4,  6,  10, 16, 20, 24,
        5,  5,  6,  8,  10, 23, 24, 22,
        6,  5,  6,  10, 16, 23, 28, 22,
        6,  7,  9,  12, 20, 35, 32, 25,
        7,  9,  15, 22, 27, 44, 41, 31,
        10, 14, 22, 26, 32, 42, 45, 37,
        20, 26, 31, 35, 41, 48, 48, 40,
        29, 37, 38, 39, 45, 40, 41, 40};
    // All chrominance entries are 40 except the top-left positions listed in Corner, each given as
    // a natural position and its value.
    TBlock Chrominance = Uniform(40);
    const std::pair<int, int> Corner[] = {{0, 7}, {1, 7}, {2, 10}, {3, 19}, {8, 7}, {9, 8}, {10, 10}, {11, 26},
                                          {16, 10}, {17, 10}, {18, 22}, {24, 19}, {25, 26}};
    for (const auto& [Position, Value] : Corner) Chrominance[std::size_t(Position)] = std::int16_t(Value);
    EXPECT_EQ(Natural(Tessel, 0), Luminance);
    EXPECT_EQ(Natural(Tessel, 1), Chrominance);
    // There is one precision byte per table, and both are 0.
    EXPECT_EQ(Tessel.FQuantPrecision, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(Tessel.FQuantTables.size(), 2u);
    // Component 0 uses table 0, while components 1 and 2 share table 1.
    EXPECT_EQ(Tessel.FComponents[0].QuantIndex, 0);
    EXPECT_EQ(Tessel.FComponents[1].QuantIndex, 1);
    EXPECT_EQ(Tessel.FComponents[2].QuantIndex, 1);
}

TEST(Quantisation, WorkedQualities)
{
    struct TCase {
        int Quality;
        int Table;
        int Base;
        int Expected;
    };
    // At quality 75 the scale is 0.5, so base 13 gives 6.5, which rounds to even 6, and base 99
    // gives 49.5, which rounds to 50. At quality 99 the scale is 0.02, so base 99 gives 1.98,
    // which rounds to 2. At quality 10 the scale is 5, so 16 gives 80 and 61 gives 305, which is
    // cut to 255.
    const TCase Cases[] = {
        {75, 0, 13, 6},   {75, 0, 57, 28},  {75, 1, 17, 8},  {75, 1, 99, 50}, {75, 1, 47, 24},  // halves to even
        {99, 0, 16, 1},   {99, 0, 99, 2},                                                      // 0.32 raised to 1
        {10, 0, 16, 80},  {10, 0, 11, 55},  {10, 0, 61, 255},                                  // 305 cut to 255
        {128, 0, 16, 32}, {128, 1, 99, 198}, {150, 0, 16, 25},                                 // the low seven bits
        // The product is rounded in extended precision; a double product would give 12, 138, 60.
        {48, 0, 12, 13},  {36, 1, 99, 137}, {143, 0, 35, 59},
    };
    for (const auto& C : Cases) {
        // A fresh object for each case keeps one case's tables from carrying into the next.
        TTessel Tessel;
        Tessel.SetQuality(std::uint8_t(C.Quality));
        EXPECT_EQ(EntryForBase(Tessel, C.Table, C.Base), C.Expected)
            << "quality " << C.Quality << " table " << C.Table << " base " << C.Base;
    }
}

TEST(Quantisation, WholeTableQualities)
{
    struct TCase {
        int Quality;
        TBlock Luminance;
        TBlock Chrominance;
    };
    const TCase Cases[] = {
        {50, FromBase(LuminanceQuantBase), FromBase(ChrominanceQuantBase)},
        {100, Uniform(1), Uniform(1)},
        {1, Uniform(255), Uniform(255)},
        {120, Uniform(1), Uniform(1)},  // negative scale
        {101, Uniform(1), Uniform(1)},
        {127, Uniform(1), Uniform(1)},
        {228, Uniform(1), Uniform(1)},  // 228 and 127 = 100
    };
    for (const auto& C : Cases) {
        TTessel Tessel;
        Tessel.SetQuality(std::uint8_t(C.Quality));
        EXPECT_EQ(Natural(Tessel, 0), C.Luminance) << "quality " << C.Quality;
        EXPECT_EQ(Natural(Tessel, 1), C.Chrominance) << "quality " << C.Quality;
    }
}

// Over every quality byte: entries stay within 1 .. 255, fall (never rise) as the quality rises
// within 1 .. 49 and within 50 .. 127, and a byte of 178 or more behaves as its low seven bits.
TEST(Quantisation, EveryQualityByte)
{
    std::vector<TBlock> Tables[2];
    for (int Q = 1; Q <= 255; ++Q) {
        TTessel Tessel;
        Tessel.SetQuality(std::uint8_t(Q));
        EXPECT_EQ(Tessel.Quality(), Q);
        for (int T = 0; T < 2; ++T) {
            Tables[T].push_back(Natural(Tessel, T));
            for (std::int16_t V : Tables[T].back()) ASSERT_TRUE(V >= 1 && V <= 255) << Q;
        }
    }
    // Tables[T][Q - 1] holds table T as built at quality Q.
    auto At = [&](int T, int Q) -> const TBlock& { return Tables[T][std::size_t(Q - 1)]; };
    for (int T = 0; T < 2; ++T) {
        for (int Q = 2; Q <= 127; ++Q) {
            // The step from 49 to 50 is not compared, because the two ranges are checked each on
            // its own.
            if (Q == 50) continue;
            for (std::size_t P = 0; P < 64; ++P) ASSERT_LE(At(T, Q)[P], At(T, Q - 1)[P]) << Q;
        }
        for (int Q = 178; Q <= 255; ++Q) EXPECT_EQ(At(T, Q), At(T, Q - 128)) << Q;
        // 128 .. 177 scale up (by 2 down to 1.02) although their low bits are below 50.
        for (int Q = 129; Q <= 177; ++Q)
            for (std::size_t P = 0; P < 64; ++P) ASSERT_LE(At(T, Q)[P], At(T, Q - 1)[P]) << Q;
        // Byte 178 behaves as 50, so it yields the unscaled base tables.
        EXPECT_EQ(At(T, 178), T == 0 ? FromBase(LuminanceQuantBase) : FromBase(ChrominanceQuantBase));
    }
}

TEST(Quantisation, QualityZeroFailsWithTheBaseTablesInPlace)
{
    TTessel Tessel;
    Tessel.SetQuality(80);
    // The quality is stored before the tables are scaled: the call throws, yet it leaves quality 0
    // behind and the quality-80 tables replaced by the base ones.
    EXPECT_THROW(Tessel.SetQuality(0), EZeroDivide);
    EXPECT_EQ(Tessel.Quality(), 0);
    EXPECT_EQ(Natural(Tessel, 0), FromBase(LuminanceQuantBase));
    EXPECT_EQ(Natural(Tessel, 1), FromBase(ChrominanceQuantBase));
    // Rebuilding fails again while the stored quality is still 0.
    EXPECT_THROW(Tessel.MakeQuantTables(), EZeroDivide);
    try {
        Tessel.SetQuality(0);
    } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "浮動小数点数の 0 除算です");
    }
    // A valid quality afterwards builds the tables normally.
    Tessel.SetQuality(50);
    EXPECT_EQ(Natural(Tessel, 0), FromBase(LuminanceQuantBase));
}

TEST(Quantisation, NewObjectHoldsTheQualitySeventyFiveTables)
{
    TTessel Fresh;
    TTessel Set;
    Set.SetQuality(75);
    // A new object already holds quality 75 and its tables, without any call to SetQuality.
    EXPECT_EQ(Fresh.Quality(), 75);
    EXPECT_EQ(Natural(Fresh, 0), Natural(Set, 0));
    EXPECT_EQ(Natural(Fresh, 1), Natural(Set, 1));
}

TEST(Quantisation, SetQuantTablePlacesInZigZagOrder)
{
    TTessel Tessel;
    TBlock Counting;
    for (int I = 0; I < 64; ++I) Counting[std::size_t(I)] = std::int16_t(I);
    // The block is given in natural order and stored zig-zag, so Table[I] = Counting[ZigZag[I]],
    // which is simply the natural position of entry I.
    Tessel.SetQuantTable(1, Counting);
    const TQuantTable& Table = Tessel.QuantTable(1);
    const std::int16_t Start[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
    for (std::size_t I = 0; I < 16; ++I) EXPECT_EQ(Table[I], Start[I]);
    EXPECT_EQ(Table[62], 62);
    EXPECT_EQ(Table[63], 63);
    // Only indices 0 and 1 exist here, so index 2 is refused rather than added.
    EXPECT_THROW(Tessel.SetQuantTable(2, Counting), EListError);

    // After clearing, the list is empty and any lookup throws; MakeQuantTables then builds the two
    // tables again.
    Tessel.ClearQuantTables();
    EXPECT_TRUE(Tessel.FQuantTables.empty());
    EXPECT_THROW(Tessel.QuantTable(0), EListError);
    Tessel.MakeQuantTables();
    EXPECT_EQ(Tessel.FQuantTables.size(), 2u);
}
