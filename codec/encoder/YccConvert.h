// YccConvert.h: the encoder's colour conversion (JFIF RGB to YCbCr, T.871 section 7) as its files
// share it: the plain sums of one pixel, defined here so that both the plain rows (Encoder.cpp)
// and the faster conversion's tables and ties (YccConvert.cpp) build them in, and the faster
// conversion of bitmap rows. Internal to the codec.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace monoka::detail {

// JFIF's RGB to YCbCr (T.871 section 7) as the sums of extended-precision products in the order
// written, each rounded to the nearest integer, ties to even. The products depend on one byte
// each, so they are formed once per byte value: the same long double a product per pixel would
// give. The same products rounded to double serve a faster first try (ConvertPixel).
struct TYccProducts {
    std::array<long double, 256> YR, YG, YB, CbR, CbG, CbB, CrR, CrG, CrB;
    std::array<double, 256> YRd, YGd, YBd, CbRd, CbGd, CbBd, CrRd, CrGd, CrBd;
};

inline const TYccProducts& YccProducts()
{
    static const TYccProducts Table = [] {
        TYccProducts P{};
        for (int V = 0; V < 256; ++V) {
            const long double X = V;
            P.YR[V] = 0.299L * X;
            P.YG[V] = 0.587L * X;
            P.YB[V] = 0.114L * X;
            P.CbR[V] = -0.16874L * X;
            P.CbG[V] = 0.33126L * X;
            P.CbB[V] = 0.5L * X;
            P.CrR[V] = 0.5L * X;
            P.CrG[V] = 0.41869L * X;
            P.CrB[V] = 0.08131L * X;
            P.YRd[V] = double(P.YR[V]);
            P.YGd[V] = double(P.YG[V]);
            P.YBd[V] = double(P.YB[V]);
            P.CbRd[V] = double(P.CbR[V]);
            P.CbGd[V] = double(P.CbG[V]);
            P.CbBd[V] = double(P.CbB[V]);
            P.CrRd[V] = double(P.CrR[V]);
            P.CrGd[V] = double(P.CrG[V]);
            P.CrBd[V] = double(P.CrB[V]);
        }
        return P;
    }();
    return Table;
}

inline std::uint8_t ClampByte(long long Value) { return std::uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

// The nearest integer of an extended-precision value, ties to even, for |Value| < 2^62: adding
// 1.5 * 2^63 leaves no fraction bit in the 64-bit significand, so the addition itself rounds (by
// the default mode, to nearest with ties to even), and taking the constant off again is exact.
// std::llrint gives the same through a library call that costs more than the colour sums. The
// whole number then goes to an integer by way of double (exact below 2^53): converting from
// extended precision directly switches the x87 rounding mode twice per value.
inline long long RoundExtended(long double Value)
{
    constexpr long double Shift = 0x1.8p63L;
    return static_cast<long long>(static_cast<double>((Value + Shift) - Shift));
}

// The nearest integer of a double, ties to even, for |Value| < 2^51, by the same addition.
inline double RoundDouble(double Value)
{
    constexpr double Shift = 0x1.8p52;
    return (Value + Shift) - Shift;
}

// One pixel's Y, Cb + 128 and Cr + 128, each clamped to 0 .. 255.
//
// The sums in extended precision are what count. The same sums in double differ from them by
// less than 2^-42 (products below 256, three roundings of at most 2^-46 each, and the extended
// ones' own below 2^-56), so the two round to the same integer unless the double sum lies within
// 2^-42 of a half. That happens for about one colour in a thousand (299 R + 587 G + 114 B ending
// in 500 puts Y on a decimal half, where only the constants' binary forms decide); those pixels,
// and any within 2^-30 of a half, take the extended sums.
inline void ConvertPixel(const TYccProducts& P, std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t* Out)
{
    const double Y = (P.YRd[R] + P.YGd[G]) + P.YBd[B];
    const double Cb = (P.CbRd[R] - P.CbGd[G]) + P.CbBd[B];
    const double Cr = (P.CrRd[R] - P.CrGd[G]) - P.CrBd[B];
    const double RY = RoundDouble(Y), RCb = RoundDouble(Cb), RCr = RoundDouble(Cr);
    constexpr double NearHalf = 0.5 - 0x1p-30;
    if (std::fabs(Y - RY) < NearHalf && std::fabs(Cb - RCb) < NearHalf && std::fabs(Cr - RCr) < NearHalf) {
        Out[0] = ClampByte(static_cast<long long>(RY));
        Out[1] = ClampByte(static_cast<long long>(RCb) + 128);
        Out[2] = ClampByte(static_cast<long long>(RCr) + 128);
        return;
    }
    Out[0] = ClampByte(RoundExtended((P.YR[R] + P.YG[G]) + P.YB[B]));
    Out[1] = ClampByte(RoundExtended((P.CbR[R] - P.CbG[G]) + P.CbB[B]) + 128);
    Out[2] = ClampByte(RoundExtended((P.CrR[R] - P.CrG[G]) - P.CrB[B]) + 128);
}

// Pixels From .. To - 1 of a bitmap row (blue, green, red) into the three samples at the same
// positions, as ConvertPixel gives them, by the integer form in the build the machine suits
// (YccConvert.cpp).
void ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb,
                    std::uint8_t* Cr);
// The same pixels' Y alone, as ConvertRowFast gives it: for a grey picture's encoding.
void ConvertLumaRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y);

}  // namespace monoka::detail
