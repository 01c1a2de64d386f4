// ExifComponentTest.cpp: the component's life: a new component, clearing between reads, the
// read-error event, and the byte-order conversion both ways.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"

#include <gtest/gtest.h>

using namespace monoka;
using namespace monoka::test;

namespace {

// An "MM" block with a few fields and one UserComment line.
TBytes MotorolaFileWithComment()
{
    // The `true` argument makes a block whose byte order the component reads as Motorola, as the
    // MotorolaOrder check after reading shows.
    const TTiffMaker M(true);
    // The explicit length keeps the zero bytes. That gives an 8-byte character code, "ASCII"
    // padded with zeros, followed by "Hi", which the component reads back as the single line "Hi".
    std::string Comment("ASCII\0\0\0Hi", 10);
    // Two entry lists. The first holds Make, Orientation 6 and pointer tag 34665. The second holds
    // UserComment (37510) and MeteringMode (37383).
    return JpegFile({JfifSegment(), ExifSegment(M.Build({
                                        {{M.Ascii(271, "Make"), M.Short(274, 6), M.Pointer(34665, 1)}},
                                        {{M.Undefined(37510, ToBytes(Comment)), M.Short(37383, 2)}},
                                    }))});
}

}  // namespace

TEST(ExifComponent, NewComponentIsEmptyAndWritesAnIntelBlock)
{
    TExifInfo Info;
    EXPECT_EQ(Info.SearchRange(), 32);
    EXPECT_EQ(Info.ImageFileName(), "");
    EXPECT_EQ(Info.MotorolaOrder, 0);
    EXPECT_EQ(Info.Make, "");
    EXPECT_EQ(Info.XResolution.Text, "");
    EXPECT_EQ(Info.XResolution.Value, 0.0);
    EXPECT_EQ(Info.Flash.Value, 0u);
    EXPECT_EQ(Info.Orientation, TExifOrientation::eoUnknown);
    EXPECT_EQ(Info.ThumbnailOrientation, TExifOrientation::eoUnknown);
    EXPECT_TRUE(Info.UserComment.empty());
    // Bytes 6 and 7 follow the six-byte "Exif" header and are the TIFF byte-order mark. "II" is
    // the little-endian default of a component that has read nothing.
    const auto Payload = Info.BuildExifPayload(1, 1);
    EXPECT_EQ(Payload[6], 'I');
    EXPECT_EQ(Payload[7], 'I');
}

TEST(ExifComponent, OrientationKindsSwapThreeAndFour)
{
    // Ordinals swap at 3 and 4: EXIF 3 (bottom right) is ordinal 4 and EXIF 4 (bottom left) is
    // ordinal 3. So casting the enum is not a conversion to the EXIF value.
    const struct {
        std::uint32_t Exif;
        TExifOrientation Kind;
        std::uint8_t Ordinal;
    } Cases[] = {
        {0, TExifOrientation::eoUnknown, 0},     {1, TExifOrientation::eoTopLeft, 1},    {2, TExifOrientation::eoTopRight, 2},
        {3, TExifOrientation::eoBottomRight, 4}, {4, TExifOrientation::eoBottomLeft, 3}, {5, TExifOrientation::eoLeftTop, 5},
        {6, TExifOrientation::eoRightTop, 6},    {7, TExifOrientation::eoRightBottom, 7}, {8, TExifOrientation::eoLeftBottom, 8},
    };
    for (const auto& C : Cases) {
        // Starts from a different kind than most cases expect, so a call that leaves Kind
        // untouched is caught in every case but 8.
        TExifOrientation Kind = TExifOrientation::eoLeftBottom;
        ASSERT_TRUE(OrientationFromExif(C.Exif, Kind));
        EXPECT_EQ(Kind, C.Kind) << C.Exif;
        EXPECT_EQ(static_cast<std::uint8_t>(Kind), C.Ordinal);
        EXPECT_EQ(OrientationToExif(C.Kind), C.Exif);
    }
    // Value 9 is out of range. The call must return false and keep the argument as it was.
    TExifOrientation Kept = TExifOrientation::eoRightTop;
    EXPECT_FALSE(OrientationFromExif(9, Kept));
    EXPECT_EQ(Kept, TExifOrientation::eoRightTop);
}

TEST(ExifComponent, ConvertOrderFollowsTheByteOrderMark)
{
    // Two- and four-byte reads in both byte orders. For example, 0xFF 0xFE reads as 0xFFFE = 65534
    // (signed -2) in Motorola order, and as 0xFEFF = 65279 (signed -257) in Intel order.
    const struct {
        std::uint8_t Motorola;
        std::vector<std::uint8_t> Bytes;
        std::uint32_t Unsigned;
        std::int32_t Signed;
    } Cases[] = {
        {1, {0x01, 0x02}, 258, 258},
        {1, {0x00, 0x00, 0x01, 0x02}, 258, 258},
        {1, {0xFF, 0xFE}, 65534, -2},
        {0, {0x01, 0x02}, 513, 513},
        {0, {0x02, 0x01, 0x00, 0x00}, 258, 258},
        {0, {0xFF, 0xFE}, 65279, -257},
        {0, {0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFEu, -2},
        {1, {0x80, 0x00, 0x00, 0x00}, 0x80000000u, INT32_MIN},
    };
    TExifInfo Info;
    for (const auto& C : Cases) {
        Info.MotorolaOrder = C.Motorola;
        const int Size = int(C.Bytes.size());
        EXPECT_EQ(Info.ConvertOrder(C.Bytes.data(), Size), C.Unsigned) << int(C.Motorola) << " " << Size;
        EXPECT_EQ(Info.ConvertOrderSigned(C.Bytes.data(), Size), C.Signed) << int(C.Motorola) << " " << Size;
    }
    // Any size other than 2 reads 4 bytes.
    const std::uint8_t Four[] = {1, 2, 3, 4};
    Info.MotorolaOrder = 1;
    // Size 3 still reads four bytes, big-endian here, giving 0x01020304.
    EXPECT_EQ(Info.ConvertOrder(Four, 3), 0x01020304u);
}

TEST(ExifComponent, FileWithoutExifClearsEverythingButKeepsTheByteOrder)
{
    TTempDir Dir;
    TExifInfo Info;
    // The call returns false for this file with a block and true for the plain file below. The
    // first read sets the byte order, Make and the one comment line.
    EXPECT_FALSE(ReadExifFromBytes(Info, Dir.File("mm.jpg"), MotorolaFileWithComment()));
    ASSERT_EQ(Info.MotorolaOrder, 1);
    ASSERT_EQ(Info.Make, "Make");
    ASSERT_EQ(Info.UserComment.size(), 1u);

    // A file with only a JFIF segment clears every field but MotorolaOrder. So the payload built
    // afterwards still starts "MM".
    EXPECT_TRUE(ReadExifFromBytes(Info, Dir.File("plain.jpg"), JpegFile({JfifSegment()})));
    EXPECT_EQ(Info.Make, "");
    EXPECT_EQ(Info.Orientation, TExifOrientation::eoUnknown);
    EXPECT_EQ(Info.MeteringMode.Value, 0u);
    EXPECT_EQ(Info.MeteringMode.Text, "");
    EXPECT_TRUE(Info.UserComment.empty());
    EXPECT_EQ(Info.MotorolaOrder, 1);
    EXPECT_EQ(Info.ImageFileName(), Dir.File("plain.jpg"));
    const auto Payload = Info.BuildExifPayload(1, 1);
    EXPECT_EQ(Payload[6], 'M');
    EXPECT_EQ(Payload[7], 'M');
}

TEST(ExifComponent, AssigningTheSameNameReadsAgainWithoutAccumulating)
{
    TTempDir Dir;
    const std::string File = Dir.File("mm.jpg");
    WriteWholeFile(File, MotorolaFileWithComment());
    TExifInfo Info;
    // Setting the name reads the file. Setting the same name again rereads it: Make is restored,
    // and UserComment is replaced rather than appended to.
    Info.SetImageFileName(File);
    Info.Make = "changed";
    Info.SetImageFileName(File);
    EXPECT_EQ(Info.Make, "Make");
    ASSERT_EQ(Info.UserComment.size(), 1u);
    EXPECT_EQ(Info.UserComment[0], "Hi");
}

TEST(ExifComponent, ReadErrorEventFiresOnlyWithAHandlerAndForEveryKindOfMissingBlock)
{
    TTempDir Dir;
    TExifInfo Info;
    // With OnReadError unset, a missing file has no visible effect, and the count below starts at
    // zero.
    Info.SetImageFileName(Dir.File("missing.jpg"));  // no handler: nothing happens
    int Calls = 0;
    TExifInfo* Sender = nullptr;
    Info.OnReadError = [&](TExifInfo* S) {
        ++Calls;
        Sender = S;
    };
    // Five failures, each firing once: empty name, missing file, a directory, an empty file, and a
    // file that starts "BM" instead of a JPEG marker. The handler receives the component itself.
    Info.SetImageFileName("");
    Info.SetImageFileName(Dir.File("missing.jpg"));
    Info.SetImageFileName(Dir.Path());  // a folder
    WriteWholeFile(Dir.File("empty.jpg"), {});
    Info.SetImageFileName(Dir.File("empty.jpg"));
    WriteWholeFile(Dir.File("bmp.jpg"), ToBytes("BM not a jpeg"));
    Info.SetImageFileName(Dir.File("bmp.jpg"));
    EXPECT_EQ(Calls, 5);
    EXPECT_EQ(Sender, &Info);
}
