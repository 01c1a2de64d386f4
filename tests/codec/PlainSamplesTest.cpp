// PlainSamplesTest.cpp: blocks placed into the sample planes (4:2:0, 4:2:2, grey, a 17-pixel-wide
// picture) and the planes converted into the 24-bit bitmap.
#include "codec/Tessel.h"

#include <gtest/gtest.h>

using namespace monoka;

namespace {

// A codec object and a decoding run for a Width x Height picture with the given sampling of
// component 0 (components 1 and 2 at 1 x 1), planes padded to whole MCUs and filled with 128.
struct TPlaneFixture {
    TTessel Tessel;
    TDecodeRun Run;

    TPlaneFixture(int Width, int Height, int H0, int V0, bool Grey = false)
    {
        Tessel.FWidth = Width;
        Tessel.FHeight = Height;
        Tessel.FComponents[0].HSampling = std::uint8_t(H0);
        Tessel.FComponents[0].VSampling = std::uint8_t(V0);
        for (int C = 1; C < 3; ++C) {
            Tessel.FComponents[C].HSampling = Grey ? 0 : 1;
            Tessel.FComponents[C].VSampling = Grey ? 0 : 1;
        }
        Run.McusPerRow = (Width + 8 * H0 - 1) / (8 * H0);
        Run.McuRows = (Height + 8 * V0 - 1) / (8 * V0);
        Run.PlaneWidth = Run.McusPerRow * 8 * H0;
        Run.PlaneHeight = Run.McuRows * 8 * V0;
        for (auto& Plane : Run.Planes) Plane.assign(std::size_t(Run.PlaneWidth * Run.PlaneHeight), 128);
    }

    // Every element of the block a different value: 10 + element number.
    void Place(int McuIndex, int C, int BlocksLeft)
    {
        for (int I = 0; I < 64; ++I) Tessel.FBlock[std::size_t(I)] = std::int16_t(10 + I);
        Run.BlocksLeft = BlocksLeft;
        Tessel.PlaceBlock(Run, McuIndex, std::uint8_t(C));
    }

    int At(int C, int X, int Y) const { return Run.Planes[std::size_t(C)][std::size_t(Y * Run.PlaneWidth + X)]; }
};

std::array<int, 3> Convert(std::uint8_t Y, std::uint8_t Cb, std::uint8_t Cr)
{
    std::uint8_t Bgr[3];
    YccToBgr(Y, Cb, Cr, Bgr);
    return {Bgr[2], Bgr[1], Bgr[0]};  // red, green, blue
}

}  // namespace

TEST(SamplePlanes, ColourConversionExamples)
{
    EXPECT_EQ(Convert(128, 128, 128), (std::array<int, 3>{128, 128, 128}));
    EXPECT_EQ(Convert(255, 128, 255), (std::array<int, 3>{255, 164, 255}));  // 255 + 178.05 clamped; 255 - 90.69
    EXPECT_EQ(Convert(0, 0, 0), (std::array<int, 3>{0, 135, 0}));            // 0 + 44.05 + 91.41 = 135.46
    EXPECT_EQ(Convert(76, 85, 255), (std::array<int, 3>{254, 0, 0}));        // JFIF red: 76 + 178.05, 76 - 14.8 - 90.7
    EXPECT_EQ(Convert(200, 128, 128), (std::array<int, 3>{200, 200, 200}));
}

// The bitmap conversion, fed every (Y, Cb, Cr) triple, agrees with the formula for one triple.
TEST(SamplePlanes, YccToBitmapEqualsTheFormulaForEveryTriple)
{
    TTessel Tessel;
    Tessel.FWidth = 256;
    Tessel.FHeight = 256;
    TYccPlanes Planes;
    for (auto& Plane : Planes) Plane.resize(256 * 256);
    for (int Cb = 0; Cb < 256; ++Cb)
        for (int Cr = 0; Cr < 256; ++Cr) {
            Planes[1][std::size_t(Cr * 256 + Cb)] = std::uint8_t(Cb);
            Planes[2][std::size_t(Cr * 256 + Cb)] = std::uint8_t(Cr);
        }
    TBitmap Bitmap;
    for (int Y = 0; Y < 256; ++Y) {
        std::fill(Planes[0].begin(), Planes[0].end(), std::uint8_t(Y));
        Tessel.YccToBitmap(Planes, Bitmap, 256);
        ASSERT_EQ(Bitmap.GetWidth(), 256);
        ASSERT_EQ(Bitmap.GetHeight(), 256);
        for (int Cr = 0; Cr < 256; ++Cr) {
            const std::uint8_t* Row = Bitmap.ConstScanLine(Cr);
            for (int Cb = 0; Cb < 256; ++Cb) {
                std::uint8_t Expected[3];
                YccToBgr(std::uint8_t(Y), std::uint8_t(Cb), std::uint8_t(Cr), Expected);
                ASSERT_TRUE(std::equal(Expected, Expected + 3, Row + 3 * Cb)) << Y << "," << Cb << "," << Cr;
            }
        }
    }
}

TEST(SamplePlanes, YccToBitmapReadsRowsAtTheStrideAndReplacesThePicture)
{
    TTessel Tessel;
    Tessel.FWidth = 3;
    Tessel.FHeight = 2;
    TYccPlanes Planes;
    Planes[0] = {10, 20, 30, 99, 40, 50, 60, 99};  // stride 4: the fourth column is padding
    Planes[1].assign(8, 128);
    Planes[2].assign(8, 128);
    TBitmap Bitmap;
    Bitmap.SetSize(7, 7);
    Tessel.YccToBitmap(Planes, Bitmap, 4);
    ASSERT_EQ(Bitmap.GetWidth(), 3);
    ASSERT_EQ(Bitmap.GetHeight(), 2);
    const std::uint8_t Row0[] = {10, 10, 10, 20, 20, 20, 30, 30, 30};
    const std::uint8_t Row1[] = {40, 40, 40, 50, 50, 50, 60, 60, 60};
    EXPECT_TRUE(std::equal(Row0, Row0 + 9, Bitmap.ConstScanLine(0)));
    EXPECT_TRUE(std::equal(Row1, Row1 + 9, Bitmap.ConstScanLine(1)));

    // Planes too short for the rows asked are refused, not read past.
    Planes[2].resize(6);
    EXPECT_THROW(Tessel.YccToBitmap(Planes, Bitmap, 4), ERangeError);
    EXPECT_THROW(Tessel.YccToBitmap(Planes, Bitmap, 2), ERangeError);
}

TEST(SamplePlanes, LuminanceBlocksGoOneToOneInMcuOrder)
{
    TPlaneFixture F(32, 32, 2, 2);  // 2 x 2 MCUs of 16 x 16
    F.Place(3, 0, 1);               // MCU (1, 1), the fourth of its four blocks: pixels 24 .. 31
    for (int Y = 0; Y < 32; ++Y)
        for (int X = 0; X < 32; ++X) {
            const bool Inside = X >= 24 && Y >= 24;
            ASSERT_EQ(F.At(0, X, Y), Inside ? 10 + (Y - 24) * 8 + (X - 24) : 128) << X << "," << Y;
        }
    F.Place(0, 0, 3);  // MCU 0, second block: columns 8 .. 15, rows 0 .. 7
    EXPECT_EQ(F.At(0, 8, 0), 10);
    EXPECT_EQ(F.At(0, 15, 7), 73);
    EXPECT_EQ(F.At(0, 7, 0), 128);
}

TEST(SamplePlanes, ChrominanceIsRepeatedOverTheSquareItCovers)
{
    TPlaneFixture F(32, 16, 2, 2);  // 4:2:0, two MCUs in one row
    F.Place(1, 1, 1);
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 32; ++X) {
            const int Expected = X >= 16 ? 10 + (Y / 2) * 8 + (X - 16) / 2 : 128;
            ASSERT_EQ(F.At(1, X, Y), Expected) << X << "," << Y;
            ASSERT_EQ(F.At(2, X, Y), 128);
        }

    TPlaneFixture G(16, 16, 2, 1);  // 4:2:2: MCU 16 x 8, chrominance over 2 x 1 pairs
    G.Place(1, 2, 1);               // second MCU row
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 16; ++X) {
            const int Expected = Y >= 8 ? 10 + (Y - 8) * 8 + X / 2 : 128;
            ASSERT_EQ(G.At(2, X, Y), Expected) << X << "," << Y;
        }
}

TEST(SamplePlanes, SeventeenPixelWidePictureWritesOnlyItsOwnColumns)
{
    TPlaneFixture F(17, 9, 2, 2);  // McusPerRow 2, planes 32 x 16
    ASSERT_EQ(F.Run.PlaneWidth, 32);
    ASSERT_EQ(F.Run.PlaneHeight, 16);
    F.Place(1, 0, 4);  // the block covering columns 16 .. 23, rows 0 .. 7
    F.Place(1, 0, 2);  // the one below it: rows 8 .. 15, of which only row 8 is in the picture
    F.Place(1, 1, 1);  // chrominance of that MCU: columns 16 .. 31, rows 0 .. 15
    for (int Y = 0; Y < 16; ++Y)
        for (int X = 0; X < 32; ++X) {
            const bool InPicture = X == 16 && Y <= 8;
            ASSERT_EQ(F.At(0, X, Y), InPicture ? 10 + (Y % 8) * 8 : 128) << X << "," << Y;
            ASSERT_EQ(F.At(1, X, Y), InPicture ? 10 + (Y / 2) * 8 : 128) << X << "," << Y;
        }
}

TEST(SamplePlanes, GreyPictureWritesNoChrominance)
{
    TPlaneFixture F(8, 8, 1, 1, true);
    F.Place(0, 0, 1);
    F.Place(0, 1, 1);  // a zero factor: nothing is written
    EXPECT_EQ(F.At(0, 7, 7), 73);
    EXPECT_TRUE(std::all_of(F.Run.Planes[1].begin(), F.Run.Planes[1].end(), [](std::uint8_t V) { return V == 128; }));
    TBitmap Bitmap;
    F.Tessel.YccToBitmap(F.Run.Planes, Bitmap, F.Run.PlaneWidth);
    for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 8; ++X) {
            const std::uint8_t* Pixel = Bitmap.ConstScanLine(Y) + 3 * X;
            const int Luma = F.At(0, X, Y);
            EXPECT_TRUE(Pixel[0] == Luma && Pixel[1] == Luma && Pixel[2] == Luma);
        }
}

TEST(SamplePlanes, BlockValuesAreClamped)
{
    TPlaneFixture F(8, 8, 1, 1);
    for (int I = 0; I < 64; ++I) F.Tessel.FBlock[std::size_t(I)] = std::int16_t(I % 2 ? -5 : 300);
    F.Run.BlocksLeft = 1;
    F.Tessel.PlaceBlock(F.Run, 0, 0);
    EXPECT_EQ(F.At(0, 0, 0), 255);
    EXPECT_EQ(F.At(0, 1, 0), 0);
    // An MCU number far beyond the grid (after a damaged restart marker) writes nothing.
    F.Run.Planes[0].assign(64, 128);
    F.Tessel.PlaceBlock(F.Run, 1000, 0);
    EXPECT_TRUE(std::all_of(F.Run.Planes[0].begin(), F.Run.Planes[0].end(), [](std::uint8_t V) { return V == 128; }));
}
