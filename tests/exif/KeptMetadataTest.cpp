// KeptMetadataTest.cpp: the kept EXIF block patched in place on hand-made blocks whose every byte
// the test decides: only the picture size and the thumbnail change, wherever the old thumbnail
// lies; and which header segments a save carries.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/KeptMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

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

// A block of odd size gets a zero byte before an appended thumbnail, which must start even; the
// patch names that byte among those it wrote.
TEST(KeptMetadata, AThumbnailAppendedToABlockOfOddSizeStartsEven)
{
    TTempDir Dir;
    TBlock B = MakeBlock(false, ToBytes("OLD COLOUR THUMBNAIL"), TPlace::BeforeTrailer);
    B.Tiff.push_back(0x7E);
    ASSERT_EQ(B.Tiff.size() % 2, 1u);
    std::vector<TByteRange> Written;
    const TBytes New(30, 0x5A);
    const TBytes Payload = PatchKeptExifBlock(B.Tiff, 640, 480, [&](const TBytes&, std::size_t) { return New; }, &Written);
    TReadBack R;
    ReadBack(Payload, R, Dir);
    EXPECT_EQ(R.Thumbnail, New);
    EXPECT_EQ(R.Info.JPEGInterchangeFormat, B.Tiff.size() + 1);
    EXPECT_EQ(Payload[6 + B.Tiff.size()], 0);
    EXPECT_TRUE(std::any_of(Written.begin(), Written.end(), [&](const TByteRange& W) { return W.First <= B.Tiff.size() && W.End > B.Tiff.size(); }));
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

namespace {

// A block whose Exif IFD lies at an odd offset inside IFD1's table: IFD1's bytes at 31 read as an
// Exif IFD of two entries, the second PixelXDimension, whose type, count and value field cover
// the value field of IFD1's JPEGInterchangeFormat (a SHORT). Setting PixelXDimension would
// rewrite the thumbnail's offset from 68 to 0x0444; the values these entries claim lie past the
// block. Laid out by hand (Motorola order):
//   8    IFD0: Exif pointer to 31, next IFD 26
//   26   IFD1: an entry of type 0 (its bytes 5 and 6 are the Exif IFD's count, 2, its count and
//        value fields the Exif IFD's first entry, an UNDEFINED of 2 bytes), then
//        JPEGInterchangeFormat SHORT 68 with count 0x00A00200 (bytes A0 02 are PixelX's tag),
//        JPEGInterchangeFormatLength LONG 16
//   68   the thumbnail, 16 bytes
constexpr std::uint32_t OverlaidExifAt = 31, OverlaidIfd0Link = 22, OverlaidPixelX = 45, OverlaidThumbAt = 68;

TBytes ExifIfdInsideIfd1()
{
    const TTiffMaker M(true);
    const TBytes Thumb = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0A, 'o', 'l', 'd', ' ', 't', 'h', 'u', 'm', 0xFF, 0xD9};
    TBytes Tiff = M.Build({
        {{TTestEntry{34665, 4, 1, {}, -1, OverlaidExifAt}}, 1},
        {{TTestEntry{0, 0, 0x02EEEE00, {}, -1, 0x07000000}, TTestEntry{513, 3, 0x00A00200, {}, -1, OverlaidThumbAt << 16},
          TTestEntry{514, 4, 1, {}, -1, std::uint32_t(Thumb.size())}}},
    });
    Tiff.insert(Tiff.end(), Thumb.begin(), Thumb.end());
    return Tiff;
}

}  // namespace

// The patch writes only where it accounted for: PixelXDimension here lies on IFD1's entries and
// IFD1's on the Exif IFD's, so IFD1 is unlinked (after which PixelXDimension's bytes belong to
// nothing else) and the old thumbnail cleared; every other byte stays the source's, and exiftool
// reads the saved file without an error.
TEST(KeptMetadata, AnExifIfdLaidOverIfd1IsPatchedOnlyWhereNothingElseLies)
{
    TTempDir Dir;
    const TBytes Tiff = ExifIfdInsideIfd1();
    ASSERT_EQ(Tiff.size(), OverlaidThumbAt + 16u);
    TExifInfo Info;
    const std::string Source = Dir.File("source.jpg"), Saved = Dir.File("saved.jpg");
    TBytes SourceFile = JpegFile({ExifSegment(Tiff)});
    ASSERT_FALSE(ReadExifFromBytes(Info, Source, SourceFile));
    WriteFreshJpeg(Saved, 24, 16);
    bool Asked = false;
    Info.WriteExifKeepingMetadata(Saved, [&](const TBytes&, std::size_t) {
        Asked = true;
        return TBytes(8, 0x11);
    });
    EXPECT_FALSE(Asked) << "no thumbnail is made for entries that cannot be written";

    const std::vector<TBytes> Payloads = App1Payloads(ReadWholeFile(Saved));
    ASSERT_FALSE(Payloads.empty());
    const TBytes Out(Payloads[0].begin() + 6, Payloads[0].end());
    ASSERT_EQ(Out.size(), OverlaidThumbAt) << "the old thumbnail ended the block: cut off";
    for (std::size_t I = 0; I < Out.size(); ++I) {
        const bool Link = I >= OverlaidIfd0Link && I < OverlaidIfd0Link + 4;
        const bool PixelX = I >= OverlaidPixelX + 2 && I < OverlaidPixelX + 12;
        if (!Link && !PixelX) {
            EXPECT_EQ(Out[I], Tiff[I]) << "byte " << I;
        }
    }
    EXPECT_EQ(TBytes(Out.begin() + OverlaidIfd0Link, Out.begin() + OverlaidIfd0Link + 4), TBytes(4, 0)) << "IFD1 unlinked";

    const std::string Read = RunExiftool("-G1 -a -s -ExifIFD:ExifImageWidth -IFD1:all -Error", Saved);
    EXPECT_NE(Read.find("ExifImageWidth                  : 24"), std::string::npos) << Read;
    EXPECT_EQ(Read.find("IFD1"), std::string::npos) << Read;
    EXPECT_EQ(Read.find("Error"), std::string::npos) << Read;
    // Its validation names what the crafted block lacks (required tags, their order), nothing bad
    // in what was written: no offset, IFD or thumbnail it cannot follow.
    const std::string Validated = RunExiftool("-validate -warning -error -a", Saved);
    for (const char* Bad : {"Error", "Bad", "offset", "IFD1", "Thumbnail", "overlap"}) EXPECT_EQ(Validated.find(Bad), std::string::npos) << Validated;
}

// Each place the patch would write, laid over a part of the structure it does not mean to change:
// the patch is made without that write where the rest stays sound, or not at all; the bytes
// outside the places it names are the source's, and those places lie in the block or past its end.
TEST(KeptMetadata, APatchThatWouldTouchAnotherPartOfTheBlockIsLeftOut)
{
    const TTiffMaker M(false);
    const TBytes Note = ToBytes("MAKERNOTE with offsets!!");
    enum class TOutcome { Patched, ThumbnailDropped, Refused };
    struct TCase {
        const char* Name;
        std::vector<TTestIfd> Ifds;
        TOutcome Outcome;
    };
    // IFD0 at 8 (3 entries, 42 bytes), its Make text at 50 and its maker note at 56; the Exif IFD
    // (2 entries) after them: at 56 when the maker note is placed by hand (PixelXDimension's entry
    // at 58, PixelYDimension's at 70), else at 80; IFD1 (2 entries) behind it
    // (JPEGInterchangeFormat's entry at 88 or 112); the block filled up to 204, the old
    // thumbnail's 4 bytes at 200 ending it.
    const auto Ifds = [&](std::optional<std::uint32_t> NoteAt) {
        TTestEntry Maker = M.Undefined(37500, Note);
        if (NoteAt) Maker = TTestEntry{37500, 7, std::uint32_t(Note.size()), {}, -1, *NoteAt};
        return std::vector<TTestIfd>{
            {{M.Ascii(271, "Maker"), M.Pointer(34665, 1), Maker}, 2},
            {{M.Short(40962, 1000), M.Long(40963, 800)}},
            {{M.Long(513, 200), M.Long(514, 4)}},
        };
    };
    const TCase Cases[] = {
        {"nothing laid over anything", Ifds({}), TOutcome::Patched},
        {"the maker note's value over PixelXDimension", Ifds(60), TOutcome::Refused},
        {"the maker note's value over JPEGInterchangeFormat", Ifds(84), TOutcome::ThumbnailDropped},
        {"the maker note said to lie past the end, where the new thumbnail would go", Ifds(204), TOutcome::ThumbnailDropped},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBytes Tiff = M.Build(C.Ifds);
        Tiff.resize(204, 0x33);  // the thumbnail at 200, 4 bytes
        std::vector<TByteRange> Written;
        const TBytes Payload = PatchKeptExifBlock(Tiff, 640, 480, [](const TBytes&, std::size_t) { return TBytes(6, 0x5A); }, &Written);
        if (C.Outcome == TOutcome::Refused) {
            EXPECT_TRUE(Payload.empty());
            continue;
        }
        ASSERT_GE(Payload.size(), 6u);
        const TBytes Out(Payload.begin() + 6, Payload.end());
        for (std::size_t I = 0; I < std::min(Out.size(), Tiff.size()); ++I) {
            const bool Named = std::any_of(Written.begin(), Written.end(), [&](const TByteRange& R) { return I >= R.First && I < R.End; });
            if (!Named) {
                EXPECT_EQ(Out[I], Tiff[I]) << "byte " << I;
            }
        }
        TTempDir Dir;
        TReadBack R;
        ReadBack(Payload, R, Dir);
        EXPECT_EQ(R.Info.Make, "Maker");
        EXPECT_EQ(R.Thumbnail.empty(), C.Outcome == TOutcome::ThumbnailDropped);
        if (C.Outcome == TOutcome::Patched) {
            EXPECT_EQ(R.Thumbnail, TBytes(6, 0x5A));
        }
    }
}

// A block whose PixelXDimension entry lies under the maker note's value cannot be patched at all:
// the save writes the block built from the fields, as without keeping, and the other segments.
TEST(KeptMetadata, ABlockThatCannotBePatchedGivesWayToTheBuiltOne)
{
    TTempDir Dir;
    const TTiffMaker M(false);
    const TBytes Note = ToBytes("MAKERNOTE with offsets!!");
    // IFD0 (Make at 50, the maker note said to start at 60), the Exif IFD at 56: PixelX at 58.
    const TBytes Tiff = M.Build({
        {{M.Ascii(271, "Maker"), M.Pointer(34665, 1), TTestEntry{37500, 7, std::uint32_t(Note.size()), {}, -1, 60}}},
        {{M.Short(40962, 1000), M.Long(40963, 800)}},
    });
    TExifInfo Info;
    const TBytes Comment = Segment(0xFE, ToBytes("kept comment"));
    ASSERT_FALSE(ReadExifFromBytes(Info, Dir.File("source.jpg"), JpegFile({ExifSegment(Tiff), Comment})));
    const std::string Saved = Dir.File("saved.jpg");
    WriteFreshJpeg(Saved, 24, 16);
    Info.WriteExifKeepingMetadata(Saved, {});
    const TBytes File = ReadWholeFile(Saved);
    const std::vector<TBytes> Payloads = App1Payloads(File);
    ASSERT_EQ(Payloads.size(), 1u);
    EXPECT_EQ(Payloads[0], Info.BuildExifPayload(24, 16));
    EXPECT_NE(std::search(File.begin(), File.end(), Comment.begin(), Comment.end()), File.end());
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
