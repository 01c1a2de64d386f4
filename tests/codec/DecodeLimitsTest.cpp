// DecodeLimitsTest.cpp: the decoder's frame-size limit on both sides of its edge: a frame whose
// sample planes hold exactly the allowed count is set up (it gets as far as allocating), one row or
// column more is refused with the invalid-image error before anything large is allocated.
#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "platform/Limits.h"
#include "platform/PixelCompare.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace monoka;
using namespace monoka::test;

namespace {

const std::string Invalid = TesselMessages::InvalidJpeg;

// File with the size fields of its first SOF0 or SOF2 segment set to Width x Height.
[[maybe_unused]] TBytes WithFrameSize(TBytes File, std::uint8_t SofMarker, int Width, int Height)
{
    for (const TSegment& S : Segments(File)) {
        if (S.Marker != SofMarker) continue;
        File[S.Offset + 5] = std::uint8_t(Height >> 8);
        File[S.Offset + 6] = std::uint8_t(Height);
        File[S.Offset + 7] = std::uint8_t(Width >> 8);
        File[S.Offset + 8] = std::uint8_t(Width);
        return File;
    }
    ADD_FAILURE() << "no frame header with marker " << int(SofMarker);
    return File;
}

[[maybe_unused]] TBytes SmallBaseline(int Components, int LumaH, int LumaV)
{
    TJpegLayout L;
    L.Width = 16;
    L.Height = 16;
    L.Components = Components;
    L.LumaH = LumaH;
    L.LumaV = LumaV;
    return LibjpegMake(TestPicture(16, 16), L);
}

struct TFrameEdge {
    const char* What;
    int Components, LumaH, LumaV;
    int Width, Height;  // planes of exactly MaxDecodePixels samples
    int WiderWidth, TallerHeight;  // one MCU column or row more; 0: none fits in 16 bits
};

// Planes are the picture rounded up to whole MCUs: 65535 columns of 8 x 8 MCUs make 65536.
[[maybe_unused]] const TFrameEdge FrameEdges[] = {
    {"grey, 8 x 8 MCUs, square", 1, 1, 1, 16384, 16384, 16385, 16385},
    {"grey, 8 x 8 MCUs, widest rounded up", 1, 1, 1, 65535, 4096, 0, 4097},
    {"4:2:0, 16 x 16 MCUs, rounded up both ways", 3, 2, 2, 16369, 16369, 16385, 16385},
};

}  // namespace

// Small limits through the options run the same comparison quickly, also under the sanitizers.
TEST(DecodeLimits, PlanesOfExactlyTheLimitDecodeAndOneSampleFewerIsRefused)
{
    // 17 x 9 in 4:2:0: 2 x 1 MCUs of 16 x 16, planes of 32 x 16 = 512 samples.
    TJpegLayout L;
    L.Width = 17;
    L.Height = 9;
    const TBytes File = LibjpegMake(TestPicture(17, 9), L);
    TDecodeOptions Options;
    Options.MaxPixels = 512;
    const TOurDecode At = DecodeBytes(File, Options);
    EXPECT_EQ(At.Message, "");
    EXPECT_EQ(At.Width, 17);
    Options.MaxPixels = 511;
    const TOurDecode Above = DecodeBytes(File, Options);
    EXPECT_EQ(Above.Message, Invalid);
    EXPECT_EQ(Above.Width, 0) << "nothing is decoded from a refused frame";
}

TEST(DecodeLimits, ProgressiveFrameOfExactlyTheLimitIsHandedOnAndOnePixelFewerIsRefused)
{
    const auto Files = CorpusFiles("progressive");
    ASSERT_FALSE(Files.empty());
    const TBytes File = ReadWholeFile(Files.front());
    const TOurDecode Whole = DecodeBytes(File);
    ASSERT_EQ(Whole.Message, "");
    TDecodeOptions Options;
    Options.MaxPixels = std::int64_t(Whole.Width) * Whole.Height;
    EXPECT_EQ(DecodeBytes(File, Options).Message, "");
    Options.MaxPixels -= 1;
    EXPECT_EQ(DecodeBytes(File, Options).Message, Invalid);
}

#if !defined(MONOKA_WITH_ASAN)
// The real limit: frame headers patched into a 16 x 16 file, decoded in a child process that may
// grow by 64 MB. At the limit the decoder goes on to allocate its planes (3 x 256 MB: out of memory,
// exit 3); one MCU row or column more is refused with the invalid-image error (exit 10).
TEST(DecodeLimitsDeathTest, FrameAtTheLimitIsSetUpAndOneMcuMoreIsRefusedBeforeAllocating)
{
    static_assert(MaxDecodePixels == std::int64_t(16384) * 16384);
    const auto DecodeInChild = [](const TBytes& File) {
        ReadUnderMemoryLimit(64 << 20, [&File] {
            const TOurDecode Got = DecodeBytes(File);
            std::_Exit(Got.Message == Invalid && Got.Width == 0 ? 10 : 11);
        });
    };
    for (const TFrameEdge& E : FrameEdges) {
        const TBytes Small = SmallBaseline(E.Components, E.LumaH, E.LumaV);
        EXPECT_EXIT(DecodeInChild(WithFrameSize(Small, 0xC0, E.Width, E.Height)), ::testing::ExitedWithCode(3), "")
            << E.What << ": at the limit";
        if (E.WiderWidth != 0) {
            EXPECT_EXIT(DecodeInChild(WithFrameSize(Small, 0xC0, E.WiderWidth, E.Height)),
                        ::testing::ExitedWithCode(10), "")
                << E.What << ": one MCU column more";
        }
        EXPECT_EXIT(DecodeInChild(WithFrameSize(Small, 0xC0, E.Width, E.TallerHeight)), ::testing::ExitedWithCode(10), "")
            << E.What << ": one MCU row more";
    }
}
#endif
