// PlainSamples.cpp: the decoder's plain sample path: decoded blocks into full-resolution Y, Cb, Cr
// planes (chrominance repeated over the pixels it covers, no interpolation) and the planes into the
// 24-bit bitmap (JFIF YCbCr to RGB).
#include "codec/Tessel.h"

#include "codec/common/Rounding.h"

#include <cmath>

namespace monoka {

namespace {

inline std::uint8_t Clamp255(long long Value) { return static_cast<std::uint8_t>(Value < 0 ? 0 : Value > 255 ? 255 : Value); }
inline std::uint8_t ClampSample(std::int16_t Value) { return static_cast<std::uint8_t>(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

// The four chrominance products of every centred sample value, as the conversion forms them.
// Taking a product from the table gives the very double the formula computes, so the sums and
// their rounding are unchanged; the exhaustive test over all sample triples holds them equal.
struct TColourProducts {
    std::array<double, 256> CrToR, CbToG, CrToG, CbToB;
};

const TColourProducts& ColourProducts()
{
    static const TColourProducts Table = [] {
        TColourProducts P{};
        for (int S = 0; S < 256; ++S) {
            const int C = S - 128;
            P.CrToR[S] = C * 1.402;
            P.CbToG[S] = C * 0.34414;
            P.CrToG[S] = C * 0.71414;
            P.CbToB[S] = C * 1.772;
        }
        return P;
    }();
    return Table;
}

}  // namespace

void YccToBgr(std::uint8_t Y, std::uint8_t Cb, std::uint8_t Cr, std::uint8_t* Bgr)
{
    const int CbC = Cb - 128;
    const int CrC = Cr - 128;
    const double Luma = Y;
    Bgr[2] = Clamp255(std::llrint(CrC * 1.402 + Luma));
    Bgr[1] = Clamp255(std::llrint((Luma - CbC * 0.34414) - CrC * 0.71414));
    Bgr[0] = Clamp255(std::llrint(CbC * 1.772 + Luma));
}

void TTessel::PlaceBlock(TDecodeRun& Run, std::int32_t McuIndex, std::uint8_t C)
{
    if (C > 2) RaiseListIndexError(C);
    const int H0 = FComponents[0].HSampling;
    const int V0 = FComponents[0].VSampling;
    if (H0 == 0 || FWidth <= 0) throw EDivByZero(PlatformMessages::DivByZero);
    const std::int64_t McuWidth = 8 * H0;
    const std::int64_t McusPerRow = FWidth / McuWidth + (FWidth % McuWidth != 0 ? 1 : 0);
    const std::int64_t X0 = (McuIndex % McusPerRow) * McuWidth;
    const std::int64_t Y0 = (McuIndex / McusPerRow) * 8 * V0;

    const int Hc = FComponents[C].HSampling;
    const int Vc = FComponents[C].VSampling;
    const std::int64_t B = std::int64_t(Hc) * Vc - Run.BlocksLeft;
    const std::int64_t Bx = (Hc != 0 && Vc != 0) ? B % Hc : 0;
    const std::int64_t By = (Hc != 0 && Vc != 0) ? B / Hc : 0;
    const std::int64_t X = X0 + 8 * Bx;
    const std::int64_t Y = Y0 + 8 * By;

    // Writes stay inside the picture and inside the plane, whatever the run's counters say.
    TYccImage& Plane = Run.Planes[C];
    const std::int64_t Stride = Run.PlaneWidth;
    if (Stride <= 0) return;
    const std::int64_t Right = std::min<std::int64_t>(FWidth, Stride);
    const std::int64_t Bottom = std::min<std::int64_t>(FHeight, std::int64_t(Plane.size()) / Stride);

    std::int64_t Rx = 1, Ry = 1;
    if (C != 0) {
        Rx = Hc != 0 && Vc != 0 ? H0 / Hc : 0;
        Ry = Hc != 0 && Vc != 0 ? V0 / Vc : 0;
        if (Rx == 0 || Ry == 0) return;
    }
    for (int R = 0; R < 8; ++R)
        for (int K = 0; K < 8; ++K) {
            const std::uint8_t Value = ClampSample(FBlock[R * 8 + K]);
            for (std::int64_t Row = Y + R * Ry; Row < Y + (R + 1) * Ry; ++Row) {
                if (Row < 0 || Row >= Bottom) continue;
                for (std::int64_t Col = X + K * Rx; Col < X + (K + 1) * Rx; ++Col) {
                    if (Col < 0 || Col >= Right) continue;
                    Plane[std::size_t(Row * Stride + Col)] = Value;
                }
            }
        }
}

void TTessel::YccToBitmap(const TYccPlanes& Planes, TBitmap& Bitmap, std::int32_t Stride)
{
    Bitmap.SetHandle(nullptr);
    Bitmap.SetSize(FWidth, FHeight);
    if (FWidth <= 0 || FHeight <= 0) return;
    // Every plane must hold the rows the picture reads.
    const std::int64_t Needed = std::int64_t(FHeight - 1) * Stride + FWidth;
    if (Stride < FWidth) throw ERangeError(PlatformMessages::Range);
    for (const TYccImage& Plane : Planes)
        if (std::int64_t(Plane.size()) < Needed) throw ERangeError(PlatformMessages::Range);

    const TColourProducts& P = ColourProducts();
    for (std::int32_t Y = 0; Y < FHeight; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        const std::size_t I0 = std::size_t(Y) * std::size_t(Stride);
        const std::uint8_t* Ys = Planes[0].data() + I0;
        const std::uint8_t* Cbs = Planes[1].data() + I0;
        const std::uint8_t* Crs = Planes[2].data() + I0;
        for (std::int32_t X = 0; X < FWidth; ++X) {
            const double Luma = Ys[X];
            std::uint8_t* Pixel = Row + 3 * std::size_t(X);
            Pixel[2] = Clamp255(RoundHalfEven(P.CrToR[Crs[X]] + Luma));
            Pixel[1] = Clamp255(RoundHalfEven((Luma - P.CbToG[Cbs[X]]) - P.CrToG[Crs[X]]));
            Pixel[0] = Clamp255(RoundHalfEven(P.CbToB[Cbs[X]] + Luma));
        }
    }
}

}  // namespace monoka
