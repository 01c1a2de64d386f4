// BoxReduction.cpp: the row of sums behind TBoxReduction, and the block means of ReduceByBlocks
// (BoxReduction.h).
#include "platform/BoxReduction.h"

#include "platform/Graphics.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace monoka {

TBoxReduction::TBoxReduction(int Width, int Height, int Side) : FWidth(std::max(1, Width)), FHeight(std::max(1, Height))
{
    const double Scale = std::min(1.0, double(std::max(1, Side)) / double(std::max(FWidth, FHeight)));
    FReducedWidth = std::max(1, int(FWidth * Scale + 0.5));
    FReducedHeight = std::max(1, int(FHeight * Scale + 0.5));
    FColumn.resize(std::size_t(FWidth));
    for (int X = 0; X < FWidth; ++X) FColumn[std::size_t(X)] = int(std::int64_t(X) * FReducedWidth / FWidth);
    FSums.assign(std::size_t(FReducedWidth) * 3, 0);
    FCounts.assign(std::size_t(FReducedWidth), 0);
    FOut.assign(std::size_t(FReducedWidth) * std::size_t(FReducedHeight) * 3, 128);
}

void TBoxReduction::AddRow(int Y, const std::uint8_t* Bgr)
{
    const int Target = int(std::int64_t(Y) * FReducedHeight / FHeight);
    if (Target != FRow) {
        Flush();
        FRow = Target;
    }
    for (int X = 0; X < FWidth; ++X, Bgr += 3) {
        const std::size_t T = std::size_t(FColumn[std::size_t(X)]);
        FSums[3 * T] += Bgr[0];
        FSums[3 * T + 1] += Bgr[1];
        FSums[3 * T + 2] += Bgr[2];
        ++FCounts[T];
    }
}

void TBoxReduction::Flush()
{
    std::uint8_t* Target = FOut.data() + std::size_t(FRow) * std::size_t(FReducedWidth) * 3;
    for (std::size_t X = 0; X < FCounts.size(); ++X) {
        const std::uint32_t Count = FCounts[X];
        if (Count == 0) continue;
        for (std::size_t C = 0; C < 3; ++C) Target[3 * X + C] = std::uint8_t((FSums[3 * X + C] + Count / 2) / Count);
    }
    std::fill(FSums.begin(), FSums.end(), 0u);
    std::fill(FCounts.begin(), FCounts.end(), 0u);
}

std::vector<std::uint8_t> TBoxReduction::Take()
{
    Flush();
    return std::move(FOut);
}

namespace {

// From about a megapixel the reduction's second thread pays for its start.
constexpr std::size_t ParallelReductionPixels = std::size_t(1) << 20;

// Reduced rows [First, End). The block's rows are added byte by byte into one row of column sums
// (a plain loop the compiler runs sixteen and more bytes at a time, in 16-bit sums while a block's
// column cannot overflow them), then each block's columns of that row: the same sums as adding
// pixel by pixel, and so the same picture.
// Sum is a row of 3 * Width sums, the caller's: nothing here allocates, and every row it asks for
// lies within the picture, so nothing throws on the second thread.
template <class TSum>
void ReduceRows(TBitmap& Bitmap, int Factor, int First, int End, std::uint8_t* Into, std::size_t IntoRowBytes, TSum* Sum) noexcept
{
    const int Width = Bitmap.GetWidth(), Height = Bitmap.GetHeight();
    const std::size_t RowBytes = 3 * std::size_t(Width);
    for (int RY = First; RY < End; ++RY) {
        const int Top = RY * Factor, Bottom = std::min(Height, Top + Factor);
        std::copy_n(Bitmap.ConstScanLine(Top), RowBytes, Sum);
        for (int Y = Top + 1; Y < Bottom; ++Y) {
            const std::uint8_t* const Row = Bitmap.ConstScanLine(Y);
            for (std::size_t I = 0; I < RowBytes; ++I) Sum[I] = TSum(Sum[I] + Row[I]);
        }
        auto* Out = reinterpret_cast<std::uint32_t*>(Into + std::size_t(RY) * IntoRowBytes);
        for (int RX = 0, Left = 0; Left < Width; ++RX, Left += Factor) {
            const int Right = std::min(Width, Left + Factor);
            std::uint32_t Blue = 0, Green = 0, Red = 0;
            for (int X = Left; X < Right; ++X) Blue += Sum[3 * X], Green += Sum[3 * X + 1], Red += Sum[3 * X + 2];
            const std::uint32_t Count = std::uint32_t(Bottom - Top) * std::uint32_t(Right - Left);
            Out[RX] = 0xFF000000u | (Red + Count / 2) / Count << 16 | (Green + Count / 2) / Count << 8 | (Blue + Count / 2) / Count;
        }
    }
}

// The rows are the picture's whole bytes read once, what the first picture of a large photo waits
// for: the bottom half is made on a second thread meanwhile, with a row of sums of its own.
template <class TSum>
void ReduceHalves(TBitmap& Bitmap, int Factor, std::uint8_t* Into, std::size_t IntoRowBytes)
{
    const int Width = Bitmap.GetWidth(), Height = Bitmap.GetHeight();
    const int ReducedHeight = (Height + Factor - 1) / Factor, Half = ReducedHeight / 2;
    const bool Two = std::size_t(Width) * std::size_t(Height) >= ParallelReductionPixels && Half > 0;
    const std::size_t RowBytes = 3 * std::size_t(Width);
    std::vector<TSum> Sums(Two ? 2 * RowBytes : RowBytes);
    std::thread Bottom;
    if (Two) {
        try {
            Bottom = std::thread(&ReduceRows<TSum>, std::ref(Bitmap), Factor, Half, ReducedHeight, Into, IntoRowBytes,
                                 Sums.data() + RowBytes);
        } catch (const std::system_error&) {
            // No thread to be had: this one makes every row.
        }
    }
    ReduceRows<TSum>(Bitmap, Factor, 0, Bottom.joinable() ? Half : ReducedHeight, Into, IntoRowBytes, Sums.data());
    if (Bottom.joinable()) Bottom.join();
}

}  // namespace

void ReduceByBlocks(TBitmap& Bitmap, int Factor, std::uint8_t* Into, std::size_t IntoRowBytes)
{
    // Nothing for a factor outside the range: another factor would make another number of rows
    // than the caller made room for.
    if (Factor < 1 || Factor > MaxBlockReductionFactor) return;
    if (Bitmap.GetWidth() <= 0 || Bitmap.GetHeight() <= 0) return;
    // 16-bit sums while a block's column of bytes cannot overflow them.
    if (Factor <= 0xFFFF / 0xFF)
        ReduceHalves<std::uint16_t>(Bitmap, Factor, Into, IntoRowBytes);
    else
        ReduceHalves<std::uint32_t>(Bitmap, Factor, Into, IntoRowBytes);
}

}  // namespace monoka
