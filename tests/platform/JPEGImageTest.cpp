// JPEGImageTest.cpp: the platform's JPEG picture against libjpeg-turbo's own programs: it decodes
// what djpeg decodes (in colour and in grey), it saves what cjpeg writes for the same quality and
// grey setting, it writes loaded bytes back unchanged, and it refuses what it cannot hold.
#include "TestSupport.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"

#include <gtest/gtest.h>

namespace monoka {
namespace {

using namespace test;

std::vector<std::uint8_t> BgrOf(TBitmap& B)
{
    std::vector<std::uint8_t> Bgr;
    for (int Y = 0; Y < B.GetHeight(); ++Y) Bgr.insert(Bgr.end(), B.ConstScanLine(Y), B.ConstScanLine(Y) + B.RowBytes());
    return Bgr;
}

// djpeg's decode of File with Options, read back from its bitmap file (8-bit grey ones become 24-bit).
void Djpeg(const std::string& File, const std::string& Options, const TTempDir& Dir, TBitmap& Into)
{
    const std::string Out = Dir.File("djpeg.bmp");
    std::string Output;
    ASSERT_EQ(RunCommand("djpeg " + Options + " -bmp -outfile " + ShellQuote(Out) + " " + ShellQuote(File), &Output), 0)
        << Output;
    Into.LoadFromFile(Out);
}

std::uint32_t Colours(int X, int Y) { return std::uint32_t(X * 9) << 16 | std::uint32_t(Y * 11) << 8 | std::uint32_t((X ^ Y) * 5 & 0xFF); }

// A 4:2:0 file, a 4:2:2 one, and a progressive one; colour and grey decoding of each.
TEST(JPEGImage, DecodesWhatDjpegDecodes)
{
    TTempDir Dir;
    for (const char* Name : {"camera/Canon_40D.jpg", "camera/Nikon_D70.jpg", "progressive/nikon_d300.jpg"}) {
        SCOPED_TRACE(Name);
        const std::string File = CorpusDir() + "/" + Name;
        TJPEGImage Image;
        Image.LoadFromFile(File);
        EXPECT_FALSE(Image.Grayscale());
        TBitmap Expected;
        Djpeg(File, "", Dir, Expected);
        EXPECT_EQ(Image.GetWidth(), Expected.GetWidth());
        EXPECT_EQ(Image.GetHeight(), Expected.GetHeight());
        EXPECT_EQ(BgrOf(Image.Bitmap()), BgrOf(Expected));

        int Width = 0, Height = 0;
        ReadJpegFileSize(File, Width, Height);
        EXPECT_EQ(Width * 100000 + Height, Expected.GetWidth() * 100000 + Expected.GetHeight());

        Image.SetGrayscale(true);
        Djpeg(File, "-grayscale", Dir, Expected);
        EXPECT_EQ(BgrOf(Image.Bitmap()), BgrOf(Expected));
    }
}

// A bitmap given by assignment is encoded as cjpeg encodes the same bitmap file: its defaults
// (4:2:0 or one grey component, the integer DCT) at the picture's quality.
TEST(JPEGImage, SavesWhatCjpegWritesForTheSameSettings)
{
    TTempDir Dir;
    TBitmap Picture;
    FillBitmap(Picture, 37, 21, Colours);
    Picture.SaveToFile(Dir.File("in.bmp"));
    struct TCase {
        int Quality;
        bool Grey;
        const char* Options;
    };
    for (const TCase& C : {TCase{90, false, "-quality 90"}, TCase{40, false, "-quality 40"}, TCase{60, true, "-quality 60 -grayscale"}}) {
        SCOPED_TRACE(C.Options);
        TJPEGImage Image;
        Image.Assign(&Picture);
        EXPECT_EQ(Image.CompressionQuality(), 90);
        if (C.Quality != 90) Image.SetCompressionQuality(C.Quality);
        Image.SetGrayscale(C.Grey);
        EXPECT_EQ(Image.GetWidth(), 37);
        EXPECT_EQ(Image.GetHeight(), 21);
        TMemoryStream Out;
        Image.SaveToStream(Out);
        std::string Output;
        ASSERT_EQ(RunCommand("cjpeg " + std::string(C.Options) + " -outfile " + ShellQuote(Dir.File("cjpeg.jpg")) + " " +
                                 ShellQuote(Dir.File("in.bmp")),
                             &Output),
                  0)
            << Output;
        EXPECT_EQ(Out.Bytes(), ReadWholeFile(Dir.File("cjpeg.jpg")));
    }
}

TEST(JPEGImage, LoadedBytesAreWrittenBackUnlessGreyIsAskedFor)
{
    const std::string File = CorpusDir() + "/camera/Canon_40D.jpg";
    const auto Bytes = ReadWholeFile(File);
    TJPEGImage Image;
    Image.LoadFromFile(File);
    Image.SetCompressionQuality(10);
    TMemoryStream Same;
    Image.SaveToStream(Same);
    EXPECT_EQ(Same.Bytes(), Bytes);

    // Grey asked of a colour file: the picture is decoded in grey and saved as one component.
    Image.SetGrayscale(true);
    TMemoryStream Grey;
    Image.SaveToStream(Grey);
    Grey.SetPosition(0);
    TJPEGImage Back;
    Back.LoadFromStream(Grey);
    EXPECT_TRUE(Back.Grayscale());
    EXPECT_EQ(Back.GetWidth(), 100);
}

TEST(JPEGImage, RefusalsLeaveThePictureHeld)
{
    TJPEGImage Image;
    EXPECT_TRUE(Image.GetEmpty());
    TMemoryStream Out;
    try {
        Image.SaveToStream(Out);
        ADD_FAILURE() << "an empty picture was saved";
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message(), JpegEmptyMessage);
    }
    EXPECT_EQ(Out.Size(), 0);

    Image.LoadFromFile(CorpusDir() + "/camera/Canon_40D.jpg");
    TMemoryStream NotJpeg;
    NotJpeg.WriteBuffer("BM not a JPEG file", 18);
    NotJpeg.SetPosition(0);
    try {
        Image.LoadFromStream(NotJpeg);
        ADD_FAILURE() << "a bitmap header was read as JPEG";
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message().rfind(JpegErrorPrefix, 0), 0u) << E.Message();
    }
    EXPECT_EQ(Image.GetWidth(), 100);
    EXPECT_EQ(Image.Bitmap().GetHeight(), 68);
    EXPECT_THROW(Image.SetWidth(5), EInvalidGraphic);
    EXPECT_THROW(Image.SetHeight(5), EInvalidGraphic);
}

}  // namespace
}  // namespace monoka
