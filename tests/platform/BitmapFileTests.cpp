// BitmapFileTests.cpp: bitmap files of every layout read to ImageMagick's own decode, malformed
// files refused with the invalid-picture error, and the 24-bit files we write read by ImageMagick.
// The cases shared with PNG files run in PictureFileCases.cpp, over the description of the
// bitmap format at the end of this file.
#include "PictureFileCases.h"
#include "PixelCompare.h"
#include "TestSupport.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <set>

namespace monoka {
namespace {

using namespace test;

// ---- files written by other tools ----

// Each name is a pair NAME.bmp / NAME.ppm made by tests/data/platform/make_fixtures.py.
const char* const ReadableBitmaps[] = {
    "palette_1bit", "palette_4bit", "palette_8bit", "palette_8bit_top_down",
    "palette_short_indexes_beyond",  // indexes past a 4-entry palette read as black
    "palette_count_huge",            // a colour count of 2^32 - 1 reads 256 entries
    "rgb_16bit_555", "rgb_24bit", "rgb_24bit_top_down", "rgb_32bit",
    "bitfields_565_v5", "bitfields_555_v5", "bitfields_4444_alpha_v5", "bitfields_1555_alpha_v5",
    "bitfields_32bit_alpha_v5", "bitfields_565_info_header", "bitfields_565_v3_header", "bitfields_32bit_rgbx_v4",
    "alphabitfields_32bit_info_header",
    "bitfields_10bit_v5",  // 10-bit channels rounded to 8 bits
    "core_1bit", "core_4bit", "core_8bit", "core_24bit", "os2_v2_24bit",
    "rle8", "rle8_literal_move_clip", "rle4",
};

TEST(BitmapFileRead, StartsAtTheStreamPositionAndStopsAfterThePixels)
{
    const std::vector<std::uint8_t> File = ReadWholeFile(PlatformData("bmp/palette_4bit.bmp"));
    TMemoryStream Stream;
    Stream.WriteBuffer("prefix!", 7);
    Stream.WriteBuffer(File.data(), static_cast<std::int64_t>(File.size()));
    Stream.WriteBuffer("trailer", 7);
    Stream.SetPosition(7);
    TBitmap Got, Expected;
    ReadBitmapFile(Stream, Got);
    ReadPpm(PlatformData("bmp/palette_4bit.ppm"), Expected);
    EXPECT_TRUE(SamePixels(Got, Expected));
    EXPECT_EQ(Stream.Position(), 7 + static_cast<std::int64_t>(File.size()));
}

// ---- malformed files ----

const TMalformed MalformedBitmaps[] = {
    {"empty_file.bmp", BitmapFileMessages::Truncated},
    {"file_header_cut.bmp", BitmapFileMessages::Truncated},
    {"info_header_cut.bmp", BitmapFileMessages::Truncated},
    {"palette_cut.bmp", BitmapFileMessages::Truncated},
    {"pixels_cut.bmp", BitmapFileMessages::Truncated},
    {"not_bm_signature.bmp", BitmapFileMessages::NotBitmap},
    {"header_size_unknown.bmp", "41"},
    {"header_size_huge.bmp", "4294967280"},
    {"width_zero.bmp", "(0 x 6)"},
    {"width_negative.bmp", "(-5 x 6)"},
    {"height_zero.bmp", "(5 x 0)"},
    {"height_int_min.bmp", "(5 x -2147483648)"},
    {"size_absurd.bmp", BitmapFileMessages::Truncated},
    {"size_int_max.bmp", BitmapFileMessages::Truncated},
    {"size_beyond_data.bmp", BitmapFileMessages::Truncated},
    {"bitcount_0.bmp", "0 ビット"},
    {"bitcount_2.bmp", "2 ビット"},
    {"bitcount_64.bmp", "64 ビット"},
    {"compression_jpeg.bmp", "圧縮形式 4 "},
    {"compression_png.bmp", "圧縮形式 5 "},
    {"compression_unknown.bmp", "圧縮形式 2147483647 "},
    {"rle8_on_24bit.bmp", "圧縮形式 1 は 24 ビット"},
    {"bitfields_on_8bit.bmp", "圧縮形式 3 は 8 ビット"},
    {"rle8_top_down.bmp", BitmapFileMessages::TopDownRle},
    {"pixel_offset_beyond_end.bmp", BitmapFileMessages::Truncated},
    {"pixel_offset_inside_header.bmp", BitmapFileMessages::PixelOffset},
    {"mask_not_contiguous.bmp", BitmapFileMessages::Masks},
    {"mask_beyond_16_bits.bmp", BitmapFileMessages::Masks},
    {"rle8_cut_in_literal.bmp", BitmapFileMessages::Truncated},
    {"rle8_cut_before_end.bmp", BitmapFileMessages::Truncated},
    {"rle8_no_data.bmp", BitmapFileMessages::Truncated},
    {"rle8_cut_size_beyond_data.bmp", BitmapFileMessages::Truncated},
};

TEST(BitmapFileMalformed, EveryMalformedFixtureIsInTheTable)
{
    std::set<std::string> Listed;
    for (const TMalformed& Case : MalformedBitmaps) Listed.insert(Case.File);
    int Seen = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(PlatformData("malformed"))) {
        if (Entry.path().extension() != ".bmp") continue;
        ++Seen;
        EXPECT_TRUE(Listed.count(Entry.path().filename().string())) << Entry.path();
    }
    EXPECT_EQ(Seen, static_cast<int>(Listed.size()));
}

// ---- writing ----

TEST(BitmapFileWrite, TwoByTwoPictureHasTheseExactBytes)
{
    TBitmap Picture;
    Picture.SetSize(2, 2);
    const std::uint8_t Top[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t Bottom[6] = {7, 8, 9, 10, 11, 12};
    std::memcpy(Picture.ScanLine(0), Top, 6);
    std::memcpy(Picture.ScanLine(1), Bottom, 6);
    TMemoryStream Stream;
    WriteBitmapFile(Stream, Picture);
    const std::vector<std::uint8_t> Expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,     // file header: size 70, pixels at 54
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,  // 40-byte header, 2 x 2 bottom-up, 24 bits
        0, 0, 0, 0, 16, 0, 0, 0,                           // BI_RGB, 16 bytes of pixels
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // resolution, colours
        7, 8, 9, 10, 11, 12, 0, 0,                         // bottom row first, padded to 8
        1, 2, 3, 4, 5, 6, 0, 0,
    };
    EXPECT_EQ(Stream.Bytes(), Expected);
}

// Pictures of more than a megabyte whose rows need no padding are read straight into the raster
// a chunk of rows at a time (by two threads from eight chunks up): ImageMagick's bottom-up file,
// and the same rows top-down, over heights that end on a chunk, inside one, in a single row, and
// in nine chunks.
TEST(BitmapFileRead, LargeUnpaddedPicturesMatchTheOtherToolsDecode)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    TTempDir Dir;
    for (const int Height : {700, 698, 1, 2800}) {
        SCOPED_TRACE(Height);
        TBitmap Picture;
        FillPattern(Picture, 1000, Height, unsigned(Height));
        const std::string Source = Dir.File("source.bmp"), File = Dir.File("magick.bmp"), Ppm = Dir.File("magick.ppm");
        Picture.SaveToFile(Source);
        std::string Output;
        ASSERT_EQ(RunCommand("convert " + ShellQuote(Source) + " -define bmp:format=bmp3 BMP3:" + ShellQuote(File), &Output), 0) << Output;
        ASSERT_EQ(RunCommand("convert " + ShellQuote(File) + " ppm:" + ShellQuote(Ppm), &Output), 0) << Output;
        TBitmap Expected, Got;
        ReadPpm(Ppm, Expected);
        Got.LoadFromFile(File);
        EXPECT_TRUE(SamePixels(Got, Expected));

        // Top-down: a negative height and the rows in the other order.
        std::vector<std::uint8_t> Bytes = ReadWholeFile(File);
        const std::uint32_t Offset = Bytes[10] | Bytes[11] << 8 | Bytes[12] << 16 | std::uint32_t(Bytes[13]) << 24;
        const std::int32_t Negative = -Height;
        std::memcpy(&Bytes[22], &Negative, 4);
        for (int I = 0, J = Height - 1; I < J; ++I, --J)
            std::swap_ranges(Bytes.begin() + Offset + 3000 * I, Bytes.begin() + Offset + 3000 * (I + 1), Bytes.begin() + Offset + 3000 * J);
        WriteWholeFile(File, Bytes);
        TBitmap TopDown;
        TopDown.LoadFromFile(File);
        EXPECT_TRUE(SamePixels(TopDown, Expected));
    }
}

TEST(BitmapFileWrite, WritingNeverCopiesASharedPicture)
{
    TBitmap Picture, Other;
    FillPattern(Picture, 4, 3, 5);
    Other.Assign(&Picture);
    TMemoryStream Stream;
    WriteBitmapFile(Stream, Picture);
    EXPECT_TRUE(Picture.SharesPixelsWith(Other));
}

}  // namespace

const test::TPictureFormat test::BitmapFileFormat{
    .Name = "Bitmap", .Folder = "bmp", .InvalidMessage = PlatformMessages::InvalidBitmap,
    .NewPicture = [] { return std::make_unique<TBitmap>(); }, .Read = ReadBitmapFile, .Write = WriteBitmapFile,
    .Readable = ReadableBitmaps, .Malformed = MalformedBitmaps,
    .SizeBeyondData = {"size_beyond_data.bmp", "rle8_cut_size_beyond_data.bmp"},
    .Cut = {"palette_1bit", "palette_8bit", "rgb_24bit", "bitfields_565_v5", "core_4bit"},
    // Headers are damaged in the files of fixed-size rows, whose sizes are checked against the
    // data present; in the run-length files only the codes are damaged, since a run-length file
    // may legitimately claim a picture far larger than its data, up to the platform's limit.
    .Damage = {.Files = {{"palette_4bit", 0, 80, 1},
                         {"bitfields_32bit_alpha_v5", 0, 150, 2},
                         {"core_8bit", 0, 40, 3},
                         {"rle8_literal_move_clip", -1, 0, 4},
                         {"rle4", -1, 0, 5}},
               .Rounds = 3000, .MostBytes = 4, .Smallest = 54},
    // Rows of 3 bytes a pixel padded to 4 bytes, after the 54 bytes of the headers.
    .RoundTrip = {.Sizes = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {6, 5}, {8, 8}, {17, 9}, {33, 4}},
                  .Seed = 1,
                  .FileSize = [](int Width, int Height) { return 54 + std::int64_t(3 * Width + 3) / 4 * 4 * Height; }},
    .ImageMagick = {.Sizes = {{17, 9}, {6, 5}, {1, 1}},
                    .Seed = 99,
                    .Properties = "%[bit-depth]",
                    .Kind = "BMP3",
                    .Identified = "8"},
};

}  // namespace monoka
