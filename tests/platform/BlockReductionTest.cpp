// BlockReductionTest.cpp: the fit view's reduced copy (ReduceByBlocks) against each block's mean
// added up pixel by pixel, on one thread and on two, in 16-bit and 32-bit column sums, with blocks
// cut short at the right and bottom edges.
#include "PixelCompare.h"
#include "platform/BoxReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace monoka {
namespace {

using namespace test;

TEST(BlockReduction, EachPixelIsItsBlocksRoundedMean)
{
    struct TCase {
        int Width, Height, Factor;
    };
    // Two threads from a megapixel: the first three; 512 takes the 32-bit sums.
    for (const TCase C : {TCase{1200, 1000, 4}, TCase{1203, 1001, 10}, TCase{1536, 1024, 512}, TCase{31, 20, 3}}) {
        SCOPED_TRACE(std::to_string(C.Width) + "x" + std::to_string(C.Height) + " by " + std::to_string(C.Factor));
        TBitmap Picture;
        FillPattern(Picture, C.Width, C.Height, unsigned(C.Factor));
        // Bright blocks too, so that a sum that overflowed would show.
        for (int Y = 0; Y < C.Height; Y += 7) std::fill_n(Picture.ScanLine(Y), 3 * C.Width, std::uint8_t(255));
        const int W = (C.Width + C.Factor - 1) / C.Factor, H = (C.Height + C.Factor - 1) / C.Factor;
        const std::size_t RowBytes = 4 * std::size_t(W) + 12;  // rows further apart than the pixels
        std::vector<std::uint8_t> Into(RowBytes * std::size_t(H), 0xEE);
        ReduceByBlocks(Picture, C.Factor, Into.data(), RowBytes);
        for (int V = 0; V < H; ++V) {
            for (int U = 0; U < W; ++U) {
                std::uint64_t Sums[3] = {}, Count = 0;
                for (int Y = V * C.Factor; Y < std::min(C.Height, (V + 1) * C.Factor); ++Y) {
                    for (int X = U * C.Factor; X < std::min(C.Width, (U + 1) * C.Factor); ++X, ++Count) {
                        for (int Channel = 0; Channel < 3; ++Channel) Sums[Channel] += Picture.ConstScanLine(Y)[3 * X + Channel];
                    }
                }
                const std::uint8_t* Got = Into.data() + std::size_t(V) * RowBytes + 4 * std::size_t(U);
                for (int Channel = 0; Channel < 3; ++Channel)
                    ASSERT_EQ(Got[Channel], (Sums[Channel] + Count / 2) / Count) << U << "," << V << " channel " << Channel;
                ASSERT_EQ(Got[3], 0xFF) << U << "," << V;
            }
        }
    }
}

TEST(BlockReduction, AFactorOutsideItsRangeWritesNothing)
{
    TBitmap Picture;
    FillPattern(Picture, 40, 30, 1);
    for (const int Factor : {0, -3, MaxBlockReductionFactor + 1}) {
        std::vector<std::uint8_t> Into(4 * 40 * 30, 0xEE);
        ReduceByBlocks(Picture, Factor, Into.data(), 4 * 40);
        EXPECT_TRUE(std::all_of(Into.begin(), Into.end(), [](std::uint8_t B) { return B == 0xEE; })) << Factor;
    }
}

}  // namespace
}  // namespace monoka
