// PreviewTest.cpp: the file dialog's preview: a camera photo's thumbnail, the scaled decode against
// ImageMagick's box scaling of the same file, and files that claim far more than they hold.
#include "TestSupport.h"
#include "app/Preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace monoka;
using namespace monoka::test;

namespace {

constexpr int Side = 160;

// ImageMagick's box-filtered scaling of File into Width x Height, as blue, green, red bytes.
std::vector<std::uint8_t> MagickScaled(const std::string& File, int Width, int Height, const TTempDir& Dir)
{
    const std::string Out = Dir.File("scaled.rgb");
    std::string Output;
    EXPECT_EQ(RunCommand("convert " + ShellQuote(File) + " -scale " + std::to_string(Width) + "x" + std::to_string(Height) +
                             "! -depth 8 rgb:" + ShellQuote(Out),
                         &Output),
              0)
        << Output;
    std::vector<std::uint8_t> Rgb = ReadWholeFile(Out);
    for (std::size_t I = 0; I + 2 < Rgb.size(); I += 3) std::swap(Rgb[I], Rgb[I + 2]);
    return Rgb;
}

double MeanDifference(const std::vector<std::uint8_t>& A, const std::vector<std::uint8_t>& B)
{
    if (A.size() != B.size() || A.empty()) return 999;
    double Sum = 0;
    for (std::size_t I = 0; I < A.size(); ++I) Sum += std::abs(int(A[I]) - int(B[I]));
    return Sum / double(A.size());
}

// The frame header of File (found by walking its segments, not inside its EXIF thumbnail) made to
// claim Width x Height.
void ClaimSize(std::vector<std::uint8_t>& File, int Width, int Height)
{
    std::size_t At = 2;
    while (At + 9 < File.size() && File[At] == 0xFF) {
        const std::uint8_t Marker = File[At + 1];
        if (Marker == 0xC0 || Marker == 0xC2) {
            File[At + 5] = std::uint8_t(Height >> 8), File[At + 6] = std::uint8_t(Height);
            File[At + 7] = std::uint8_t(Width >> 8), File[At + 8] = std::uint8_t(Width);
            return;
        }
        At += 2 + (std::size_t(File[At + 2]) << 8 | File[At + 3]);
    }
    ADD_FAILURE() << "no frame header";
}

// File's preview: Width x Height, within a mean difference of 6 of ImageMagick's box scaling.
void ExpectPreviewLikeMagick(const std::string& File, int Width, int Height, const TTempDir& Dir)
{
    SCOPED_TRACE(File);
    TPreview P;
    ASSERT_TRUE(MakePreview(File, Side, P));
    EXPECT_EQ(P.PreviewWidth, Width);
    EXPECT_EQ(P.PreviewHeight, Height);
    EXPECT_LT(MeanDifference(P.Bgr, MagickScaled(File, Width, Height, Dir)), 6);
}

// The corpus's large photo without its metadata (so without its EXIF thumbnail), in Dir.
std::string BarePhoto(const TTempDir& Dir)
{
    const std::string Bare = Dir.File("bare.jpg");
    EXPECT_EQ(RunCommand("jpegtran -copy none -outfile " + ShellQuote(Bare) + " " + ShellQuote(CorpusDir() + "/large/canon_sx60.jpg")), 0);
    return Bare;
}

}  // namespace

TEST(Preview, PhotoFromItsThumbnailOrItsScaledDecode)
{
    TTempDir Dir;
    const std::string Photo = CorpusDir() + "/large/canon_sx60.jpg";
    TPreview WithThumbnail;
    ASSERT_TRUE(MakePreview(Photo, Side, WithThumbnail));
    EXPECT_EQ(WithThumbnail.Width, 2048);
    EXPECT_EQ(WithThumbnail.Height, 1536);
    EXPECT_EQ(WithThumbnail.PreviewWidth, 160);
    EXPECT_EQ(WithThumbnail.PreviewHeight, 120);
    // The camera's thumbnail is its own rendering of the photo: close, not equal.
    EXPECT_LT(MeanDifference(WithThumbnail.Bgr, MagickScaled(Photo, 160, 120, Dir)), 12);

    // Without metadata the picture itself is decoded at an eighth and averaged down.
    const std::string Bare = BarePhoto(Dir);
    TPreview Decoded;
    ASSERT_TRUE(MakePreview(Bare, Side, Decoded));
    EXPECT_EQ(Decoded.Width, 2048);
    EXPECT_EQ(Decoded.PreviewWidth, 160);
    EXPECT_EQ(Decoded.PreviewHeight, 120);
    EXPECT_LT(MeanDifference(Decoded.Bgr, MagickScaled(Bare, 160, 120, Dir)), 6);

    // A picture smaller than the box is not enlarged; PNG and BMP go through the registry.
    for (const char* Kind : {"small.png", "small.bmp", "small.jpg"}) {
        const std::string Small = Dir.File(Kind);
        ASSERT_EQ(RunCommand("convert " + ShellQuote(Bare) + " -resize 90x60! " + ShellQuote(Small)), 0);
        ExpectPreviewLikeMagick(Small, 90, 60, Dir);
    }
}

// Grey and CMYK photos (one and four components) are averaged down as colour ones are.
TEST(Preview, GreyAndCmykPhotosAsImageMagickScalesThem)
{
    TTempDir Dir;
    const std::string Bare = BarePhoto(Dir);
    for (const char* Space : {"Gray", "CMYK"}) {
        const std::string File = Dir.File(std::string(Space) + ".jpg");
        ASSERT_EQ(RunCommand("convert " + ShellQuote(Bare) + " -colorspace " + Space + " -quality 92 " + ShellQuote(File)), 0);
        ExpectPreviewLikeMagick(File, 160, 120, Dir);
    }
}

// A small file whose header claims 16000 x 16000 pixels froze the dialog for seconds and took
// hundreds of megabytes; a PNG claiming more than a preview reads is refused from its header.
TEST(Preview, FilesClaimingHugeSizesAreQuickAndSmall)
{
    TTempDir Dir;
    const std::string Photo = CorpusDir() + "/large/canon_sx60.jpg";
    std::vector<std::uint8_t> Cut = ReadWholeFile(Photo);
    ClaimSize(Cut, 16000, 16000);
    Cut.resize(Cut.size() / 2);
    const std::string Huge = Dir.File("huge.jpg");
    WriteWholeFile(Huge, Cut);

    const std::string Progressive = Dir.File("progressive.jpg"), HugeProgressive = Dir.File("huge-progressive.jpg");
    ASSERT_EQ(RunCommand("jpegtran -progressive -outfile " + ShellQuote(Progressive) + " " + ShellQuote(Photo)), 0);
    std::vector<std::uint8_t> P = ReadWholeFile(Progressive);
    ClaimSize(P, 16000, 16000);
    WriteWholeFile(HugeProgressive, P);

    const std::string Png = Dir.File("claims.png");
    ASSERT_EQ(RunCommand("convert -size 8x8 xc:gray " + ShellQuote(Png)), 0);
    std::vector<std::uint8_t> Header = ReadWholeFile(Png);
    Header[16] = Header[20] = 0, Header[17] = Header[21] = 0x75, Header[18] = Header[22] = 0x30, Header[19] = Header[23] = 0;
    WriteWholeFile(Png, Header);

    const auto Start = std::chrono::steady_clock::now();
    TPreview Out;
    ASSERT_TRUE(MakePreview(Huge, Side, Out));  // grey below the data's end
    EXPECT_EQ(Out.Width, 16000);
    EXPECT_EQ(Out.PreviewWidth, 160);
    EXPECT_EQ(Out.PreviewHeight, 160);
    // A progressive frame of that size needs a coefficient buffer of the picture's size: none.
    EXPECT_FALSE(MakePreview(HugeProgressive, Side, Out));
    EXPECT_FALSE(MakePreview(Png, Side, Out));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(3));
}

TEST(Preview, CancelledOrNoPictureGivesNone)
{
    TTempDir Dir;
    const std::atomic<bool> Cancelled{true};
    TPreview Out;
    std::vector<std::uint8_t> Bare = ReadWholeFile(CorpusDir() + "/large/canon_sx60.jpg");
    const std::string Photo = Dir.File("photo.jpg");
    WriteWholeFile(Photo, Bare);
    EXPECT_FALSE(MakePreview(Dir.File("photo.jpg"), Side, Out, &Cancelled));
    EXPECT_TRUE(Out.Bgr.empty());
    WriteWholeFile(Dir.File("text.jpg"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_FALSE(MakePreview(Dir.File("text.jpg"), Side, Out));
    EXPECT_FALSE(MakePreview(Dir.File("missing.jpg"), Side, Out));
    EXPECT_FALSE(MakePreview(Dir.Path(), Side, Out));
}

// Phone and web photos through their own readers; a HEIC claiming more than a preview reads has none.
TEST(Preview, PhotosOfTheOtherFormats)
{
    TTempDir Dir;
    const std::string Source = Dir.File("source.png");
    ASSERT_EQ(RunCommand("convert -size 320x200 gradient:red-blue " + ShellQuote(Source)), 0);
    ASSERT_EQ(RunCommand("heif-enc -q 90 -o " + ShellQuote(Dir.File("phone.heic")) + " " + ShellQuote(Source) + " >/dev/null"), 0);
    ASSERT_EQ(RunCommand("cwebp -quiet " + ShellQuote(Source) + " -o " + ShellQuote(Dir.File("web.webp"))), 0);
    ASSERT_EQ(RunCommand("convert " + ShellQuote(Source) + " " + ShellQuote(Dir.File("scan.tif"))), 0);
    for (const char* Name : {"phone.heic", "web.webp", "scan.tif"}) {
        TPreview P;
        ASSERT_TRUE(MakePreview(Dir.File(Name), Side, P)) << Name;
        EXPECT_EQ(P.Width, 320) << Name;
        EXPECT_EQ(P.PreviewWidth, 160) << Name;
        EXPECT_EQ(P.PreviewHeight, 100) << Name;
        EXPECT_LT(MeanDifference(P.Bgr, MagickScaled(Source, 160, 100, Dir)), 6) << Name;
    }
}
