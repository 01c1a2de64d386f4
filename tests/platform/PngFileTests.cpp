// PngFileTests.cpp: PNG files of every colour type, depth and interlace read to ImageMagick's own
// decode, libpng's failures turned into the invalid-picture error, and our PNG files read by ImageMagick.
#include "PixelCompare.h"
#include "TestSupport.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

namespace monoka {
namespace {

using namespace test;

void ReadPngBytes(const std::vector<std::uint8_t>& Bytes, TBitmap& Into)
{
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Stream.SetPosition(0);
    ReadPngFile(Stream, Into);
}

// Each name is a pair NAME.png / NAME.ppm made by tests/data/platform/make_fixtures.py;
// the PPM is ImageMagick's decode with alpha switched off.
const char* const ReadablePngs[] = {
    "palette", "palette_transparent", "rgb_8bit", "rgba_8bit", "rgb_16bit", "rgba_16bit",
    "grey_1bit", "grey_2bit", "grey_4bit", "grey_8bit", "grey_16bit", "grey_alpha_8bit",
    "interlaced_rgb", "interlaced_palette",
};

class PngFileRead : public ::testing::TestWithParam<const char*> {};

TEST_P(PngFileRead, MatchesTheOtherToolsDecode)
{
    const std::string Name = GetParam();
    TBitmap Expected;
    ReadPpm(PlatformData("png/" + Name + ".ppm"), Expected);
    ASSERT_FALSE(Expected.GetEmpty()) << "missing fixture " << Name << ".ppm";
    TPngImage Got;
    Got.LoadFromFile(PlatformData("png/" + Name + ".png"));
    EXPECT_TRUE(SamePixels(Got, Expected));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngFileRead, ::testing::ValuesIn(ReadablePngs),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

TEST(PngFileRead, StopsAfterTheEndChunk)
{
    std::vector<std::uint8_t> File = ReadWholeFile(PlatformData("png/rgb_8bit.png"));
    const std::size_t Length = File.size();
    File.insert(File.end(), {'m', 'o', 'r', 'e'});
    TMemoryStream Stream;
    Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
    Stream.SetPosition(0);
    TBitmap Got;
    ReadPngFile(Stream, Got);
    EXPECT_EQ(Stream.Position(), static_cast<std::int64_t>(Length));
    EXPECT_EQ(Got.GetWidth(), 5);
}

// 16-bit samples round to nearest (v × 255 / 65535), not to their high byte: every value once.
TEST(PngFileRead, SixteenBitSamplesRoundToNearest)
{
    TPngImage Got;
    Got.LoadFromFile(PlatformData("png/grey_16bit_every_value.png"));
    ASSERT_EQ(Got.GetWidth(), 256);
    ASSERT_EQ(Got.GetHeight(), 256);
    int Wrong = 0;
    for (int Y = 0; Y < 256; ++Y) {
        const std::uint8_t* Row = Got.ConstScanLine(Y);
        for (int X = 0; X < 256; ++X) {
            const std::uint32_t V = 256 * Y + X;
            const int Expected = static_cast<int>((2 * V * 255 + 65535) / (2 * 65535));
            if (Row[3 * X] != Expected || Row[3 * X + 1] != Expected || Row[3 * X + 2] != Expected) {
                if (++Wrong <= 5) ADD_FAILURE() << "value " << V << " read as " << int(Row[3 * X]) << ", expected " << Expected;
            }
        }
    }
    EXPECT_EQ(Wrong, 0);
}

// ---- malformed files ----

struct TMalformed {
    const char* File;
    const char* Reason;  // a text the message must hold after the platform's own
};

const TMalformed MalformedPngs[] = {
    {"png_empty_file.png", BitmapFileMessages::NotPng},
    {"png_not_signature.png", BitmapFileMessages::NotPng},
    {"png_cut_in_header.png", BitmapFileMessages::Truncated},
    {"png_cut_in_data.png", BitmapFileMessages::Truncated},
    {"png_no_end_chunk.png", BitmapFileMessages::Truncated},
    {"png_header_crc.png", "CRC"},        // libpng's own words
    {"png_width_zero.png", "IHDR"},       // "Invalid IHDR data"
    {"png_bit_depth_3.png", "IHDR"},
    {"png_size_beyond_data.png", BitmapFileMessages::Truncated},
};

TEST(PngFileMalformed, EachFaultGivesTheInvalidPngErrorAndLeavesTheTargetAlone)
{
    for (const TMalformed& Case : MalformedPngs) {
        SCOPED_TRACE(Case.File);
        TPngImage Target;
        FillPattern(Target, 2, 2, 3);
        TBitmap Before;
        Before.Assign(&Target);
        try {
            Target.LoadFromFile(PlatformData(std::string("malformed/") + Case.File));
            ADD_FAILURE() << "read without error";
        } catch (const EInvalidGraphic& E) {
            const std::string Message = E.Message();
            EXPECT_EQ(Message.rfind(std::string(PlatformMessages::InvalidPng) + ": ", 0), 0u) << Message;
            EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
        }
        EXPECT_TRUE(Target.SharesPixelsWith(Before));
    }
}

#if !defined(MONOKA_WITH_ASAN)
// 16000 x 16000 pixels (768 MB) claimed on 200 bytes: refused within 64 MB of memory.
TEST(PngFileMalformedDeathTest, ASizeBeyondTheDataIsRefusedBeforeAllocating)
{
    EXPECT_EXIT(ReadUnderMemoryLimit(64 << 20, [] {
                    TPngImage Got;
                    Got.LoadFromFile(PlatformData("malformed/png_size_beyond_data.png"));
                }),
                ::testing::ExitedWithCode(0), "");
}
#endif

TEST(PngFileMalformed, EveryCutOfAGoodFileIsRefused)
{
    for (const char* Name : {"palette_transparent", "interlaced_rgb", "grey_16bit"}) {
        SCOPED_TRACE(Name);
        const std::vector<std::uint8_t> File = ReadWholeFile(PlatformData(std::string("png/") + Name + ".png"));
        ASSERT_FALSE(File.empty());
        for (std::size_t Length = 0; Length < File.size(); ++Length) {
            const std::vector<std::uint8_t> Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
            TBitmap Got;
            EXPECT_THROW(ReadPngBytes(Cut, Got), EInvalidGraphic) << "length " << Length;
        }
    }
}

TEST(PngFileMalformed, RandomDamageNeverEscapesThePictureErrors)
{
    const std::vector<std::uint8_t> File = ReadWholeFile(PlatformData("png/interlaced_palette.png"));
    ASSERT_GT(File.size(), 100u);
    std::uint32_t State = 777;
    auto Next = [&] { return State = State * 1664525u + 1013904223u; };
    for (int Round = 0; Round < 2000; ++Round) {
        std::vector<std::uint8_t> Damaged = File;
        const int Changes = 1 + Next() % 3;
        for (int I = 0; I < Changes; ++I)
            Damaged[8 + (Next() >> 8) % (File.size() - 8)] = static_cast<std::uint8_t>(Next() >> 24);
        TBitmap Got;
        try {
            ReadPngBytes(Damaged, Got);
        } catch (const EInvalidGraphic&) {
        } catch (const EOutOfResources&) {
        }
    }
}

// ---- writing ----

TEST(PngFileWrite, RoundTripOverSizes)
{
    const int Sizes[][2] = {{1, 1}, {6, 5}, {8, 8}, {17, 9}, {1, 40}};
    unsigned Seed = 11;
    for (const auto& Size : Sizes) {
        SCOPED_TRACE(std::to_string(Size[0]) + "x" + std::to_string(Size[1]));
        TPngImage Picture, Back;
        FillPattern(Picture, Size[0], Size[1], Seed++);
        TMemoryStream Stream;
        Picture.SaveToStream(Stream);
        Stream.SetPosition(0);
        Back.LoadFromStream(Stream);
        EXPECT_TRUE(SamePixels(Back, Picture));
    }
}

TEST(PngFileWrite, ImageMagickReadsAnEightBitRgbFile)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    TTempDir Dir;
    TPngImage Picture;
    FillPattern(Picture, 17, 9, 42);
    const std::string File = Dir.File("written.png"), Ppm = Dir.File("written.ppm");
    Picture.SaveToFile(File);
    std::string Output;
    ASSERT_EQ(RunCommand("identify -format '%m %w %h %[png:IHDR.bit_depth] %[png:IHDR.color_type]' " +
                             ShellQuote(File), &Output), 0) << Output;
    EXPECT_EQ(Output, "PNG 17 9 8 2 (Truecolor)");
    ASSERT_EQ(RunCommand("convert " + ShellQuote(File) + " ppm:" + ShellQuote(Ppm), &Output), 0) << Output;
    EXPECT_EQ(Output, "");
    TBitmap Decoded;
    ReadPpm(Ppm, Decoded);
    EXPECT_TRUE(SamePixels(Decoded, Picture));
}

TEST(PngFileWrite, AnEmptyPictureIsRefusedAndNothingIsWritten)
{
    TPngImage Empty;
    TMemoryStream Stream;
    EXPECT_THROW(WritePngFile(Stream, Empty), EInvalidGraphic);
    EXPECT_EQ(Stream.Size(), 0);
}

}  // namespace
}  // namespace monoka
