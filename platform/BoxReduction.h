// BoxReduction.h: a picture averaged down into a box, a row at a time: each pixel of the reduced
// picture is the rounded mean of the pixels whose places, scaled down, fall on it. The open
// dialog's preview reduces libjpeg's scaled rows and whole bitmaps with it, holding one row of sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monoka {

class TBitmap;

// The largest factor ReduceByBlocks takes: its blocks' sums still fit 32 bits.
constexpr int MaxBlockReductionFactor = 4096;

// Bitmap averaged over Factor x Factor blocks (1 .. MaxBlockReductionFactor; the blocks at the right
// and bottom edges may be smaller) into ceil(Width / Factor) x ceil(Height / Factor) pixels of 32
// bits, 0xFFRRGGBB (as QImage::Format_RGB32 holds them), rows IntoRowBytes apart: each the rounded
// mean of its block; nothing is written for a factor outside that range. A picture of a megapixel
// and more is reduced on two threads, the bottom half of the rows on the second.
void ReduceByBlocks(TBitmap& Bitmap, int Factor, std::uint8_t* Into, std::size_t IntoRowBytes);

class TBoxReduction {
public:
    // A Width x Height picture (both at least 1) into at most Side x Side pixels, its proportions
    // kept; a picture inside the box keeps its size.
    TBoxReduction(int Width, int Height, int Side);

    int ReducedWidth() const { return FReducedWidth; }
    int ReducedHeight() const { return FReducedHeight; }

    // Row Y of the picture, Width pixels of blue, green, red; rows come in order from the top,
    // and may stop early.
    void AddRow(int Y, const std::uint8_t* Bgr);

    // The reduced picture's rows, blue, green, red, after the last row given: rows below a picture
    // that stopped early are grey.
    std::vector<std::uint8_t> Take();

private:
    void Flush();

    int FWidth, FHeight, FReducedWidth, FReducedHeight;
    int FRow = 0;  // the reduced row the sums belong to
    std::vector<int> FColumn;  // each column's reduced column
    std::vector<std::uint32_t> FSums, FCounts;
    std::vector<std::uint8_t> FOut;
};

}  // namespace monoka
