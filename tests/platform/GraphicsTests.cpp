// GraphicsTests.cpp: the bitmap's shared pixels (who copies, and when), raw handles, and the
// picture registry that maps file extensions to graphic classes.
#include "PixelCompare.h"
#include "TestSupport.h"
#include "platform/BitmapFile.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace monoka {
namespace {

using namespace test;

const std::uint8_t* PixelsOf(const TBitmap& Bitmap) { return Bitmap.ConstScanLine(0); }

// ---- copy on write ----

TEST(BitmapSharing, AssignSharesAndReadingNeverCopies)
{
    TBitmap A, B;
    FillPattern(A, 4, 3, 1);
    const std::uint8_t* Original = PixelsOf(A);
    B.Assign(&A);
    EXPECT_TRUE(B.SharesPixelsWith(A));
    for (int Y = 0; Y < 3; ++Y) EXPECT_EQ(B.ConstScanLine(Y), A.ConstScanLine(Y));
    EXPECT_EQ(PixelsOf(A), Original);
    EXPECT_TRUE(A.SharesPixelsWith(B));
}

TEST(BitmapSharing, WritingGivesOnlyTheWriterAPrivateCopy)
{
    TBitmap A, B, C;
    FillPattern(A, 4, 3, 2);
    B.Assign(&A);
    C.Assign(&A);
    const std::uint8_t* Shared = PixelsOf(A);
    const std::uint8_t Before = Shared[3 * 4 + 1];  // row 1, first pixel, green

    std::uint8_t* Row = B.ScanLine(1);
    Row[1] = static_cast<std::uint8_t>(Before + 1);

    EXPECT_FALSE(B.SharesPixelsWith(A));
    EXPECT_TRUE(A.SharesPixelsWith(C));  // the others still share the untouched data
    EXPECT_EQ(PixelsOf(A), Shared);
    EXPECT_EQ(A.ConstScanLine(1)[1], Before);
    EXPECT_EQ(B.ConstScanLine(1)[1], static_cast<std::uint8_t>(Before + 1));
    // The copy is whole: every other byte came along.
    TBitmap Expected;
    FillPattern(Expected, 4, 3, 2);
    Expected.ScanLine(1)[1] = static_cast<std::uint8_t>(Before + 1);
    EXPECT_TRUE(SamePixels(B, Expected));
    // A second write to the now private copy does not copy again.
    const std::uint8_t* Private = PixelsOf(B);
    B.ScanLine(2)[0] = 9;
    EXPECT_EQ(PixelsOf(B), Private);
}

TEST(BitmapSharing, ResizingASharedBitmapLeavesTheOthersAlone)
{
    TBitmap A, B;
    FillPattern(A, 3, 2, 3);
    B.Assign(&A);
    B.SetSize(4, 3);
    EXPECT_EQ(A.GetWidth(), 3);
    EXPECT_EQ(A.GetHeight(), 2);
    TBitmap Expected;
    FillPattern(Expected, 3, 2, 3);
    EXPECT_TRUE(SamePixels(A, Expected));
    // The overlap is kept, the new pixels are black.
    for (int Y = 0; Y < 3; ++Y) {
        for (int X = 0; X < 4; ++X) {
            const std::uint8_t* P = B.ConstScanLine(Y) + 3 * X;
            if (X < 3 && Y < 2) {
                EXPECT_EQ(std::memcmp(P, Expected.ConstScanLine(Y) + 3 * X, 3), 0) << X << "," << Y;
            } else {
                EXPECT_EQ(P[0] | P[1] | P[2], 0) << X << "," << Y;
            }
        }
    }
}

TEST(BitmapSharing, ALargeRasterIsBlackWholeAndStartsAtAHugePage)
{
    // 3.6 MB, which is mapped on its own (and must still come black) rather than from the heap.
    TBitmap A;
    FillPattern(A, 700, 500, 7);
    A.SetSize(1200, 1000);
    TBitmap Expected;
    FillPattern(Expected, 700, 500, 7);
    for (int Y = 0; Y < 1000; ++Y) {
        const std::uint8_t* Row = A.ConstScanLine(Y);
        const int Kept = Y < 500 ? 700 : 0;
        if (Kept) {
            ASSERT_EQ(std::memcmp(Row, Expected.ConstScanLine(Y), 3 * 700), 0) << Y;
        }
        ASSERT_TRUE(std::all_of(Row + 3 * Kept, Row + 3 * 1200, [](std::uint8_t B) { return B == 0; })) << Y;
    }
    // A private copy of it, written at its last byte, leaves the first alone.
    TBitmap B;
    B.Assign(&A);
    B.ScanLine(999)[3 * 1200 - 1] = 9;
    EXPECT_EQ(A.ConstScanLine(999)[3 * 1200 - 1], 0);
    EXPECT_EQ(std::memcmp(A.ConstScanLine(0), B.ConstScanLine(0), 3 * 1200), 0);
#if !defined(MONOKA_WITH_ASAN)
    // Huge pages can cover it from its first byte (under AddressSanitizer it comes from the heap).
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(A.ConstScanLine(0)) % (std::uintptr_t(2) << 20), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(B.ConstScanLine(0)) % (std::uintptr_t(2) << 20), 0u);
#endif
}

TEST(BitmapSharing, TooLargeASizeIsRefusedBeforeAnythingChanges)
{
    TBitmap A;
    FillPattern(A, 2, 2, 4);
    const std::uint8_t* Before = PixelsOf(A);
    EXPECT_THROW(A.SetSize(1 << 15, (1 << 13) + 1), EOutOfResources);  // 2^28 + 2^15 pixels
    EXPECT_EQ(A.GetWidth(), 2);
    EXPECT_EQ(PixelsOf(A), Before);
    EXPECT_THROW(A.ScanLine(2), ERangeError);
    EXPECT_THROW(A.ConstScanLine(-1), ERangeError);
}

// ---- raw handles ----

TEST(BitmapHandle, ReleasingASharedBitmapTakesAPrivateCopyAndEmptiesIt)
{
    TBitmap Holder, Keeper;
    FillPattern(Holder, 5, 4, 5);
    Keeper.Assign(&Holder);
    const std::uint8_t* Shared = PixelsOf(Keeper);

    TBitmapHandle Handle = Holder.ReleaseHandle();

    ASSERT_TRUE(Handle);
    EXPECT_TRUE(Holder.GetEmpty());
    EXPECT_EQ(Holder.GetWidth(), 0);
    EXPECT_NE(Handle->Pixels.data(), Shared);  // a copy, so the keeper's data stays as it was
    EXPECT_EQ(PixelsOf(Keeper), Shared);
    EXPECT_EQ(Handle->Width, 5);
    EXPECT_EQ(Handle->Height, 4);
    EXPECT_EQ(std::memcmp(Handle->Pixels.data(), Shared, 5 * 4 * 3), 0);
}

TEST(BitmapHandle, ReleasingAnUnsharedBitmapHandsOverItsOwnPixels)
{
    TBitmap Only;
    FillPattern(Only, 5, 4, 6);
    const std::uint8_t* Own = PixelsOf(Only);
    TBitmapHandle Handle = Only.ReleaseHandle();
    EXPECT_EQ(Handle->Pixels.data(), Own);
    EXPECT_TRUE(Only.GetEmpty());
    // An empty bitmap releases an empty raster.
    TBitmapHandle Nothing = Only.ReleaseHandle();
    ASSERT_TRUE(Nothing);
    EXPECT_EQ(Nothing->Width, 0);
}

TEST(BitmapHandle, SetHandleTakesOwnershipWithoutCopying)
{
    TBitmap Source, Target, OldSharer;
    FillPattern(Source, 3, 3, 7);
    FillPattern(Target, 2, 2, 8);
    OldSharer.Assign(&Target);
    const std::uint8_t* OldPixels = PixelsOf(Target);

    TBitmapHandle Handle = Source.ReleaseHandle();
    const std::uint8_t* Given = Handle->Pixels.data();
    Target.SetHandle(std::move(Handle));

    EXPECT_EQ(PixelsOf(Target), Given);
    EXPECT_EQ(Target.GetWidth(), 3);
    EXPECT_EQ(PixelsOf(OldSharer), OldPixels);  // the previous picture lives on with its other owner
    EXPECT_EQ(OldSharer.GetWidth(), 2);
    Target.SetHandle(nullptr);
    EXPECT_TRUE(Target.GetEmpty());
}

// The "Mono" hand-over: the holder's picture is shared with a scratch copy, its handle is taken
// out (a private copy), converted elsewhere, and the holder is refilled from the scratch copy.
TEST(BitmapHandle, HandOverThroughAScratchCopyKeepsTheOriginalUntouched)
{
    TBitmap Holder, Scratch, Shown;
    FillPattern(Holder, 6, 5, 9);
    TBitmap Original;
    FillPattern(Original, 6, 5, 9);

    Scratch.Assign(&Holder);
    TBitmapHandle Handle = Holder.ReleaseHandle();
    for (auto& Byte : Handle->Pixels) Byte = static_cast<std::uint8_t>(255 - Byte);  // "convert"
    Shown.SetHandle(std::move(Handle));
    Holder.Assign(&Scratch);

    EXPECT_TRUE(SamePixels(Holder, Original));
    EXPECT_TRUE(Holder.SharesPixelsWith(Scratch));
    EXPECT_EQ(Shown.ConstScanLine(0)[0], 255 - Original.ConstScanLine(0)[0]);
}

// ---- the picture registry ----

class TDummyGraphic : public TBitmap {
public:
    explicit TDummyGraphic(std::string Name) : FName(std::move(Name)) {}
    std::string ClassName() const override { return FName; }

private:
    std::string FName;
};

TEST(PictureRegistry, NewestRegistrationIsFoundFirstWhateverTheLetterCase)
{
    TPicture::RegisterFileFormat("zqx", "older", "TZqxOlder", [] { return std::make_unique<TDummyGraphic>("TZqxOlder"); });
    TPicture::RegisterFileFormat("ZQX", "newer", "TZqxNewer", [] { return std::make_unique<TDummyGraphic>("TZqxNewer"); });

    const TFileFormat* Found = TPicture::FindFileFormat("zQx");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->ClassName, "TZqxNewer");
    EXPECT_EQ(Found->Description, "newer");

    int NewerAt = -1, OlderAt = -1, I = 0;
    for (const TFileFormat& F : TPicture::FileFormats()) {
        if (F.ClassName == "TZqxNewer") NewerAt = I;
        if (F.ClassName == "TZqxOlder") OlderAt = I;
        ++I;
    }
    EXPECT_GE(NewerAt, 0);
    EXPECT_LT(NewerAt, OlderAt);

    TPicture::UnregisterGraphicClass("TZqxNewer");
    Found = TPicture::FindFileFormat("ZQX");
    ASSERT_NE(Found, nullptr);
    EXPECT_EQ(Found->ClassName, "TZqxOlder");
    TPicture::UnregisterGraphicClass("TZqxOlder");
    EXPECT_EQ(TPicture::FindFileFormat("zqx"), nullptr);
}

// A copy is made by the source's own class, even when a newer class took over its extension.
TEST(PictureRegistry, ACopyKeepsTheClassOfItsSource)
{
    TPicture::RegisterFileFormat("zqy", "first", "TZqyFirst", [] { return std::make_unique<TDummyGraphic>("TZqyFirst"); });
    TPicture::RegisterFileFormat("zqy", "second", "TZqySecond", [] { return std::make_unique<TDummyGraphic>("TZqySecond"); });
    TPicture Source, Copy;
    auto First = std::make_unique<TDummyGraphic>("TZqyFirst");
    FillPattern(*First, 3, 2, 10);
    Source.SetGraphic(std::move(First));
    Copy.Assign(Source);
    ASSERT_NE(Copy.Graphic(), nullptr);
    EXPECT_EQ(Copy.Graphic()->ClassName(), "TZqyFirst");
    EXPECT_TRUE(Copy.Bitmap().SharesPixelsWith(Source.Bitmap()));
    TPicture::UnregisterGraphicClass("TZqyFirst");
    TPicture::UnregisterGraphicClass("TZqySecond");
}

TEST(PictureRegistry, PicturesLoadByExtensionAndRefuseUnknownOnes)
{
    RegisterPlatformFileFormats();
    TTempDir Dir;
    const std::vector<std::uint8_t> Bmp = ReadWholeFile(PlatformData("bmp/rgb_24bit.bmp"));
    const std::vector<std::uint8_t> Png = ReadWholeFile(PlatformData("png/rgb_8bit.png"));
    WriteWholeFile(Dir.File("upper.BMP"), Bmp);
    WriteWholeFile(Dir.File("picture.png"), Png);
    WriteWholeFile(Dir.File("picture.xyz"), Bmp);

    TPicture Picture;
    Picture.LoadFromFile(Dir.File("upper.BMP"));
    ASSERT_NE(Picture.Graphic(), nullptr);
    EXPECT_EQ(Picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(Picture.Width(), 5);

    Picture.LoadFromFile(Dir.File("picture.png"));
    EXPECT_EQ(Picture.Graphic()->ClassName(), "TPngImage");
    EXPECT_EQ(Picture.Height(), 6);

    // A copy of the picture keeps its class and shares its pixels.
    TPicture Copy;
    Copy.Assign(Picture);
    EXPECT_EQ(Copy.Graphic()->ClassName(), "TPngImage");
    EXPECT_TRUE(Copy.Bitmap().SharesPixelsWith(Picture.Bitmap()));

    try {
        Picture.LoadFromFile(Dir.File("picture.xyz"));
        ADD_FAILURE() << "loaded an unknown extension";
    } catch (const EInvalidGraphic& E) {
        EXPECT_EQ(E.Message(), FormatMessage(PlatformMessages::UnknownExtension, {"xyz"}));
    }
    EXPECT_EQ(Picture.Graphic()->ClassName(), "TPngImage");  // the failed load changed nothing
}

}  // namespace
}  // namespace monoka
