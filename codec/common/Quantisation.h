// Quantisation.h: the zig-zag order (ITU T.81 Figure A.6), the base quantisation tables K.1 and K.2,
// and the quality scale that turns them into the tables the encoder divides by.
#pragma once

#include <array>
#include <cstdint>

namespace monoka {

// 64 signed 16-bit entries in zig-zag order: entry i belongs to the coefficient at zig-zag
// position i.
using TQuantTable = std::array<std::int16_t, 64>;

// ZigZag[i] is the natural position (row*8 + column) of zig-zag position i.
inline constexpr std::array<std::uint8_t, 64> ZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Table K.1 (luminance) and K.2 (chrominance), natural order.
extern const std::array<std::int16_t, 64> LuminanceQuantBase;
extern const std::array<std::int16_t, 64> ChrominanceQuantBase;

// The scale factor of a quality byte q: 50 / (q and 127) below 50, otherwise
// (100 - (q and 127)) / 50, divided in extended precision and kept as a double.
// Quality 0 raises EZeroDivide.
double QualityScale(std::uint8_t Quality);

// One scaled entry: the nearest integer (ties to even) to Base * Scale formed in extended
// precision, cut to 255 and then raised to 1.
std::int16_t ScaleQuantEntry(std::int16_t Base, double Scale);

}  // namespace monoka
