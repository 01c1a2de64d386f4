// BitmapFileTests.cpp: bitmap files of every layout read to ImageMagick's own decode, malformed
// files refused with the invalid-picture error, and the 24-bit files we write read by ImageMagick.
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

void ReadBitmapBytes(const std::vector<std::uint8_t>& Bytes, TBitmap& Into)
{
    TMemoryStream Stream;
    Stream.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Stream.SetPosition(0);
    ReadBitmapFile(Stream, Into);
}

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

class BitmapFileRead : public ::testing::TestWithParam<const char*> {};

TEST_P(BitmapFileRead, MatchesTheOtherToolsDecode)
{
    const std::string Name = GetParam();
    TBitmap Expected;
    ReadPpm(PlatformData("bmp/" + Name + ".ppm"), Expected);
    ASSERT_FALSE(Expected.GetEmpty()) << "missing fixture " << Name << ".ppm";
    TBitmap Got;
    Got.LoadFromFile(PlatformData("bmp/" + Name + ".bmp"));
    EXPECT_TRUE(SamePixels(Got, Expected));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BitmapFileRead, ::testing::ValuesIn(ReadableBitmaps),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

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

struct TMalformed {
    const char* File;
    const char* Reason;  // a text the message must hold after the platform's own
};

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

TEST(BitmapFileMalformed, EachFaultGivesTheInvalidBitmapErrorAndLeavesTheTargetAlone)
{
    for (const TMalformed& Case : MalformedBitmaps) {
        SCOPED_TRACE(Case.File);
        TBitmap Target;
        FillPattern(Target, 2, 2, 7);
        TBitmap Before;
        Before.Assign(&Target);
        try {
            Target.LoadFromFile(PlatformData(std::string("malformed/") + Case.File));
            ADD_FAILURE() << "read without error";
        } catch (const EInvalidGraphic& E) {
            const std::string Message = E.Message();
            EXPECT_EQ(Message.rfind(std::string(PlatformMessages::InvalidBitmap) + ": ", 0), 0u) << Message;
            EXPECT_NE(Message.find(Case.Reason), std::string::npos) << Message;
        }
        EXPECT_TRUE(Target.SharesPixelsWith(Before));
    }
}

#if !defined(MONOKA_WITH_ASAN)
// 16000 x 16000 pixels (768 MB) claimed on a few hundred bytes, in rows and in cut run-length
// codes: refused within 64 MB of memory.
TEST(BitmapFileMalformedDeathTest, ASizeBeyondTheDataIsRefusedBeforeAllocating)
{
    for (const char* Name : {"size_beyond_data.bmp", "rle8_cut_size_beyond_data.bmp"}) {
        EXPECT_EXIT(ReadUnderMemoryLimit(64 << 20, [Name] {
                        TBitmap Got;
                        Got.LoadFromFile(PlatformData(std::string("malformed/") + Name));
                    }),
                    ::testing::ExitedWithCode(0), "")
            << Name;
    }
}
#endif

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

// Every prefix of a good file is a truncated file, whatever field the cut falls in.
TEST(BitmapFileMalformed, EveryCutOfAGoodFileIsRefused)
{
    for (const char* Name : {"palette_1bit", "palette_8bit", "rgb_24bit", "bitfields_565_v5", "core_4bit"}) {
        SCOPED_TRACE(Name);
        const std::vector<std::uint8_t> File = ReadWholeFile(PlatformData(std::string("bmp/") + Name + ".bmp"));
        ASSERT_FALSE(File.empty());
        for (std::size_t Length = 0; Length < File.size(); ++Length) {
            const std::vector<std::uint8_t> Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Length));
            TBitmap Got;
            EXPECT_THROW(ReadBitmapBytes(Cut, Got), EInvalidGraphic) << "length " << Length;
        }
    }
}

// Random damage: the reader either reads a picture or refuses with the platform's picture
// errors; anything else (another exception, a crash, a sanitizer report in a sanitizer build)
// fails. Headers are damaged in the files of fixed-size rows, whose sizes are checked against the
// data present; in the run-length files only the codes are damaged, since a run-length file
// may legitimately claim a picture far larger than its data, up to the platform's limit.
// From and To are byte offsets into the file; To of 0 is its end, From of -1 its pixel data.
void DamageAndRead(const char* Name, std::int64_t From, std::size_t To, std::uint32_t Seed)
{
    SCOPED_TRACE(Name);
    const std::vector<std::uint8_t> File = ReadWholeFile(PlatformData(std::string("bmp/") + Name + ".bmp"));
    ASSERT_GT(File.size(), 54u);
    if (From < 0) From = File[10] | File[11] << 8 | File[12] << 16 | File[13] << 24;
    if (To == 0) To = File.size();
    ASSERT_LT(static_cast<std::size_t>(From), To);
    std::uint32_t State = Seed;
    auto Next = [&] { return State = State * 1664525u + 1013904223u; };
    for (int Round = 0; Round < 3000; ++Round) {
        std::vector<std::uint8_t> Damaged = File;
        const int Changes = 1 + Next() % 4;
        for (int I = 0; I < Changes; ++I)
            Damaged[From + (Next() >> 8) % (To - From)] = static_cast<std::uint8_t>(Next() >> 24);
        TBitmap Got;
        try {
            ReadBitmapBytes(Damaged, Got);
        } catch (const EInvalidGraphic&) {
        } catch (const EOutOfResources&) {
        }
    }
}

TEST(BitmapFileMalformed, RandomDamageNeverEscapesThePictureErrors)
{
    DamageAndRead("palette_4bit", 0, 80, 1);
    DamageAndRead("bitfields_32bit_alpha_v5", 0, 150, 2);
    DamageAndRead("core_8bit", 0, 40, 3);
    DamageAndRead("rle8_literal_move_clip", -1, 0, 4);
    DamageAndRead("rle4", -1, 0, 5);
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

TEST(BitmapFileWrite, RoundTripOverSizes)
{
    const int Sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {6, 5}, {8, 8}, {17, 9}, {33, 4}};
    unsigned Seed = 1;
    for (const auto& Size : Sizes) {
        SCOPED_TRACE(std::to_string(Size[0]) + "x" + std::to_string(Size[1]));
        TBitmap Picture, Back;
        FillPattern(Picture, Size[0], Size[1], Seed++);
        TMemoryStream Stream;
        Picture.SaveToStream(Stream);
        const std::int64_t Stride = (3 * Size[0] + 3) / 4 * 4;
        EXPECT_EQ(Stream.Size(), 54 + Stride * Size[1]);
        Stream.SetPosition(0);
        Back.LoadFromStream(Stream);
        EXPECT_TRUE(SamePixels(Back, Picture));
        EXPECT_EQ(Stream.Position(), Stream.Size());
    }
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

TEST(BitmapFileWrite, ImageMagickReadsWhatWeWrite)
{
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert is not installed";
    TTempDir Dir;
    for (const auto& Size : {std::pair{17, 9}, std::pair{6, 5}, std::pair{1, 1}}) {
        SCOPED_TRACE(std::to_string(Size.first) + "x" + std::to_string(Size.second));
        TBitmap Picture;
        FillPattern(Picture, Size.first, Size.second, 99);
        const std::string File = Dir.File("written.bmp"), Ppm = Dir.File("written.ppm");
        Picture.SaveToFile(File);
        std::string Output;
        ASSERT_EQ(RunCommand("identify -format '%m %w %h %[bit-depth]' " + ShellQuote(File), &Output), 0) << Output;
        EXPECT_EQ(Output, "BMP3 " + std::to_string(Size.first) + " " + std::to_string(Size.second) + " 8");
        ASSERT_EQ(RunCommand("convert " + ShellQuote(File) + " ppm:" + ShellQuote(Ppm), &Output), 0) << Output;
        EXPECT_EQ(Output, "");  // no warnings either
        TBitmap Decoded;
        ReadPpm(Ppm, Decoded);
        EXPECT_TRUE(SamePixels(Decoded, Picture));
    }
}

TEST(BitmapFileWrite, AnEmptyPictureIsRefusedAndNothingIsWritten)
{
    TBitmap Empty;
    TMemoryStream Stream;
    EXPECT_THROW(WriteBitmapFile(Stream, Empty), EInvalidGraphic);
    EXPECT_EQ(Stream.Size(), 0);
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
}  // namespace monoka
