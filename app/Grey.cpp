// Grey.cpp: grey level per pixel in 80-bit extended precision, with the remainder rule that
// raises one or two bytes by one level.
//
//   P = (R·wR + G·wG) + B·wB    L = P / S    g = clamp(rint(L), 0, 255)
//   N = rint(P)                 D = rint(S·1000)          v = N mod D (truncating)
//   v = 0: B,G,R = g,g,g   v = 1: g,g,g+1   otherwise: g+1,g+1,g   (g+1 saturates at 255)
//
// Rounding is to nearest with ties to even everywhere (the default rounding mode).
// The x87 unit the original relied on raised zero-divide and invalid-operation faults
// and an integer division by zero by itself; here they are raised explicitly.
#include "app/Grey.h"

#include <cfenv>
#include <cmath>

namespace monoka {

static_assert(sizeof(long double) >= 10, "extended precision needs the 80-bit long double of x86-64");

TGreyWeights TGreyWeights::Make(const TWeightSource& Source)
{
    TGreyWeights W;
    const std::int32_t R = StrToInt(Source.WeightText(0));
    const std::int32_t G = StrToInt(Source.WeightText(1));
    const std::int32_t B = StrToInt(Source.WeightText(2));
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
    // Clamp before converting: L can be far beyond any integer type when S is tiny.
    const long double Rounded = std::nearbyint(L);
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

TBitmapHandle ConvertToGrey(TBitmapHandle Input, const TWeightSource& Weights)
{
    // Preparation: failures here pass out to the caller.
    TBitmap A;
    A.SetHandle(std::move(Input));
    TBitmap B;
    A.SetPixelFormat(TPixelFormat::pf24bit);
    B.SetPixelFormat(TPixelFormat::pf24bit);
    B.SetWidth(A.GetWidth());
    B.SetHeight(A.GetHeight());

    try {
        const int Width = A.GetWidth();
        const int Height = A.GetHeight();
        if (Height > 0) {
            // The texts are read once: they cannot change while a conversion runs, so every
            // row would read the same values.
            const TGreyWeights W = TGreyWeights::Make(Weights);
            for (int Y = 0; Y < Height; ++Y) {
                const std::uint8_t* In = A.ConstScanLine(Y);
                std::uint8_t* Out = B.ScanLine(Y);
                for (int X = 0; X < Width; ++X) GreyPixel(W, In + 3 * X, Out + 3 * X);
            }
        }
    } catch (const Exception&) {
        return A.ReleaseHandle();
    }
    return B.ReleaseHandle();
}

}  // namespace monoka
