// MarkerReaderTest.cpp: capturing a JPEG stream out of a larger one, the size read without decoding,
// and the segment readers on small hand-made segments.
#include "DecodeTestSupport.h"
#include "TestSupport.h"

#include "platform/JPEGImage.h"

#include <gtest/gtest.h>

using namespace monoka;
using namespace monoka::test;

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
