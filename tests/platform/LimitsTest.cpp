// LimitsTest.cpp: the bitmap's size limit on both sides of its edge: exactly MaxBitmapPixels is
// allocated, one row or column more is refused before anything is allocated.
#include "PixelCompare.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace monoka;
using namespace monoka::test;

#if !defined(MONOKA_WITH_ASAN)
// In a child process that may grow by 64 MB: at the limit the raster (805 MB) is allocated and
// runs out of memory (exit 3); past it the platform's own error comes first (exit 10).
TEST(BitmapLimitsDeathTest, TheLargestRasterIsAllocatedAndOneRowOrColumnMoreIsRefused)
{
    static_assert(MaxBitmapPixels == std::int64_t(16384) * 16384);
    const auto SetSizeInChild = [](int Width, int Height) {
        ReadUnderMemoryLimit(64 << 20, [Width, Height] {
            TBitmap B;
            try {
                B.SetSize(Width, Height);
            } catch (const EOutOfResources&) {
                std::_Exit(B.GetEmpty() ? 10 : 11);
            }
        });
    };
    EXPECT_EXIT(SetSizeInChild(16384, 16384), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(SetSizeInChild(1, int(MaxBitmapPixels)), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(SetSizeInChild(16385, 16384), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(SetSizeInChild(16384, 16385), ::testing::ExitedWithCode(10), "");
    EXPECT_EXIT(SetSizeInChild(1, int(MaxBitmapPixels) + 1), ::testing::ExitedWithCode(10), "");
}
#endif
