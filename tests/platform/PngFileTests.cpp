// PngFileTests.cpp: PNG files of every colour type, depth and interlace read to ImageMagick's own
// decode, libpng's failures turned into the invalid-picture error, and our PNG files read by ImageMagick.
// The cases shared with bitmap files run in PictureFileCases.cpp, over the description of the
// PNG format at the end of this file.
#include "PictureFileCases.h"
#include "PixelCompare.h"
#include "TestSupport.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <memory>

namespace monoka {
namespace {

using namespace test;

// Each name is a pair NAME.png / NAME.ppm made by tests/data/platform/make_fixtures.py;
// the PPM is ImageMagick's decode with alpha switched off.
const char* const ReadablePngs[] = {
    "palette", "palette_transparent", "rgb_8bit", "rgba_8bit", "rgb_16bit", "rgba_16bit",
    "grey_1bit", "grey_2bit", "grey_4bit", "grey_8bit", "grey_16bit", "grey_alpha_8bit",
    "interlaced_rgb", "interlaced_palette",
};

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

}  // namespace

const test::TPictureFormat test::PngFileFormat{
    .Name = "Png", .Folder = "png", .InvalidMessage = PlatformMessages::InvalidPng,
    .NewPicture = []() -> std::unique_ptr<TBitmap> { return std::make_unique<TPngImage>(); },
    .Read = ReadPngFile, .Write = WritePngFile,
    .Readable = ReadablePngs, .Malformed = MalformedPngs,
    .SizeBeyondData = {"png_size_beyond_data.png"},
    .Cut = {"palette_transparent", "interlaced_rgb", "grey_16bit"},
    // Anywhere after the signature.
    .Damage = {.Files = {{"interlaced_palette", 8, 0, 777}}, .Rounds = 2000, .MostBytes = 3, .Smallest = 100},
    .RoundTrip = {.Sizes = {{1, 1}, {6, 5}, {8, 8}, {17, 9}, {1, 40}}, .Seed = 11, .FileSize = nullptr},
    .ImageMagick = {.Sizes = {{17, 9}},
                    .Seed = 42,
                    .Properties = "%[png:IHDR.bit_depth] %[png:IHDR.color_type]",
                    .Kind = "PNG",
                    .Identified = "8 2 (Truecolor)"},
};

}  // namespace monoka
