// MarkerReaderTest.cpp: capturing a JPEG stream out of a larger one, the size read without decoding,
// and the segment readers on small hand-made segments.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include "platform/JPEGImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

using namespace monoka;
using namespace monoka::test;
using namespace std::string_view_literals;

namespace {

// The default layout at another size.
TJpegLayout Sized(int Width, int Height)
{
    TJpegLayout Layout;
    Layout.Width = Width;
    Layout.Height = Height;
    return Layout;
}

TMemoryStream StreamOf(const TBytes& Bytes)
{
    TMemoryStream S;
    S.WriteBuffer(Bytes.data(), std::int64_t(Bytes.size()));
    S.SetPosition(0);
    return S;
}

// A segment reader's input: the bytes after the marker and length, then the next marker.
TMemoryStream SegmentBody(const TBytes& Body)
{
    TBytes Bytes = Body;
    Bytes.push_back(0xFF);
    Bytes.push_back(0xD9);
    return StreamOf(Bytes);
}

std::string LoadError(const TBytes& Bytes)
{
    TMemoryStream Source = StreamOf(Bytes);
    TTessel T;
    try {
        T.LoadFromStream(Source);
    } catch (const Exception& E) {
        return E.Message();
    }
    return "";
}

}  // namespace

TEST(MarkerReader, CapturesFromStartToEndOfImageOnly)
{
    const TBytes Jpeg = LibjpegMake(TestPicture(24, 16), Sized(24, 16));
    TBytes Source = {0x00, 0xFF, 0x12, 0xFF};  // junk, and an FF that is not followed by D8
    Source.insert(Source.end(), Jpeg.begin(), Jpeg.end());
    const TBytes Trailer = {0x55, 0xFF, 0xD9, 0x00};
    Source.insert(Source.end(), Trailer.begin(), Trailer.end());
    TMemoryStream Stream = StreamOf(Source);
    TTessel T;
    T.LoadFromStream(Stream);
    EXPECT_TRUE(T.FData->Bytes() == Jpeg);
    EXPECT_EQ(Stream.Position(), std::int64_t(4 + Jpeg.size()));
    EXPECT_EQ(T.GetWidth(), 24);
    EXPECT_EQ(T.GetHeight(), 16);
    EXPECT_FALSE(T.FBitmap) << "loading decodes nothing";

    TMemoryStream Saved;
    T.SaveToStream(Saved);
    EXPECT_TRUE(Saved.Bytes() == Jpeg);
}

TEST(MarkerReader, StartOfImageAfterASecondFF)
{
    const TBytes Jpeg = LibjpegMake(TestPicture(8, 8), Sized(8, 8));
    TBytes Source = {0xFF};
    Source.insert(Source.end(), Jpeg.begin(), Jpeg.end());  // FF FF D8
    TMemoryStream Stream = StreamOf(Source);
    TTessel T;
    T.LoadFromStream(Stream);
    EXPECT_TRUE(T.FData->Bytes() == Jpeg);
}

TEST(MarkerReader, RefusesStreamsWithoutStartOrHeaderMarker)
{
    EXPECT_EQ(LoadError({0x00, 0x01, 0xFF, 0xD9}), TesselMessages::OpenFailed);
    EXPECT_EQ(LoadError({}), TesselMessages::OpenFailed);
    EXPECT_EQ(LoadError({0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x43}), TesselMessages::OpenFailed);
    // A header may begin with DQT (a file stripped of its metadata); this one is cut inside it.
    EXPECT_EQ(LoadError({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43}), PlatformMessages::StreamRead);
    // Only the first segment must be an application segment: APP1 first, APP0 later is fine.
    TBytes Jpeg = LibjpegMake(TestPicture(8, 8), Sized(8, 8));
    const TBytes App1 = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
    Jpeg.insert(Jpeg.begin() + 2, App1.begin(), App1.end());
    EXPECT_EQ(LoadError(Jpeg), "");
    EXPECT_EQ(DecodeBytes(Jpeg).Message, "");
}

namespace {

TBytes Joined(std::initializer_list<TBytes> Parts)
{
    TBytes All;
    for (const TBytes& Part : Parts) All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

TBytes Text(std::string_view Bytes) { return TBytes(Bytes.begin(), Bytes.end()); }

// Our decode of Bytes: the message of a failure ("" for none), the warnings and the picture.
struct TOpened {
    std::string Message;
    std::vector<std::string> Warnings;
    int Width = 0;
};

TOpened Opened(TMemoryStream& Stream)
{
    TOpened R;
    TTessel T;
    try {
        T.LoadFromStream(Stream);
        T.Decode();
        R.Warnings = T.Warnings();
        R.Width = T.GetWidth();
    } catch (const Exception& E) {
        R.Message = E.Message();
    }
    return R;
}

std::string BytesBefore(int Count) { return FormatMessage(TesselMessages::WarnBytesBeforeData, {std::to_string(Count)}); }

}  // namespace

// The capture looks for the first SOI from the stream's position. That is right for a stream that
// carries a header of its own before a whole JPEG, which opens with a warning saying how many bytes
// were passed over. It is wrong when the SOI found lies inside another file: a photo whose own SOI
// is damaged would open as the thumbnail in its EXIF block, a PNG or TIFF named .jpg as the preview
// it carries, and saving would replace the file by it. Those are refused; libjpeg-turbo refuses
// every one of these files, as it opens nothing that does not begin with SOI.
TEST(MarkerReader, DataBeforeTheStartOfImageIsAHeaderOrAnotherFile)
{
    const TBytes Photo = ReadWholeFile(CorpusDir() + "/camera/Canon_PowerShot_S40.jpg");
    const TBytes Jpeg = LibjpegMake(TestPicture(24, 16), Sized(24, 16));
    const TBytes Filler(40, 0x11);
    const auto Damaged = [&](std::size_t Count, std::uint8_t Value) {
        TBytes Bytes = Photo;
        std::fill(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Count), Value);
        return Bytes;
    };
    TBytes SoiAsEoi = Photo;
    SoiAsEoi[1] = 0xD9;
    const struct {
        const char* Name;
        TBytes Bytes;
    } Refused[] = {
        {"photo whose SOI is zeros", Damaged(2, 0x00)},
        {"photo whose SOI is FF FF", Damaged(2, 0xFF)},
        {"photo whose SOI is EOI", SoiAsEoi},
        {"photo whose SOI and first segment's marker and length are lost", Damaged(6, 0x00)},
        {"photo without its SOI", TBytes(Photo.begin() + 2, Photo.end())},
        {"photo whose SOI is damaged, behind a header", Joined({Filler, Damaged(2, 0x00)})},
        {"PNG with a JPEG in a text chunk", PngCarrying(Jpeg)},
        {"GIF", Joined({Text("GIF89a"sv), Filler, Jpeg})},
        {"bitmap file", Joined({Text("BM"sv), Filler, Jpeg})},
        {"TIFF, Intel order", Joined({Text("II*\0"sv), Filler, Jpeg})},
        {"TIFF, Motorola order", Joined({Text("MM\0*"sv), Filler, Jpeg})},
        {"WebP", Joined({Text("RIFF\0\0\0\0WEBPVP8X"sv), Filler, Jpeg})},
        {"HEIF", Joined({Text("\0\0\0\x18" "ftypheic"sv), Filler, Jpeg})},
        {"AVIF", Joined({Text("\0\0\0\x1C" "ftypavif"sv), Filler, Jpeg})},
    };
    for (const auto& Case : Refused) {
        TMemoryStream Stream = StreamOf(Case.Bytes);
        EXPECT_EQ(Opened(Stream).Message, TesselMessages::OpenFailed) << Case.Name;
        TLibjpegPicture Picture;
        std::string Error;
        EXPECT_FALSE(LibjpegDecode(Case.Bytes, Picture, Error)) << Case.Name;
    }
    // The damaged photo holds a whole JPEG, its thumbnail: a caller that sets the stream at it
    // gets it.
    const auto Thumbnail = std::search(Photo.begin() + 2, Photo.end(), Jpeg.begin(), Jpeg.begin() + 2) - Photo.begin();
    TMemoryStream AtThumbnail = StreamOf(Damaged(2, 0x00));
    AtThumbnail.SetPosition(Thumbnail);
    const TOpened Inside = Opened(AtThumbnail);
    EXPECT_EQ(Inside.Message, "");
    EXPECT_EQ(Inside.Width, 160);
    EXPECT_TRUE(Inside.Warnings.empty());

    // Unknown bytes before a whole JPEG: a header of the stream's own. Fill bytes right before SOI
    // belong to the marker and are not counted.
    const TBytes Header = [] {
        TBytes H(100);
        for (std::size_t I = 0; I < H.size(); ++I) H[I] = std::uint8_t('A' + I % 26);
        return H;
    }();
    const TOurDecode Alone = DecodeBytes(Jpeg);
    const struct {
        const char* Name;
        TBytes Bytes;
        std::vector<std::string> Warnings;
    } Opening[] = {{"100 bytes of header", Joined({Header, Jpeg}), {BytesBefore(100)}},
                   {"100 bytes of header and fill bytes", Joined({Header, TBytes(3, 0xFF), Jpeg}), {BytesBefore(100)}},
                   {"fill bytes alone", Joined({TBytes(2, 0xFF), Jpeg}), {}}};
    for (const auto& Case : Opening) {
        const TOurDecode Ours = DecodeBytes(Case.Bytes);
        EXPECT_EQ(Ours.Message, "") << Case.Name;
        EXPECT_EQ(Ours.Warnings, Case.Warnings) << Case.Name;
        EXPECT_TRUE(Ours.Bgr == Alone.Bgr) << Case.Name;
    }

    // A stream read from a position other than its start: each picture of a stream of several is
    // captured from where the one before ended, a header between them counted as before.
    const TBytes Second = LibjpegMake(TestPicture(8, 8), Sized(8, 8));
    TMemoryStream Several = StreamOf(Joined({Jpeg, Jpeg, TBytes(Header.begin(), Header.begin() + 40), Second}));
    const TOpened First = Opened(Several), Next = Opened(Several), Last = Opened(Several);
    EXPECT_EQ(First.Width, 24);
    EXPECT_TRUE(First.Warnings.empty());
    EXPECT_EQ(Next.Width, 24);
    EXPECT_TRUE(Next.Warnings.empty());
    EXPECT_EQ(Last.Width, 8);
    EXPECT_EQ(Last.Warnings, std::vector<std::string>{BytesBefore(40)});
}

TEST(MarkerReader, DataWithoutEndOfImageIsKeptToTheEnd)
{
    TBytes Jpeg = LibjpegMake(TestPicture(16, 16), Sized(16, 16));
    Jpeg.resize(Jpeg.size() - 2);
    TMemoryStream Stream = StreamOf(Jpeg);
    TTessel T;
    T.LoadFromStream(Stream);
    EXPECT_EQ(T.FData->Size(), std::int64_t(Jpeg.size()));
}

// The size read from the header agrees with libjpeg-turbo's for every corpus file, baseline and
// progressive, without decoding.
TEST(MarkerReader, SizeFromHeaderOnTheCorpus)
{
    for (const std::string& Path : CorpusFiles()) {
        TTessel T;
        T.LoadFromFile(Path);
        int Width = 0, Height = 0;
        ReadJpegFileSize(Path, Width, Height);
        EXPECT_EQ(T.GetWidth(), Width) << Path;
        EXPECT_EQ(T.GetHeight(), Height) << Path;
        EXPECT_FALSE(T.FBitmap);
    }
}

TEST(MarkerReader, FrameOfAnotherProcessLeavesTheSizeUnknown)
{
    TBytes Jpeg = LibjpegMake(TestPicture(16, 16), Sized(16, 16));
    for (const TSegment& S : Segments(Jpeg))
        if (S.Marker == 0xC0) Jpeg[S.Offset + 1] = 0xC1;
    TMemoryStream Stream = StreamOf(Jpeg);
    TTessel T;
    T.LoadFromStream(Stream);
    EXPECT_EQ(T.GetWidth(), 0);
    EXPECT_EQ(T.GetHeight(), 0);
}

TEST(MarkerReader, JfifHeader)
{
    struct TCase {
        std::uint8_t Unit;
        std::uint8_t ThumbWidth, ThumbHeight;
        std::uint8_t ExpectedUnit;
    };
    for (const TCase& Case : {TCase{1, 0, 0, 1}, TCase{2, 2, 2, 2}, TCase{5, 1, 3, 0}}) {
        TBytes Body = {'J', 'F', 'I', 'F', 0, 1, 2, Case.Unit, 0x01, 0x2C, 0x00, 0x48, Case.ThumbWidth, Case.ThumbHeight};
        Body.resize(Body.size() + 3u * Case.ThumbWidth * Case.ThumbHeight, 0x77);
        TMemoryStream S = SegmentBody(Body);
        TTessel T;
        T.ReadJfifHeader(S, 0xFFE0, std::uint16_t(Body.size() + 2));
        EXPECT_EQ(T.FDensityUnit, Case.ExpectedUnit);
        EXPECT_EQ(T.FXDensity, 300);
        EXPECT_EQ(T.FYDensity, 72);
        EXPECT_EQ(S.Position(), std::int64_t(Body.size())) << "the thumbnail is passed over";
    }
    // Another first segment is skipped by its length.
    const TBytes Exif = {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3, 4};
    TBytes WithLength = {0x00, 0x0C};
    WithLength.insert(WithLength.end(), Exif.begin(), Exif.end());
    WithLength.push_back(0xFF);
    TMemoryStream Segment = StreamOf(WithLength);
    Segment.SetPosition(2);
    TTessel T;
    T.ReadJfifHeader(Segment, 0xFFE1, 12);
    EXPECT_EQ(Segment.Position(), 12);
    EXPECT_EQ(T.FXDensity, 0);
}

TEST(MarkerReader, CommentEndsAtZeroByteOrSegmentEnd)
{
    for (const auto& [Body, Expected] : {std::pair<TBytes, std::string>{{'a', 'b', 'c', 0}, "abc"},
                                         std::pair<TBytes, std::string>{{'a', 'b', 'c'}, "abc"},
                                         std::pair<TBytes, std::string>{{'a', 0, 'c'}, "a"}}) {
        TBytes Bytes = {0x00, std::uint8_t(Body.size() + 2)};
        Bytes.insert(Bytes.end(), Body.begin(), Body.end());
        Bytes.push_back(0xFF);
        TMemoryStream S = StreamOf(Bytes);
        S.SetPosition(2);
        TTessel T;
        T.ReadComment(S);
        EXPECT_EQ(T.FComment, Expected);
        EXPECT_EQ(S.Position(), std::int64_t(Body.size() + 2));
    }
}

// Four tables in one segment, 0x00, 0x10, 0x01, 0x11: added in that order, record 0 pointed at the
// first two and records 1 and 2 at the last two; the stream stops at the next marker.
TEST(MarkerReader, HuffmanTablesOfOneSegment)
{
    TBytes Body;
    for (std::uint8_t Id : {0x00, 0x10, 0x01, 0x11}) {
        Body.push_back(Id);
        TBytes Counts(16, 0);
        Counts[1] = 3;  // three codes of 2 bits: 00, 01, 10
        Body.insert(Body.end(), Counts.begin(), Counts.end());
        if (Id & 0x10) {
            Body.insert(Body.end(), {0x00, 0x01, 0xF0});
        } else {
            Body.insert(Body.end(), {0x00, 0x05, 0x0B});
        }
    }
    TMemoryStream S = SegmentBody(Body);
    TTessel T;
    T.PrepareHuffmanTables(false);
    T.ReadHuffmanTables(S);
    ASSERT_EQ(T.FHuffmanTables->Count(), 4);
    EXPECT_EQ(T.FHuffmanTables->Tables(0).TableId(), 0x00);
    EXPECT_EQ(T.FHuffmanTables->Tables(1).TableId(), 0x10);
    EXPECT_EQ(T.FHuffmanTables->Tables(2).TableId(), 0x01);
    EXPECT_EQ(T.FHuffmanTables->Tables(3).TableId(), 0x11);
    EXPECT_EQ(T.FComponents[0].DCIndex, 0);
    EXPECT_EQ(T.FComponents[0].ACIndex, 1);
    EXPECT_EQ(T.FComponents[1].DCIndex, 2);
    EXPECT_EQ(T.FComponents[2].DCIndex, 2);
    EXPECT_EQ(T.FComponents[1].ACIndex, 3);
    EXPECT_EQ(T.FComponents[2].ACIndex, 3);
    EXPECT_EQ(S.Position(), std::int64_t(Body.size()));

    const THaffmanTable& Dc = T.FHuffmanTables->Tables(0);
    ASSERT_EQ(Dc.Count(), 3);
    EXPECT_EQ(Dc.GetEntry(1).Code->ToText(), "01");
    EXPECT_EQ(Dc.GetEntry(1).Category, 5);
    EXPECT_EQ(Dc.GetEntry(2).Category, 11);
    const THaffmanTable& Ac = T.FHuffmanTables->Tables(1);
    EXPECT_EQ(Ac.GetEntry(0).Run, EndOfBlockRun);
    EXPECT_EQ(Ac.GetEntry(2).Run, ZeroRunRun);
    EXPECT_EQ(Ac.FZrlIndex, 2);
}

TEST(MarkerReader, QuantisationTables)
{
    // Table 3 when two exist: the list becomes four long and entry 2 stays absent.
    TBytes Body = {0x03};
    for (int I = 0; I < 64; ++I) Body.push_back(std::uint8_t(I + 1));
    // Then table 0 with 16-bit entries.
    Body.push_back(0x10);
    for (int I = 0; I < 64; ++I) {
        Body.push_back(std::uint8_t((300 + I) >> 8));
        Body.push_back(std::uint8_t(300 + I));
    }
    TMemoryStream S = SegmentBody(Body);
    TTessel T;
    ASSERT_EQ(T.FQuantTables.size(), 2u);
    T.ReadQuantTables(S);
    ASSERT_EQ(T.FQuantTables.size(), 4u);
    EXPECT_FALSE(T.FQuantTables[2]);
    ASSERT_EQ(T.FQuantPrecision.size(), 4u);
    EXPECT_EQ(T.FQuantPrecision[3], 0);
    EXPECT_EQ(T.FQuantPrecision[0], 1);
    EXPECT_EQ((*T.FQuantTables[3])[0], 1);
    EXPECT_EQ((*T.FQuantTables[3])[63], 64);
    EXPECT_EQ((*T.FQuantTables[0])[0], 300);
    EXPECT_EQ((*T.FQuantTables[0])[63], 363);
    EXPECT_EQ(S.Position(), std::int64_t(Body.size()));
    EXPECT_THROW(T.QuantTable(2), EListError);
}

TEST(MarkerReader, FrameHeaderSamplingLayouts)
{
    struct TCase {
        const char* Name;
        TBytes Components;  // id, H/V, table per component
        bool Grey;
    };
    const TCase Cases[] = {
        {"4:2:0", {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}, false},
        {"4:2:2", {1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1}, false},
        {"4:4:4", {1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}, false},
        {"grey", {1, 0x11, 0}, true},
        {"grey 2x2", {1, 0x22, 0}, true},
        {"components 1 and 2 only", {1, 0x11, 0, 2, 0x11, 1}, false},
        // Records in the frame's order, whatever the identifiers.
        {"identifiers 3, 2, 1", {3, 0x22, 0, 2, 0x11, 1, 1, 0x11, 1}, false},
        {"grey, identifier 0", {0, 0x11, 0}, true},
    };
    for (const TCase& Case : Cases) {
        TBytes Body = {8, 0x01, 0x02, 0x03, 0x04, std::uint8_t(Case.Components.size() / 3)};
        Body.insert(Body.end(), Case.Components.begin(), Case.Components.end());
        TMemoryStream S = SegmentBody(Body);
        TTessel T;
        T.ReadFrameHeader(S);
        EXPECT_EQ(T.FHeight, 0x0102) << Case.Name;
        EXPECT_EQ(T.FWidth, 0x0304) << Case.Name;
        EXPECT_EQ(T.FGrayBitmap, Case.Grey) << Case.Name;
        EXPECT_EQ(T.FComponents[0].HSampling, Case.Components[1] >> 4) << Case.Name;
    }
    const struct {
        TBytes Body;
        const char* Message;
    } Refused[] = {{{12, 0, 8, 0, 8, 1, 1, 0x11, 0}, TesselMessages::Unsupported},
                   {{8, 0, 8, 0, 8, 4}, TesselMessages::Unsupported},
                   {{8, 0, 8, 0, 8, 3, 'R', 0x11, 0, 'G', 0x11, 0, 'B', 0x11, 0}, TesselMessages::Unsupported},
                   {{8, 0, 8, 0, 8, 2, 5, 0x11, 0, 5, 0x11, 0}, TesselMessages::InvalidJpeg}};
    for (const auto& Case : Refused) {
        TMemoryStream S = SegmentBody(Case.Body);
        TTessel T;
        try {
            T.ReadFrameHeader(S);
            ADD_FAILURE();
        } catch (const ETessel& E) {
            EXPECT_STREQ(E.what(), Case.Message);
        }
    }
}

TEST(MarkerReader, ScanHeaderAndRestartInterval)
{
    TTessel T;
    T.PrepareHuffmanTables(true);  // 0x00, 0x01, 0x10, 0x11 at 0 .. 3
    TMemoryStream S = SegmentBody({2, 1, 0x00, 3, 0x11, 0, 63, 0});
    T.ReadScanHeader(S);
    EXPECT_EQ(T.FComponents[0].DCIndex, 0);
    EXPECT_EQ(T.FComponents[0].ACIndex, 2);
    EXPECT_EQ(T.FComponents[2].DCIndex, 1);
    EXPECT_EQ(T.FComponents[2].ACIndex, 3);
    EXPECT_EQ(S.Position(), 8);
    TMemoryStream Missing = SegmentBody({1, 2, 0x23, 0, 63, 0});
    T.ReadScanHeader(Missing);
    EXPECT_EQ(T.FComponents[1].DCIndex, -1);
    EXPECT_EQ(T.FComponents[1].ACIndex, -1);

    TMemoryStream Dri = SegmentBody({0x01, 0x2C});
    T.ReadRestartInterval(Dri, 7);
    EXPECT_EQ(T.FRestartInterval, 300);
    EXPECT_EQ(T.FRestartRows, 42);
}
