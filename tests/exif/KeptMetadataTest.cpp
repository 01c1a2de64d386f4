// KeptMetadataTest.cpp: the kept EXIF block patched in place on hand-made blocks whose every byte
// the test decides: only the picture size and the thumbnail change, wherever the old thumbnail
// lies; and which header segments a save carries.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/KeptMetadata.h"

#include <gtest/gtest.h>

using namespace monoka;
using namespace monoka::test;

namespace {

// Where the tiff's thumbnail lies relative to the other values.
enum class TPlace { Tail, BeforeTrailer, InsideMakerNote };

struct TBlock {
    TBytes Tiff;
    std::uint32_t ThumbOffset = 0;
    TBytes MakerNote;
};

// IFD0 (Make, Exif and GPS pointers, link to IFD1), the Exif IFD (a maker note, PixelXDimension
// as SHORT, PixelYDimension as LONG), the GPS IFD, IFD1 (Compression, the thumbnail's offset and
// length), then the thumbnail's bytes, and for BeforeTrailer 16 bytes that a maker note might
// point at.
TBlock MakeBlock(bool Motorola, const TBytes& Thumb, TPlace Place)
{
    const TTiffMaker M(Motorola);
    TBlock B;
    B.MakerNote = ToBytes("MAKERNOTE with offsets!!");
    TTestEntry Offset = M.Long(513, 0), Length = M.Long(514, std::uint32_t(Thumb.size()));
    auto Ifds = [&] {
        return std::vector<TTestIfd>{
            {{M.Ascii(271, "Maker"), M.Pointer(34665, 1), M.Pointer(34853, 2)}, 3},
            {{M.Undefined(37500, B.MakerNote), M.Short(40962, 1000), M.Long(40963, 800)}},
            {{M.Ascii(1, "N")}},
            {{M.Short(259, 6), Offset, Length}},
        };
    };
    const TBytes Plain = M.Build(Ifds());
    B.ThumbOffset = std::uint32_t(Plain.size());
    if (Place == TPlace::InsideMakerNote) {
        const auto At = std::search(Plain.begin(), Plain.end(), B.MakerNote.begin(), B.MakerNote.end());
        B.ThumbOffset = std::uint32_t(At - Plain.begin());
        Length = M.Long(514, 8);
    }
    Offset = M.Long(513, B.ThumbOffset);
    B.Tiff = M.Build(Ifds());
    if (Place != TPlace::InsideMakerNote) B.Tiff.insert(B.Tiff.end(), Thumb.begin(), Thumb.end());
    if (Place == TPlace::BeforeTrailer) B.Tiff.insert(B.Tiff.end(), 16, 0x7E);
    return B;
}

// What our reader makes of a block, in a JPEG file of its own.
struct TReadBack {
    TExifInfo Info;
    TBytes Thumbnail;
};

void ReadBack(const TBytes& Payload, TReadBack& Out, const TTempDir& Dir)
{
    ASSERT_GE(Payload.size(), 6u);
    EXPECT_EQ(TBytes(Payload.begin(), Payload.begin() + 6), ToBytes(std::string("Exif\0\0", 6)));
    const TBytes Tiff(Payload.begin() + 6, Payload.end());
    ASSERT_FALSE(ReadExifFromBytes(Out.Info, Dir.File("back.jpg"), JpegFile({ExifSegment(Tiff)})));
    Out.Thumbnail = KeptExifThumbnail(Tiff);
}

}  // namespace

TEST(KeptMetadata, OnlyThePictureSizeAndTheThumbnailChangeWhereverTheOldOneLies)
{
    TTempDir Dir;
    const TBytes OldThumb = ToBytes("OLD COLOUR THUMBNAIL");  // 20 bytes
    const struct {
        const char* Name;
        TPlace Place;
        std::size_t NewSize;
        bool InPlace;       // the new thumbnail takes the old one's place
        bool OldCleared;    // the old bytes no longer stand anywhere in the block
    } Cases[] = {
        {"at the block's end: cut off, the new one there", TPlace::Tail, 30, true, true},
        {"before other bytes, the new one smaller: in its place", TPlace::BeforeTrailer, 12, true, true},
        {"before other bytes, the new one larger: appended, the old cleared", TPlace::BeforeTrailer, 30, false, true},
        {"inside the maker note: nothing there touched, the new one appended", TPlace::InsideMakerNote, 30, false, false},
    };
    for (const bool Motorola : {false, true}) {
        for (const auto& C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (Motorola ? " MM" : " II"));
            const TBlock B = MakeBlock(Motorola, OldThumb, C.Place);
            const TBytes Expected = C.Place == TPlace::InsideMakerNote ? TBytes(B.MakerNote.begin(), B.MakerNote.begin() + 8) : OldThumb;
            TBytes Given;
            const TBytes New(C.NewSize, 0x5A);
            const TBytes Payload = PatchKeptExifBlock(B.Tiff, 70000, 600, [&](const TBytes& Old, std::size_t MaxBytes) {
                Given = Old;
                EXPECT_GE(MaxBytes, New.size());
                return New;
            });
            EXPECT_EQ(Given, Expected);
            TReadBack R;
            ReadBack(Payload, R, Dir);
            EXPECT_EQ(R.Info.Make, "Maker");
            EXPECT_EQ(R.Info.PixelXDimension, 70000u);  // beyond a SHORT: written as a LONG
            EXPECT_EQ(R.Info.PixelYDimension, 600u);
            EXPECT_EQ(R.Thumbnail, New);
            EXPECT_EQ(R.Info.JPEGInterchangeFormat % 2, 0u);
            if (C.InPlace) {
                EXPECT_EQ(R.Info.JPEGInterchangeFormat, B.ThumbOffset);
            }
            // The maker note's bytes stand where they stood.
            const TBytes Tiff(Payload.begin() + 6, Payload.end());
            ASSERT_GE(Tiff.size(), std::size_t(R.Info.MakerNoteOffset - 12 + B.MakerNote.size()));
            EXPECT_EQ(TBytes(Tiff.begin() + (R.Info.MakerNoteOffset - 12), Tiff.begin() + (R.Info.MakerNoteOffset - 12) + std::ptrdiff_t(B.MakerNote.size())),
                      B.MakerNote);
            EXPECT_EQ(std::search(Tiff.begin(), Tiff.end(), Expected.begin(), Expected.end()) == Tiff.end(), C.OldCleared);
            // Every byte before the old thumbnail is the source's but for the patched entries'
            // types and values: the size entries and the thumbnail's length (and offset).
            std::size_t Changed = 0;
            for (std::size_t I = 0; I < std::min<std::size_t>(B.ThumbOffset, Tiff.size()); ++I) Changed += Tiff[I] != B.Tiff[I];
            EXPECT_LE(Changed, 2u + 4u + 2u + 2u + 4u) << "type and value of PixelX, value of PixelY, length and offset";
            if (C.Place == TPlace::Tail) {
                EXPECT_EQ(Tiff.size(), B.ThumbOffset + C.NewSize + B.ThumbOffset % 2);
            }
            if (C.Place == TPlace::BeforeTrailer) {
                EXPECT_EQ(TBytes(Tiff.begin() + B.ThumbOffset + 20, Tiff.begin() + B.ThumbOffset + 36), TBytes(16, 0x7E));
            }
        }
    }
}

TEST(KeptMetadata, AThumbnailThatFitsNowhereIsDroppedAndNothingElse)
{
    TTempDir Dir;
    const TBytes OldThumb = ToBytes("OLD COLOUR THUMBNAIL");
    for (const TPlace Place : {TPlace::Tail, TPlace::BeforeTrailer}) {
        const TBlock B = MakeBlock(false, OldThumb, Place);
        const TBytes Payload = PatchKeptExifBlock(B.Tiff, 640, 480, [](const TBytes&, std::size_t) { return TBytes(); });
        TReadBack R;
        ReadBack(Payload, R, Dir);
        EXPECT_TRUE(R.Thumbnail.empty());
        EXPECT_EQ(R.Info.JPEGInterchangeFormat, 0u) << "IFD1 is no longer linked";
        EXPECT_EQ(R.Info.PixelXDimension, 640u);
        EXPECT_EQ(R.Info.Make, "Maker");
        const TBytes Tiff(Payload.begin() + 6, Payload.end());
        EXPECT_EQ(std::search(Tiff.begin(), Tiff.end(), OldThumb.begin(), OldThumb.end()), Tiff.end());
    }
    // A block whose thumbnail room is used up by the rest of it: the maker gets what is left.
    TBlock Full = MakeBlock(false, OldThumb, TPlace::BeforeTrailer);
    Full.Tiff.resize(MaxExifPayloadBytes - 6 - 4, 0x11);
    std::size_t Room = 0;
    const TBytes Payload = PatchKeptExifBlock(Full.Tiff, 1, 1, [&](const TBytes&, std::size_t MaxBytes) {
        Room = MaxBytes;
        return TBytes(MaxBytes + 1, 0x22);  // one byte too many: dropped, never a block too large
    });
    EXPECT_EQ(Room, 20u) << "the old thumbnail's place is the larger room";
    EXPECT_LE(Payload.size(), MaxExifPayloadBytes);
}

TEST(KeptMetadata, PointersThatAreNoPointersLeadNowhere)
{
    // An Exif pointer stored as ASCII, or into the TIFF header: no entry there is patched.
    const TTiffMaker M(false);
    for (const TTestEntry& Pointer : {TTestEntry{34665, 2, 4, M.U32(8)}, TTestEntry{34665, 4, 1, M.U32(0)}}) {
        const TBytes Tiff = M.Build({{{M.Short(40962, 5), Pointer}}});
        const TBytes Payload = PatchKeptExifBlock(Tiff, 1234, 567, {});
        EXPECT_EQ(TBytes(Payload.begin() + 6, Payload.end()), Tiff);
    }
}

TEST(KeptMetadata, SegmentsThatDescribeTheOldCodingAreNotCarried)
{
    const struct {
        std::uint8_t Marker;
        std::string Data;
        bool Carried;
    } Cases[] = {
        {0xE0, std::string("JFIF\0\1\1", 7), false},
        {0xE0, std::string("JFXX\0\x10", 6), false},
        {0xE0, std::string("II\x1a\0\0\0HEAPCCDR", 14), true},  // a camera's CIFF block
        {0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34), true},
        {0xE2, std::string("ICC_PROFILE\0\1\1", 14), true},
        {0xE2, std::string("MPF\0II*\0", 8), false},
        {0xED, std::string("Photoshop 3.0\0", 14), true},
        {0xEE, std::string("Adobe\0\x64", 7), false},
        {0xEF, std::string("anything", 8), true},
        {0xFE, std::string("a comment", 9), true},
        {0xDB, std::string(65, '\1'), false},
        {0xC0, std::string(15, '\1'), false},
        {0xC4, std::string(30, '\1'), false},
    };
    for (const auto& C : Cases) EXPECT_EQ(IsCarriedSegment(C.Marker, ToBytes(C.Data)), C.Carried) << std::hex << int(C.Marker) << " " << C.Data;
}

// An ICC profile is carried when it describes RGB or grey samples; a CMYK photo's profile would
// make colour-managed viewers read our YCbCr output as inks, so none of its chunks is carried.
TEST(KeptMetadata, AnIccProfileIsCarriedOnlyForRgbOrGreySamples)
{
    const auto Segment = [](std::uint8_t Marker, const TBytes& Data) {
        // Sized once and filled: GCC 12 misreads inserts into a short vector as out of bounds.
        TBytes S(Data.size() + 4);
        S[0] = 0xFF;
        S[1] = Marker;
        S[2] = std::uint8_t((Data.size() + 2) >> 8);
        S[3] = std::uint8_t(Data.size() + 2);
        std::copy(Data.begin(), Data.end(), S.begin() + 4);
        return S;
    };
    const auto Chunk = [](std::uint8_t Number, const std::string& Body) {
        TBytes Data = ToBytes(std::string("ICC_PROFILE\0", 12));
        Data.push_back(Number);
        Data.push_back(2);
        Data.insert(Data.end(), Body.begin(), Body.end());
        return Data;
    };
    TTempDir Dir;
    for (const std::string Space : {"RGB ", "GRAY", "CMYK"}) {
        // The profile's header: size, CMM, version, class, then the data colour space at 16.
        const std::string Header = std::string(16, '\0') + Space + std::string(108, '\0');
        TBytes File = {0xFF, 0xD8};
        for (const TBytes& S : {Segment(0xE2, Chunk(1, Header)), Segment(0xE2, Chunk(2, "tail")), Segment(0xFE, ToBytes("c"))})
            File.insert(File.end(), S.begin(), S.end());
        File.insert(File.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
        const std::string Name = Dir.File("icc.jpg");
        WriteWholeFile(Name, File);
        std::vector<std::uint8_t> Markers;
        for (const TJpegSegment& S : ReadKeptSegments(Name)) Markers.push_back(S.Marker);
        const std::vector<std::uint8_t> Expected = Space == "CMYK" ? std::vector<std::uint8_t>{0xFE} : std::vector<std::uint8_t>{0xE2, 0xE2, 0xFE};
        EXPECT_EQ(Markers, Expected) << Space;
    }
}
