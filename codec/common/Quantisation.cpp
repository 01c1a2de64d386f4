// Quantisation.cpp: the quantisation tables: ITU T.81 Tables K.1 and K.2 scaled by the quality,
// each entry rounded and kept within 1 .. 255.
#include "codec/Tessel.h"

#include <cmath>

namespace monoka {

constinit const std::array<std::int16_t, 64> LuminanceQuantBase = {
    16, 11, 10, 16, 24,  40,  51,  61,
    12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,
    14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,
    24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101,
    72, 92, 95, 98, 112, 100, 103, 99};

constinit const std::array<std::int16_t, 64> ChrominanceQuantBase = {
    17, 18, 24, 47, 99, 99, 99, 99,
    18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99,
    47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99};

// The quality is a byte: its low seven bits give the scale, but the comparison with 50 reads the
// whole byte, so 128 .. 255 always take the upper formula (128 scales by 2, 150 by 1.56), and
// 101 .. 127 give a negative scale that leaves every entry at 1.
double QualityScale(std::uint8_t Quality)
{
    const int Low = Quality & 127;
    if (Quality < 50) {
        if (Low == 0) throw EZeroDivide(PlatformMessages::ZeroDivide);
        return static_cast<double>(50.0L / Low);
    }
    return static_cast<double>((100 - Low) / 50.0L);
}

// Base * Scale is exact in the 64-bit significand (a 53-bit scale times an entry below 2^11),
// so the rounding sees the true product: 45 * 0.1 is just above 4.5 and gives 5.
std::int16_t ScaleQuantEntry(std::int16_t Base, double Scale)
{
    const long double Product = static_cast<long double>(Base) * static_cast<long double>(Scale);
    long long Value = std::llrint(Product);
    if (Value > 255) Value = 255;
    if (Value < 1) Value = 1;
    return static_cast<std::int16_t>(Value);
}

void TTessel::SetQuality(std::uint8_t Value)
{
    FQuality = Value;
    MakeQuantTables();
}

void TTessel::MakeQuantTables()
{
    ClearQuantTables();
    FQuantTables.push_back(std::make_unique<TQuantTable>());
    FQuantTables.push_back(std::make_unique<TQuantTable>());
    FQuantPrecision.assign(2, 0);
    FComponents[0].QuantIndex = 0;
    FComponents[1].QuantIndex = 1;
    FComponents[2].QuantIndex = 1;
    TBlock Base;
    std::copy(LuminanceQuantBase.begin(), LuminanceQuantBase.end(), Base.begin());
    SetQuantTable(0, Base);
    std::copy(ChrominanceQuantBase.begin(), ChrominanceQuantBase.end(), Base.begin());
    SetQuantTable(1, Base);
    // Quality 0 fails here, with the base tables in place.
    const double Scale = QualityScale(FQuality);
    TQuantTable& Luminance = *FQuantTables[0];
    TQuantTable& Chrominance = *FQuantTables[1];
    for (std::size_t I = 0; I < 64; ++I) {
        Luminance[I] = ScaleQuantEntry(Luminance[I], Scale);
        Chrominance[I] = ScaleQuantEntry(Chrominance[I], Scale);
    }
}

void TTessel::SetQuantTable(std::int32_t Index, const TBlock& Values)
{
    if (Index < 0 || std::size_t(Index) >= FQuantTables.size() || !FQuantTables[std::size_t(Index)])
        RaiseListIndexError(Index);
    TQuantTable& Table = *FQuantTables[std::size_t(Index)];
    for (std::size_t I = 0; I < 64; ++I) Table[I] = Values[ZigZag[I]];
}

void TTessel::ClearQuantTables() { FQuantTables.clear(); }

const TQuantTable& TTessel::QuantTable(std::int32_t Index) const
{
    if (Index < 0 || std::size_t(Index) >= FQuantTables.size() || !FQuantTables[std::size_t(Index)])
        RaiseListIndexError(Index);
    return *FQuantTables[std::size_t(Index)];
}

}  // namespace monoka
