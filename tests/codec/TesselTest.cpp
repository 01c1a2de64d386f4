// TesselTest.cpp: the picture class as an object: its form states and their transitions, lazy
// decoding and encoding (counted through the change and progress notifications), assignment in
// both directions, drawing, the clipboard, the registry, and every corpus file written back as read.
#include "EncodeTestSupport.h"
#include "TestSupport.h"
#include "codec/Tessel.h"
#include "platform/JPEGImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace monoka {
namespace {

using test::TBytes;

// A small 4:2:0 camera picture (100 x 68 pixels).
std::string SmallPhoto() { return test::CorpusDir() + "/camera/Canon_40D.jpg"; }
// A grey-free colour picture whose size is no multiple of an MCU.
std::uint32_t Colours(int X, int Y) { return std::uint32_t(X * 15) << 16 | std::uint32_t(Y * 28) << 8 | std::uint32_t((X * Y * 7) & 0xFF); }

// How often an object decoded (Decode reports a change after every complete run) and started an
// encoding (the only run whose progress says "エンコード中").
struct TRuns {
    int Decodes = 0;
    int Encodes = 0;
};

void Watch(TTessel& T, TRuns& Runs)
{
    T.OnChange = [&Runs](TGraphic*) { ++Runs.Decodes; };
    bool Encoding = false;
    T.OnProgress = [&Runs, Encoding](TGraphic*, TProgressStage Stage, int, bool, const TRect&, const std::string& Msg) mutable {
        if (Stage == TProgressStage::psStarting) Encoding = false;
        if (!Encoding && Msg == TesselMessages::StageEncoding) {
            Encoding = true;
            ++Runs.Encodes;
        }
    };
}

TBytes Saved(TTessel& T)
{
    TMemoryStream Out;
    T.SaveToStream(Out);
    return Out.Bytes();
}

void LoadBytes(TTessel& T, const TBytes& Bytes)
{
    TMemoryStream In;
    In.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    In.SetPosition(0);
    T.LoadFromStream(In);
}

// The message of what F raises as E, or "" when it raises nothing.
template <class E, class F> std::string MessageOf(F&& Body)
{
    try {
        Body();
    } catch (const E& Error) {
        return Error.Message();
    }
    return "";
}

bool SamePixels(const TBitmap& A, const TBitmap& B) { return test::BgrOf(A) == test::BgrOf(B); }

TEST(Tessel, NewObjectIsEmptyWithTheDefaults)
{
    TTessel T;
    EXPECT_TRUE(T.GetEmpty());
    EXPECT_EQ(T.GetWidth(), 0);
    EXPECT_EQ(T.GetHeight(), 0);
    EXPECT_EQ(T.FQuality, 75);
    EXPECT_EQ(T.FComponents[0].HSampling * 10 + T.FComponents[0].VSampling, 22);
    EXPECT_EQ(T.FComponents[1].HSampling * 10 + T.FComponents[2].VSampling, 11);
    ASSERT_EQ(T.FQuantTables.size(), 2u);
    EXPECT_EQ(T.FQuantPrecision, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(T.FBitBuffer);
    EXPECT_FALSE(T.FHuffmanTables || T.FBitmap || T.FData || T.FGrayscale || T.FGrayBitmap);
    EXPECT_EQ(T.FComment, "");
    EXPECT_EQ(T.FRestartInterval + T.FRestartRows + T.FXDensity + T.FYDensity + T.FDensityUnit, 0);

    const std::string NoImage = TesselMessages::NoImage;
    EXPECT_EQ(MessageOf<ETessel>([&] { Saved(T); }), NoImage);
    TClipboardFormat Format = 0;
    TClipboardData Data;
    std::uint32_t Palette = 0;
    EXPECT_EQ(MessageOf<ETessel>([&] { T.SaveToClipboardFormat(Format, Data, Palette); }), NoImage);
    EXPECT_EQ(MessageOf<ETessel>([&] { T.SetWidth(10); }), TesselMessages::CannotResize);
    EXPECT_EQ(MessageOf<ETessel>([&] { T.SetHeight(10); }), TesselMessages::CannotResize);

    // Draw draws nothing.
    TBitmap Target;
    test::FillBitmap(Target, 4, 3, [](int, int) -> std::uint32_t { return 0x123456; });
    const TBytes Before = test::BgrOf(Target);
    TCanvas Canvas(Target);
    T.Draw(Canvas, Rect(0, 0, 4, 3));
    EXPECT_EQ(test::BgrOf(Target), Before);
    EXPECT_TRUE(T.GetEmpty());
}

// Bytes before SOI and after EOI are not part of the picture; loading decodes nothing, and the
// size comes from the frame header alone.
TEST(Tessel, LoadReadsTheSizeWithoutDecodingAndSavesTheSameBytes)
{
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    TBytes Wrapped = {'j', 'u', 'n', 'k', 0xFF, 0x00, 0xFF};  // the last FF starts FF FF D8
    Wrapped.insert(Wrapped.end(), File.begin(), File.end());
    Wrapped.insert(Wrapped.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 't', 'a', 'i', 'l'});

    TTessel T;
    TRuns Runs;
    Watch(T, Runs);
    LoadBytes(T, Wrapped);
    EXPECT_FALSE(T.GetEmpty());
    EXPECT_FALSE(T.FBitmap);
    EXPECT_EQ(T.GetWidth(), 100);
    EXPECT_EQ(T.GetHeight(), 68);
    EXPECT_EQ(Saved(T), File);
    EXPECT_EQ(Saved(T), File);
    EXPECT_EQ(Runs.Decodes, 0);
    EXPECT_EQ(Runs.Encodes, 0);

    // Loading into an object that holds a decoded picture drops it: the new bytes alone.
    TTessel U;
    TBitmap Other;
    test::FillBitmap(Other, 17, 9, Colours);
    U.Assign(&Other);
    LoadBytes(U, File);
    EXPECT_FALSE(U.FBitmap);
    EXPECT_EQ(U.GetWidth(), 100);
    EXPECT_EQ(Saved(U), File);
}

// Stored bytes without a baseline or progressive frame header have no size to read: the size is
// undetermined (0), not the size of the picture held before.
TEST(Tessel, StoredBytesWithoutAFrameHeaderHaveNoSize)
{
    TTessel T;
    TBitmap Before;
    test::FillBitmap(Before, 17, 9, Colours);
    T.Assign(&Before);
    const TBytes NoFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0xFF, 0xC1, 0x00, 0x02,
                            0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9};
    LoadBytes(T, NoFrame);
    EXPECT_FALSE(T.FBitmap);
    EXPECT_EQ(T.GetWidth(), 0);
    EXPECT_EQ(T.GetHeight(), 0);
    EXPECT_EQ(Saved(T), NoFrame);
}

TEST(Tessel, QualityChangesTheNextEncodingButNeverHeldBytes)
{
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    TTessel Loaded;
    LoadBytes(Loaded, File);
    Loaded.SetQuality(80);
    EXPECT_EQ(Saved(Loaded), File);

    TBitmap Picture;
    test::FillBitmap(Picture, 17, 9, Colours);
    TTessel At80;
    TRuns Runs;
    Watch(At80, Runs);
    At80.Assign(&Picture);
    At80.SetQuality(80);
    const TBytes First = Saved(At80);
    // Encoded once, however often it is saved.
    EXPECT_EQ(Saved(At80), First);
    EXPECT_EQ(Runs.Encodes, 1);

    // The quality-80 tables are in the file: libjpeg reads it cleanly and its luminance table is
    // K.1 scaled by 0.4, the nearest integer to 2 Base / 5 (never a half).
    test::TLibjpegPicture Back;
    std::string Error;
    ASSERT_TRUE(test::LibjpegDecode(First, Back, Error)) << Error;
    EXPECT_EQ(Back.Warnings, 0);
    std::size_t Dqt = 2;
    while (!(First[Dqt] == 0xFF && First[Dqt + 1] == 0xDB)) Dqt += 2 + (First[Dqt + 2] << 8 | First[Dqt + 3]);
    for (int I = 0; I < 64; ++I)
        EXPECT_EQ(First[Dqt + 5 + I], std::clamp((LuminanceQuantBase[ZigZag[I]] * 4 + 5) / 10, 1, 255)) << I;

    TTessel At75;
    At75.Assign(&Picture);
    EXPECT_NE(Saved(At75), First);
}

TEST(Tessel, AssignedToTwoBitmapsDecodesOnceAndSharesThePixels)
{
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    TTessel T;
    TRuns Runs;
    Watch(T, Runs);
    LoadBytes(T, File);
    TBitmap A, B;
    A.Assign(&T);
    B.Assign(&T);
    EXPECT_EQ(Runs.Decodes, 1);
    EXPECT_TRUE(A.SharesPixelsWith(B));
    ASSERT_TRUE(T.FBitmap);
    EXPECT_TRUE(A.SharesPixelsWith(*T.FBitmap));
    EXPECT_EQ(A.GetWidth(), 100);
    EXPECT_EQ(A.GetHeight(), 68);
    // Both forms now: saving still writes the bytes read, without encoding.
    EXPECT_EQ(Saved(T), File);
    EXPECT_EQ(Runs.Encodes, 0);

    // The picture machinery takes the same road.
    TPicture Picture;
    auto Owned = std::make_unique<TTessel>();
    LoadBytes(*Owned, File);
    Picture.SetGraphic(std::move(Owned));
    EXPECT_TRUE(SamePixels(Picture.Bitmap(), A));
}

TEST(Tessel, AssignFromAnotherTesselIsADeepCopyOfItsState)
{
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    TTessel Source;
    LoadBytes(Source, File);

    // Stored bytes only: the copy saves them, and so does the source.
    TTessel Copy;
    TBitmap Earlier;
    test::FillBitmap(Earlier, 17, 9, Colours);
    Copy.Assign(&Earlier);
    Copy.Assign(&Source);
    EXPECT_FALSE(Copy.FBitmap);
    ASSERT_TRUE(Copy.FData);
    EXPECT_NE(Copy.FData.get(), Source.FData.get());
    EXPECT_EQ(Saved(Copy), File);
    EXPECT_EQ(Saved(Source), File);

    // After a decode the source holds the file's tables and both forms. Repeated assignment leaves
    // exactly the source's tables; the bit buffer stays the target's own.
    TBitmap Decoded;
    Decoded.Assign(&Source);
    ASSERT_TRUE(Source.FHuffmanTables);
    Source.FComment = "note";
    Source.FRestartRows = 3;
    TBinaryValue* const OwnBuffer = Copy.FBitBuffer.get();
    for (int Round = 0; Round < 3; ++Round) Copy.Assign(&Source);
    EXPECT_EQ(Copy.FBitBuffer.get(), OwnBuffer);
    ASSERT_EQ(Copy.FQuantTables.size(), Source.FQuantTables.size());
    for (std::size_t I = 0; I < Source.FQuantTables.size(); ++I) {
        ASSERT_EQ(bool(Copy.FQuantTables[I]), bool(Source.FQuantTables[I]));
        if (!Source.FQuantTables[I]) continue;
        EXPECT_NE(Copy.FQuantTables[I].get(), Source.FQuantTables[I].get());
        EXPECT_EQ(*Copy.FQuantTables[I], *Source.FQuantTables[I]);
    }
    EXPECT_EQ(Copy.FQuantPrecision, Source.FQuantPrecision);
    ASSERT_TRUE(Copy.FHuffmanTables);
    ASSERT_EQ(Copy.FHuffmanTables->Count(), Source.FHuffmanTables->Count());
    for (std::int32_t I = 0; I < Source.FHuffmanTables->Count(); ++I) {
        const THaffmanTable& Mine = Copy.FHuffmanTables->Tables(I);
        const THaffmanTable& Theirs = Source.FHuffmanTables->Tables(I);
        EXPECT_EQ(Mine.TableId(), Theirs.TableId());
        ASSERT_EQ(Mine.Count(), Theirs.Count());
        for (std::int32_t E = 0; E < Theirs.Count(); ++E)
            EXPECT_EQ(Mine.GetEntry(E).Code->ToText(), Theirs.GetEntry(E).Code->ToText());
    }
    ASSERT_TRUE(Copy.FBitmap);
    EXPECT_TRUE(Copy.FBitmap->SharesPixelsWith(*Source.FBitmap));
    EXPECT_EQ(Copy.FComment, "note");
    EXPECT_EQ(Copy.FRestartRows, 3);
    EXPECT_EQ(Copy.GetWidth(), 100);
    EXPECT_EQ(Saved(Copy), File);

    // A source without tables takes the target's away; assigning an object to itself changes nothing.
    TTessel Bare;
    Bare.Assign(&Earlier);
    Copy.Assign(&Bare);
    EXPECT_FALSE(Copy.FHuffmanTables);
    EXPECT_FALSE(Copy.FData);
    EXPECT_EQ(Copy.FQuantTables.size(), 2u);
    Copy.Assign(&Copy);
    EXPECT_TRUE(SamePixels(*Copy.FBitmap, Earlier));
}

TEST(Tessel, AssignFromABitmapLeavesTheDecodedFormAlone)
{
    // Stored bytes are dropped. (The object is not decoded first: a decode leaves the file's own
    // Huffman tables in force, and this camera's tables lack codes another picture needs.)
    TTessel T;
    LoadBytes(T, test::ReadWholeFile(SmallPhoto()));
    T.FGrayBitmap = true;

    TBitmap Picture;
    test::FillBitmap(Picture, 17, 9, Colours);
    T.Assign(&Picture);
    EXPECT_FALSE(T.FData);
    ASSERT_TRUE(T.FBitmap);
    EXPECT_TRUE(T.FBitmap->SharesPixelsWith(Picture));
    EXPECT_EQ(T.GetWidth(), 17);
    EXPECT_EQ(T.GetHeight(), 9);
    EXPECT_FALSE(T.FGrayBitmap);
    // The next save encodes the bitmap: libjpeg decodes it to the picture as closely as its own
    // encoding at the same quality comes.
    test::TLibjpegPicture Back, Theirs;
    std::string Error;
    ASSERT_TRUE(test::LibjpegDecode(Saved(T), Back, Error)) << Error;
    ASSERT_TRUE(test::LibjpegDecode(test::LibjpegEncode(test::BgrOf(Picture), 17, 9, 75, test::TLibjpegDct::Float), Theirs, Error)) << Error;
    EXPECT_EQ(Back.Width, 17);
    EXPECT_EQ(Back.Height, 9);
    EXPECT_GT(test::Psnr(test::BgrOf(Picture), Back.Bgr), test::Psnr(test::BgrOf(Picture), Theirs.Bgr) - 1.0);
    // The object's pixels stay the caller's until one side writes.
    Picture.ScanLine(0)[0] ^= 0xFF;
    EXPECT_FALSE(T.FBitmap->SharesPixelsWith(Picture));

    // Its own bitmap given back to it is still there afterwards.
    const TBytes Own = test::BgrOf(*T.FBitmap);
    T.Assign(T.FBitmap.get());
    ASSERT_TRUE(T.FBitmap);
    EXPECT_EQ(test::BgrOf(*T.FBitmap), Own);
}

// Neither a bitmap, a TTessel nor the platform's JPEG picture: the platform's assignment error,
// in both directions, and the object stays as it was.
TEST(Tessel, AssignmentWithAnyOtherClassIsTheAssignmentError)
{
    TTessel T;
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    LoadBytes(T, File);
    THaffmanTables Tables(true);
    EXPECT_EQ(MessageOf<EConvertError>([&] { Tables.Assign(&T); }), "TTessel を THaffmanTables に代入できません");
    EXPECT_EQ(MessageOf<EConvertError>([&] { T.Assign(&Tables); }), "THaffmanTables を TTessel に代入できません");
    EXPECT_EQ(MessageOf<EConvertError>([&] { T.Assign(nullptr); }), "nil を TTessel に代入できません");
    EXPECT_EQ(Saved(T), File);
}

// Into a canvas with a border that must stay untouched: a rectangle of the picture's size gets the
// pixels unscaled; one a pixel wider gets them stretched (nearest neighbour) over its full width.
TEST(Tessel, DrawUnscaledIntoItsOwnSizeAndStretchedOtherwise)
{
    TTessel T;
    TRuns Runs;
    Watch(T, Runs);
    LoadBytes(T, test::ReadWholeFile(SmallPhoto()));
    const int W = T.GetWidth(), H = T.GetHeight();
    const std::uint32_t Border = 0xFF00FF;
    for (const int Extra : {0, 1}) {
        SCOPED_TRACE(Extra);
        TBitmap Target;
        test::FillBitmap(Target, W + 4, H + 4, [](int, int) -> std::uint32_t { return 0xFF00FF; });
        TCanvas Canvas(Target);
        T.Draw(Canvas, Rect(2, 2, 2 + W + Extra, 2 + H));
        ASSERT_TRUE(T.FBitmap);
        const TBitmap& Picture = *T.FBitmap;
        for (int Y = 0; Y < H + 4; ++Y) {
            for (int X = 0; X < W + 4; ++X) {
                const std::uint8_t* Got = Target.ConstScanLine(Y) + 3 * X;
                const bool Inside = X >= 2 && X < 2 + W + Extra && Y >= 2 && Y < 2 + H;
                std::uint8_t Expected[3] = {std::uint8_t(Border), std::uint8_t(Border >> 8), std::uint8_t(Border >> 16)};
                if (Inside) {
                    const int SourceX = (X - 2) * W / (W + Extra);
                    std::memcpy(Expected, Picture.ConstScanLine(Y - 2) + 3 * SourceX, 3);
                }
                ASSERT_EQ(std::memcmp(Got, Expected, 3), 0) << X << "," << Y;
            }
        }
        EXPECT_FALSE(Picture.GetTransparent());
    }
    EXPECT_EQ(Runs.Decodes, 1);
}

// Grey asked of a colour picture draws its luminance, Y = 0.299 R + 0.587 G + 0.114 B rounded, in
// all three channels; 17 x 9 is no whole number of MCUs, so the planes' padded rows are in play.
// A picture that is grey already is drawn as it is.
TEST(Tessel, DrawInGreyShowsTheLuminanceOfAColourPicture)
{
    TBitmap Picture;
    test::FillBitmap(Picture, 17, 9, Colours);
    TTessel T;
    T.Assign(&Picture);
    T.SetGrayscale(true);
    EXPECT_TRUE(T.Grayscale());
    TBitmap Target;
    Target.SetSize(17, 9);
    TCanvas Canvas(Target);
    T.Draw(Canvas, Rect(0, 0, 17, 9));
    for (int Y = 0; Y < 9; ++Y)
        for (int X = 0; X < 17; ++X) {
            const std::uint8_t* P = Picture.ConstScanLine(Y) + 3 * X;
            const long double Luma = 0.299L * P[2] + 0.587L * P[1] + 0.114L * P[0];
            const auto Expected = std::uint8_t(std::llrint(Luma));
            const std::uint8_t* Got = Target.ConstScanLine(Y) + 3 * X;
            ASSERT_TRUE(Got[0] == Expected && Got[1] == Expected && Got[2] == Expected) << X << "," << Y;
        }
    // The object's own picture stays in colour: grey is how it is drawn and saved.
    EXPECT_TRUE(SamePixels(*T.FBitmap, Picture));

    T.FGrayBitmap = true;
    T.Draw(Canvas, Rect(0, 0, 17, 9));
    EXPECT_TRUE(SamePixels(Target, Picture));
}

TEST(Tessel, ClipboardCarriesTheDecodedBitmap)
{
    const TBytes File = test::ReadWholeFile(SmallPhoto());
    TTessel T;
    LoadBytes(T, File);
    TClipboardFormat Format = 0;
    TClipboardData Data;
    std::uint32_t Palette = 7;
    T.SaveToClipboardFormat(Format, Data, Palette);
    EXPECT_EQ(Format, CF_BITMAP);
    ASSERT_TRUE(Data && T.FBitmap);
    EXPECT_TRUE(Data->SharesPixelsWith(*T.FBitmap));
    EXPECT_EQ(Saved(T), File);

    TClipboard& Clipboard = TClipboard::Instance();
    Clipboard.SetAsHandle(Format, Data);
    TTessel Pasted;
    LoadBytes(Pasted, File);
    Pasted.FGrayBitmap = true;
    Pasted.LoadFromClipboardFormat(CF_BITMAP, Clipboard.GetAsHandle(CF_BITMAP), 0);
    Clipboard.Clear();
    EXPECT_FALSE(Pasted.FData);
    EXPECT_FALSE(Pasted.FGrayBitmap);
    EXPECT_EQ(Pasted.GetWidth(), 100);
    EXPECT_EQ(Pasted.GetHeight(), 68);
    EXPECT_TRUE(SamePixels(*Pasted.FBitmap, *T.FBitmap));

    EXPECT_EQ(MessageOf<ETessel>([&] { Pasted.LoadFromClipboardFormat(CF_BITMAP, nullptr, 0); }),
              TesselMessages::ClipboardEmpty);
    EXPECT_THROW(Pasted.LoadFromClipboardFormat(CF_BITMAP + 1, Data, 0), EInvalidGraphic);
}

// The platform's JPEG picture decodes for the object and takes its decoded pictures; a grey one
// makes the object grey, so its next save writes one component.
TEST(Tessel, AssignmentWithThePlatformJpegPicture)
{
    TBitmap Picture;
    test::FillBitmap(Picture, 17, 9, Colours);
    TJPEGImage Grey;
    Grey.Assign(&Picture);
    Grey.SetGrayscale(true);
    Grey.SetCompressionQuality(60);
    TMemoryStream GreyFile;
    Grey.SaveToStream(GreyFile);
    GreyFile.SetPosition(0);
    TJPEGImage Loaded;
    Loaded.LoadFromStream(GreyFile);
    Loaded.SetCompressionQuality(60);

    TTessel T;
    T.Assign(&Loaded);
    EXPECT_FALSE(T.FData);
    EXPECT_TRUE(T.FGrayscale && T.FGrayBitmap);
    EXPECT_EQ(T.FQuality, 60);
    EXPECT_EQ(T.GetWidth(), 17);
    EXPECT_TRUE(SamePixels(*T.FBitmap, Loaded.Bitmap()));
    test::TLibjpegPicture Back;
    std::string Error;
    ASSERT_TRUE(test::LibjpegDecode(Saved(T), Back, Error)) << Error;
    EXPECT_EQ(Back.Components, 1);

    // And back: the JPEG picture shares the decoded pixels and encodes them at its own quality.
    TTessel Stored;
    TRuns Runs;
    Watch(Stored, Runs);
    LoadBytes(Stored, test::ReadWholeFile(SmallPhoto()));
    TJPEGImage Target;
    Target.Assign(&Stored);
    Target.Assign(&Stored);
    EXPECT_EQ(Runs.Decodes, 1);
    EXPECT_TRUE(Target.Bitmap().SharesPixelsWith(*Stored.FBitmap));
    TMemoryStream Out;
    Target.SaveToStream(Out);
    ASSERT_TRUE(test::LibjpegDecode(Out.Bytes(), Back, Error)) << Error;
    EXPECT_EQ(Back.Width, 100);
    EXPECT_GT(test::Psnr(test::BgrOf(*Stored.FBitmap), Back.Bgr), 30.0);
}

TEST(Tessel, RegisteredAfterThePlatformJpegPictureAndFoundFirst)
{
    RegisterJpegImageFormat();
    RegisterTesselFormat();
    for (const char* Extension : {"jpg", "jpeg", "JPG"}) {
        const TFileFormat* Format = TPicture::FindFileFormat(Extension);
        ASSERT_TRUE(Format) << Extension;
        EXPECT_EQ(Format->ClassName, "TTessel");
        EXPECT_EQ(Format->Description, "JPEGイメージ");
    }
    // Newest first: "jpeg" then "jpg" of TTessel, before the platform's two.
    const std::vector<TFileFormat> Formats = TPicture::FileFormats();
    ASSERT_GE(Formats.size(), 4u);
    EXPECT_EQ(Formats[0].Extension + " " + Formats[0].ClassName, "jpeg TTessel");
    EXPECT_EQ(Formats[1].Extension + " " + Formats[1].ClassName, "jpg TTessel");

    TPicture Picture;
    Picture.LoadFromFile(SmallPhoto());
    EXPECT_EQ(Picture.Graphic()->ClassName(), "TTessel");
    EXPECT_EQ(Picture.Width(), 100);

    UnregisterTesselFormat();
    EXPECT_EQ(TPicture::FindFileFormat("jpg")->ClassName, "TJPEGImage");
    UnregisterJpegImageFormat();
    EXPECT_EQ(TPicture::FindFileFormat("jpeg"), nullptr);
}

// The graphic base's file operations: the object reads a file and writes it back unchanged; a save
// that fails leaves the old file as it was and nothing else behind.
TEST(Tessel, FilesThroughTheGraphicBase)
{
    test::TTempDir Dir;
    TTessel T;
    T.LoadFromFile(SmallPhoto());
    T.SaveToFile(Dir.File("copy.jpg"));
    EXPECT_EQ(test::ReadWholeFile(Dir.File("copy.jpg")), test::ReadWholeFile(SmallPhoto()));

    test::WriteWholeFile(Dir.File("old.jpg"), {1, 2, 3});
    TTessel Empty;
    EXPECT_THROW(Empty.SaveToFile(Dir.File("old.jpg")), ETessel);
    EXPECT_EQ(test::ReadWholeFile(Dir.File("old.jpg")), (TBytes{1, 2, 3}));
    EXPECT_THROW(T.LoadFromFile(Dir.File("none.jpg")), EFOpenError);
    EXPECT_EQ(MessageOf<ETessel>([&] { T.LoadFromFile(Dir.File("old.jpg")); }), TesselMessages::OpenFailed);
}

// Every corpus file: loaded, its size read from the header as libjpeg reads it, and saved as the
// same bytes (each corpus file is exactly its span from SOI to EOI).
TEST(Tessel, EveryCorpusFileIsWrittenBackAsRead)
{
    const auto Files = test::CorpusFiles();
    ASSERT_FALSE(Files.empty());
    for (const std::string& Name : Files) {
        SCOPED_TRACE(Name);
        const TBytes File = test::ReadWholeFile(Name);
        ASSERT_TRUE(File.size() > 4 && File[0] == 0xFF && File[1] == 0xD8 && File[File.size() - 2] == 0xFF &&
                    File.back() == 0xD9);
        TTessel T;
        T.LoadFromFile(Name);
        TJPEGImage Header;
        Header.LoadFromFile(Name);
        EXPECT_EQ(T.GetWidth(), Header.GetWidth());
        EXPECT_EQ(T.GetHeight(), Header.GetHeight());
        EXPECT_FALSE(T.FBitmap);
        EXPECT_EQ(Saved(T), File);
    }
}

}  // namespace
}  // namespace monoka
