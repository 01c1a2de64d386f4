// ExifReaderTest.cpp: locating the block, walking the IFDs, reading every value type and storing
// the tags, on hand-made files whose every byte the test decides.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "exif/ExifTexts.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace monoka;
using namespace monoka::test;

namespace {

// A minimal block: IFD0 with Make "M".
TBytes SmallTiff(bool Motorola = false)
{
    const TTiffMaker M(Motorola);
    return M.Build({{{M.Ascii(271, "M")}}});
}

TBytes Filler(std::size_t Count, std::uint8_t Byte = 0) { return TBytes(Count, Byte); }

TBytes Concat(std::initializer_list<TBytes> Parts)
{
    TBytes Out;
    for (const TBytes& P : Parts) Out.insert(Out.end(), P.begin(), P.end());
    return Out;
}

class ExifReader : public ::testing::Test {
protected:
    // Reads Bytes; returns whether the read-error event fired.
    bool Read(const TBytes& Bytes) { return ReadExifFromBytes(Info, Dir.File("t.jpg"), Bytes); }
    // Reads a file made of IFDs (IFD0 first) in one APP1 segment behind a JFIF segment.
    void ReadIfds(const TTiffMaker& M, const std::vector<TTestIfd>& Ifds)
    {
        ASSERT_FALSE(Read(JpegFile({JfifSegment(), ExifSegment(M.Build(Ifds))})));
    }

    TTempDir Dir;
    TExifInfo Info;
};

}  // namespace

TEST_F(ExifReader, LocatesTheBlockByScanOrBySegmentWalk)
{
    const TBytes Block = ExifSegment(SmallTiff());
    // An APP2 colour profile of a few kilobytes, as many cameras write before APP1.
    TBytes Profile = ToBytes(std::string("ICC_PROFILE\0\x01\x01", 14));
    Profile.resize(3160, 0x20);
    // An FF E1 "Exif" look-alike inside another segment's data.
    const TBytes LookAlike = Concat({TBytes{0xFF, 0xE1, 0x00, 0x20}, ToBytes(std::string("Exif\0\0", 6)), SmallTiff()});
    const struct {
        const char* Name;
        TBytes File;
        std::int32_t SearchRange;
        bool Found;
    } Cases[] = {
        {"APP1 right after SOI", JpegFile({Block}), 32, true},
        {"APP1 behind JFIF at offset 20", JpegFile({JfifSegment(), Block}), 32, true},
        {"APP1 at offset 31 behind bytes that are no segments", JpegFile({Filler(29), Block}), 32, true},
        {"APP1 at offset 32 behind bytes that are no segments", JpegFile({Filler(30), Block}), 32, false},
        {"APP1 at offset 31 with a search range of 31", JpegFile({Filler(29), Block}), 31, false},
        {"APP1 at offset 32 where the segments lead", JpegFile({Segment(0xE0, Filler(26)), Block}), 32, true},
        {"APP1 behind an ICC profile", JpegFile({JfifSegment(), Segment(0xE2, Profile), Block}), 32, true},
        {"APP1 behind fill bytes, a comment and a restart marker",
         JpegFile({TBytes{0xFF, 0xFF}, Segment(0xFE, ToBytes("hi")), TBytes{0xFF, 0xD0}, Segment(0xE2, Profile), Block}), 32, true},
        {"FF E1 inside a segment within the scanned bytes, the real APP1 later",
         JpegFile({Segment(0xE0, Concat({TBytes{0xFF, 0xE1, 0, 8}, ToBytes("XMP!\0\0"), Filler(40)})), Segment(0xE2, Profile), Block}), 32, true},
        {"FF E1 Exif inside another segment's data beyond the scanned bytes", JpegFile({JfifSegment(), Segment(0xE2, Concat({Filler(100), LookAlike}))}), 32, false},
        {"APP1 behind the frame header and the tables",
         JpegFile({JfifSegment(), Segment(0xDB, Filler(65)), Segment(0xC0, Filler(15)), Segment(0xC4, Filler(30)), Block}), 32, true},
        {"APP1 behind the scan header is not looked for",
         JpegFile({JfifSegment(), Segment(0xC0, Filler(15)), Segment(0xDA, Filler(10)), Block}), 32, false},
        {"XMP APP1 only", JpegFile({JfifSegment(), Segment(0xE1, ToBytes(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34)))}), 32, false},
        {"identifier in capitals", JpegFile({ExifSegment(SmallTiff(), std::string("EXIF\0\0", 6))}), 32, true},
        {"identifier with any sixth byte", JpegFile({ExifSegment(SmallTiff(), std::string("exIF\0X", 6))}), 32, true},
        {"identifier followed by a space", JpegFile({ExifSegment(SmallTiff(), "Exif  ")}), 32, false},
        {"identifier with a fifth letter", JpegFile({ExifSegment(SmallTiff(), std::string("Exifs\0", 6))}), 32, false},
        {"not a JPEG file", Concat({TBytes{0xFF, 0xD9}, Block}), 32, false},
        {"file ends during the scan", TBytes{0xFF, 0xD8, 0x00}, 32, false},
        {"file ends inside the identifier", TBytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i'}, 32, false},
        {"segment length below 2", JpegFile({TBytes{0xFF, 0xE0, 0x00, 0x01}, Block}), 2, false},
        {"APP1 too short for the TIFF header by its length", JpegFile({TBytes{0xFF, 0xE1, 0x00, 0x09}, ToBytes(std::string("Exif\0\0", 6)), SmallTiff()}), 32, false},
    };
    for (const auto& C : Cases) {
        Info.SetSearchRange(C.SearchRange);
        EXPECT_EQ(Read(C.File), !C.Found) << C.Name;
        EXPECT_EQ(Info.Make, C.Found ? "M" : "") << C.Name;
        std::int64_t Base = -1;
        if (C.Found) {
            EXPECT_TRUE(Info.FindExifHeader(Dir.File("t.jpg"), Base)) << C.Name;
            // The TIFF header position: "II" stands there.
            const TBytes File = ReadWholeFile(Dir.File("t.jpg"));
            ASSERT_LT(std::size_t(Base) + 1, File.size()) << C.Name;
            EXPECT_EQ(File[std::size_t(Base)], 'I') << C.Name;
        }
    }
}

TEST_F(ExifReader, TextsKeepEveryNonZeroByte)
{
    for (bool Motorola : {false, true}) {
        const TTiffMaker M(Motorola);
        ReadIfds(M, {{{
                        M.Ascii(270, std::string("ABCDE\0\0", 7)),  // five letters, three zero bytes
                        M.Ascii(271, "Can"),                        // inline: 3 letters and a zero
                        M.Ascii(272, std::string("ION230\0F", 8)),  // a zero between letters
                        M.Ascii(305, std::string("AB\0CD", 5)),
                        M.Ascii(306, "2008:07:31 10:38:11"),
                        M.Ascii(33432, "\x81\x69\x63\x81\x6A"),  // Shift-JIS bytes stay as they are
                        {37520, 2, 0, {}},                       // count 0: nothing
                    }}});
        EXPECT_EQ(Info.ImageDescription, "ABCDE");
        EXPECT_EQ(Info.Make, "Can");
        EXPECT_EQ(Info.Model, "ION230F");
        EXPECT_EQ(Info.Software, "ABCD");
        EXPECT_EQ(Info.DateTime, "2008:07:31 10:38:11");
        EXPECT_EQ(Info.Copyright, "\x81\x69\x63\x81\x6A");
        EXPECT_EQ(Info.SubSecTime, "");
    }
}

TEST_F(ExifReader, NumbersRationalsAndCodedValues)
{
    for (bool Motorola : {false, true}) {
        SCOPED_TRACE(Motorola ? "MM" : "II");
        const TTiffMaker M(Motorola);
        TTestEntry TypeWithHighByte = M.Short(277, 3);
        TypeWithHighByte.Type = 0x0103;  // only the low 8 bits of the type count
        ReadIfds(M, {{{
                         M.Long(256, 4000),
                         M.Short(257, 3000),
                         M.Short(259, 6),
                         M.Short(262, 2),
                         TypeWithHighByte,
                         M.Rational(282, 72, 1),
                         M.Rational(283, 0, 0),
                         M.Long(284, 0x10002),  // a 16-bit field keeps the low 16 bits
                         M.Short(296, 2),
                         M.Long(513, 1234),
                         M.Long(514, 5678),
                         M.Pointer(34665, 1),
                     }},
                     {{
                         M.Rational(33434, 1, 160),
                         M.Rational(33437, 71, 10),
                         M.Short(34850, 4),
                         M.Short(34855, 400),
                         M.Undefined(36864, ToBytes("0220")),
                         M.Rational(37122, 720000, 10000),
                         M.SRational(37377, 483328, 65536),
                         M.Rational(37378, 368640, 65536),
                         M.SRational(37379, -1, 3),
                         M.SRational(37380, 0, 1),
                         M.Rational(37381, 3, 1),
                         M.SRational(37382, -2147483647 - 1, -1),
                         M.Short(37383, 2),
                         M.Short(37384, 21),
                         M.Short(37385, 0x19),
                         M.Rational(37386, 135, 1),
                         M.Undefined(40960, ToBytes("0100")),
                         M.Short(40961, 65535),
                         M.Long(40962, 640),
                         M.Short(40963, 480),
                         M.Ascii(40964, "SND00001.WAV"),
                         M.Rational(41486, 3888000, 876),
                         M.Rational(41487, 2592000, 583),
                         M.Short(41488, 2),
                         M.Short(41495, 2),
                     }}});
        EXPECT_EQ(Info.MotorolaOrder, Motorola ? 1 : 0);
        EXPECT_EQ(Info.ImageWidth, 4000u);
        EXPECT_EQ(Info.ImageLength, 3000u);
        EXPECT_EQ(Info.Compression.Value, 6u);
        EXPECT_EQ(Info.Compression.Text, "JPEG");
        EXPECT_EQ(Info.PhotometricInterpretation.Text, "RGB");
        EXPECT_EQ(Info.SamplesPerPixel, 3);
        EXPECT_EQ(Info.XResolution.Text, "72/1");
        EXPECT_EQ(Info.XResolution.Value, 72.0);
        EXPECT_EQ(Info.YResolution.Text, "0/0");
        EXPECT_EQ(Info.YResolution.Value, 0.0);
        EXPECT_EQ(Info.PlanarConfiguration, 2);
        EXPECT_EQ(Info.ResolutionUnit.Value, 2u);
        EXPECT_EQ(Info.ResolutionUnit.Text, "inch");
        EXPECT_EQ(Info.JPEGInterchangeFormat, 1234u);
        EXPECT_EQ(Info.JPEGInterchangeFormatLength, 5678u);
        EXPECT_EQ(Info.ExposureTime.Text, "1/160");
        EXPECT_DOUBLE_EQ(Info.ExposureTime.Value, 1.0 / 160);
        EXPECT_EQ(Info.FNumber.Text, "71/10");
        EXPECT_EQ(Info.ExposureProgram.Value, 4u);
        EXPECT_EQ(ShiftJisToUtf8(Info.ExposureProgram.Text), "シャッター速度優先");
        EXPECT_EQ(Info.ISOSpeedRatings, 400);
        EXPECT_EQ(Info.ExifVersion, "0220");
        EXPECT_EQ(Info.CompressedBitsPerPixel.Text, "720000/10000");
        EXPECT_EQ(Info.CompressedBitsPerPixel.Value, 72.0);
        EXPECT_EQ(Info.ShutterSpeedValue.Text, "483328/65536");
        EXPECT_EQ(Info.ShutterSpeedValue.Value, 7.375);
        EXPECT_EQ(Info.ApertureValue.Value, 5.625);
        EXPECT_EQ(Info.BrightnessValue.Text, "-1/3");
        EXPECT_DOUBLE_EQ(Info.BrightnessValue.Value, -1.0 / 3);
        EXPECT_EQ(Info.ExposureBiasValue.Text, "0/1");
        EXPECT_EQ(Info.MaxApertureValue.Text, "3/1");
        EXPECT_EQ(Info.SubjectDistance.Text, "-2147483648/-1");
        EXPECT_EQ(Info.SubjectDistance.Value, 2147483648.0);
        EXPECT_EQ(Info.MeteringMode.Value, 2u);
        EXPECT_EQ(ShiftJisToUtf8(Info.MeteringMode.Text), "中央重点");
        EXPECT_EQ(Info.LightSource.Text, "D65");
        EXPECT_EQ(Info.Flash.Value, 0x19u);
        EXPECT_EQ(Info.Flash.Text, "");
        EXPECT_EQ(Info.FocalLength.Text, "135/1");
        EXPECT_EQ(Info.FlashpixVersion, "0100");
        EXPECT_EQ(Info.ColorSpace.Text, "Uncalibrated");
        EXPECT_EQ(Info.PixelXDimension, 640u);
        EXPECT_EQ(Info.PixelYDimension, 480u);
        EXPECT_EQ(Info.RelatedSoundFile, "SND00001.WAV");
        EXPECT_EQ(Info.FocalPlaneXResolution.Text, "3888000/876");
        EXPECT_EQ(Info.FocalPlaneYResolution.Text, "2592000/583");
        EXPECT_EQ(Info.FocalPlaneResolutionUnit.Text, "inch");
        EXPECT_EQ(ShiftJisToUtf8(Info.SensingMethod.Text), "1チップカラーエリアセンサ");
    }
}

TEST_F(ExifReader, CodesWithoutTextAndOrientationKinds)
{
    const TTiffMaker M(false);
    const struct {
        std::uint16_t Orientation, Metering, Unit, FocalUnit;
        TExifOrientation Kind;
        const char* MeteringText;
        const char* UnitText;
    } Cases[] = {
        {3, 9, 5, 5, TExifOrientation::eoBottomRight, "", ""},
        {4, 2, 3, 3, TExifOrientation::eoBottomLeft, "中央重点", "cm"},
        {9, 255, 1, 1, TExifOrientation::eoUnknown, "その他", ""},  // 9 leaves the field as it was
        {8, 7, 2, 2, TExifOrientation::eoLeftBottom, "", "inch"},
    };
    for (const auto& C : Cases) {
        ReadIfds(M, {{{M.Short(274, C.Orientation), M.Short(296, C.Unit), M.Pointer(34665, 1)}},
                     {{M.Short(37383, C.Metering), M.Short(41488, C.FocalUnit)}}});
        EXPECT_EQ(Info.Orientation, C.Kind) << C.Orientation;
        EXPECT_EQ(Info.MeteringMode.Value, C.Metering);
        EXPECT_EQ(ShiftJisToUtf8(Info.MeteringMode.Text), C.MeteringText);
        EXPECT_EQ(Info.ResolutionUnit.Value, C.Unit);
        EXPECT_EQ(Info.ResolutionUnit.Text, C.UnitText);
        EXPECT_EQ(Info.FocalPlaneResolutionUnit.Value, C.FocalUnit);
        EXPECT_EQ(Info.FocalPlaneResolutionUnit.Text, C.UnitText);
    }
    // A ResolutionUnit without text keeps the text an earlier one gave; FocalPlaneResolutionUnit empties it.
    ReadIfds(M, {{{M.Short(296, 3), M.Short(296, 7), M.Short(41488, 3), M.Short(41488, 7)}}});
    EXPECT_EQ(Info.ResolutionUnit.Value, 7u);
    EXPECT_EQ(Info.ResolutionUnit.Text, "cm");
    EXPECT_EQ(Info.FocalPlaneResolutionUnit.Value, 7u);
    EXPECT_EQ(Info.FocalPlaneResolutionUnit.Text, "");
}

TEST_F(ExifReader, LaterIfdsFillTheThumbnailFields)
{
    const TTiffMaker M(true);
    ReadIfds(M, {{{M.Short(274, 1), M.Rational(282, 72, 1), M.Rational(283, 72, 1), M.Short(296, 2)}, 1},
                 {{M.Short(259, 6), M.Short(274, 6), M.Rational(282, 180, 1), M.Rational(283, 181, 1), M.Short(296, 3),
                   M.Long(513, 900), M.Long(514, 4000)}}});
    EXPECT_EQ(Info.Orientation, TExifOrientation::eoTopLeft);
    EXPECT_EQ(Info.XResolution.Text, "72/1");
    EXPECT_EQ(Info.YResolution.Text, "72/1");
    EXPECT_EQ(Info.ResolutionUnit.Text, "inch");
    EXPECT_EQ(Info.ThumbnailOrientation, TExifOrientation::eoRightTop);
    EXPECT_EQ(Info.ThumbnailXResolution.Text, "180/1");
    EXPECT_EQ(Info.ThumbnailYResolution.Text, "181/1");
    EXPECT_EQ(Info.ThumbnailResolutionUnit.Text, "cm");
    EXPECT_EQ(Info.Compression.Text, "JPEG");
    EXPECT_EQ(Info.JPEGInterchangeFormat, 900u);
    EXPECT_EQ(Info.JPEGInterchangeFormatLength, 4000u);
}

TEST_F(ExifReader, IfdWalkFollowsLinksEndsLoopsAndStaysInItsQueue)
{
    const TTiffMaker M(false);
    // IFD0 has no entries; its next link still leads on.
    ReadIfds(M, {{{}, 1}, {{M.Ascii(271, "second")}}});
    EXPECT_EQ(Info.Make, "second");

    // Links back to IFDs already read end the walk.
    ReadIfds(M, {{{M.Ascii(271, "a"), M.Pointer(34665, 1)}, 2}, {{M.Ascii(272, "b"), M.Pointer(40965, 0)}, 1}, {{M.Ascii(305, "c")}, 0}});
    EXPECT_EQ(Info.Make, "a");
    EXPECT_EQ(Info.Model, "b");
    EXPECT_EQ(Info.Software, "c");
    ReadIfds(M, {{{M.Ascii(271, "self")}, 0}});
    EXPECT_EQ(Info.Make, "self");

    // A chain of 20 IFDs: the queue holds 13, so the 13th IFD is the last one read.
    std::vector<TTestIfd> Chain;
    for (int I = 0; I < 20; ++I) Chain.push_back({{M.Ascii(305, std::to_string(I))}, I + 1 < 20 ? I + 1 : -1});
    ReadIfds(M, Chain);
    EXPECT_EQ(Info.Software, "12");

    // An IFD0 offset or a link beyond the end of the file reads nothing and raises nothing.
    ReadIfds(M, {{{M.Ascii(271, "x")}, -1, 0x7FFFFFF0}});
    EXPECT_EQ(Info.Make, "x");
    TBytes Tiff = M.Build({{{M.Ascii(271, "x")}}});
    Tiff[4] = 0xF0;
    Tiff[7] = 0x7F;
    EXPECT_FALSE(Read(JpegFile({ExifSegment(Tiff)})));
    EXPECT_EQ(Info.Make, "");
}

TEST_F(ExifReader, ValuesBeyondTheEndOfTheFileComeUpShort)
{
    const TTiffMaker M(false);
    TTestEntry FarText = M.Ascii(271, "far away");
    FarText.RawField = 0xFFFFFF00;
    TTestEntry FarRational = M.Rational(282, 1, 2);
    FarRational.RawField = 0xFFFFFF00;
    TTestEntry NegativeCount{272, 2, 0x80000000u, {}, -1, 8};  // a count that is negative as 32 bits reads nothing
    TTestEntry HugeText{305, 2, 0x7FFFFFFFu, {}, -1, 8};       // reads up to the end of the file
    TTestEntry WrappedLong{256, 4, 0x40000000u, M.U32(77)};   // 4 × count wraps to 0: the value field itself
    ReadIfds(M, {{{FarText, NegativeCount, FarRational, HugeText, WrappedLong}}});
    EXPECT_EQ(Info.Make, "");
    EXPECT_EQ(Info.Model, "");
    EXPECT_EQ(Info.XResolution.Text, "0/0");
    EXPECT_EQ(Info.XResolution.Value, 0.0);
    EXPECT_EQ(Info.ImageWidth, 77u);
    // Everything from the value to the end of the APP1 segment, with the zero bytes dropped:
    // the file's EOI behind the segment is not part of it.
    ASSERT_GE(Info.Software.size(), 2u);
    EXPECT_EQ(Info.Software.find("\xFF\xD9"), std::string::npos);

    // A file that ends right after the identifier: the TIFF header cannot be read.
    EXPECT_THROW(Read({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0}), EReadError);
    EXPECT_THROW(Read({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I'}), EReadError);
    EXPECT_EQ(Info.Make, "");
    // One byte more and the header is there; the rest reads short without an error.
    EXPECT_FALSE(Read({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M'}));
    EXPECT_EQ(Info.MotorolaOrder, 1);
}

TEST_F(ExifReader, ValuesComeOnlyFromInsideTheApp1Segment)
{
    const TTiffMaker M(false);
    // Each entry's value field or count reaches outside the segment: into the next segment
    // (a rational, a text whose count runs on into a second Exif APP1), or, by an offset that
    // wraps, into the JFIF bytes before the TIFF header. Those bytes read as past the end.
    TTestEntry Focal = M.Rational(37386, 1, 1);
    TTestEntry Description{270, 2, 40, ToBytes(std::string("first\0", 6))};  // 6 bytes, the block's last
    TTestEntry Wrapped = M.Ascii(271, "Canon EOS");
    Wrapped.RawField = 0xFFFFFFF0;
    const std::vector<TTestIfd> Ifds = {{{Wrapped, M.Short(274, 1), M.Pointer(34665, 1)}}, {{Description, Focal}}};
    Focal.RawField = std::uint32_t(M.Build(Ifds).size());  // right behind the block
    const TBytes Tiff = M.Build({Ifds[0], {{Description, Focal}}});
    const TBytes Second = ExifSegment(M.Build({{{M.Ascii(270, "second")}}}));
    ASSERT_FALSE(Read(JpegFile({JfifSegment(), ExifSegment(Tiff), Segment(0xFE, Filler(16, 0x11)), Second})));
    EXPECT_EQ(Info.ImageDescription, "first");
    EXPECT_EQ(Info.FocalLength.Text, "0/0");
    EXPECT_EQ(Info.Make, "");
    EXPECT_EQ(Info.Orientation, TExifOrientation::eoTopLeft);
}

TEST_F(ExifReader, PointersThatAreNoPointersAreNotFollowed)
{
    const TTiffMaker M(false);
    // Stored as ASCII, or pointing into the 8-byte TIFF header: the header itself would be
    // walked as an IFD of 18761 ("II") garbage entries.
    const TTestEntry NotPointers[] = {
        {34665, 2, 4, ToBytes(std::string("\x1A\0\0", 4))},  // ExifOffset as ASCII
        {34665, 4, 1, M.U32(0)},
        {34665, 4, 1, M.U32(4)},
        {40965, 3, 1, TBytes{2, 0, 0, 0}},
    };
    for (const TTestEntry& Pointer : NotPointers) {
        ReadIfds(M, {{{M.Ascii(271, "Canon"), M.Ascii(272, "EOS"), M.Ascii(305, "fw 1.0"), M.Ascii(306, "2024:01:02 03:04:05"), Pointer}}});
        EXPECT_EQ(Info.Make, "Canon") << Pointer.Tag;
        EXPECT_EQ(Info.Model, "EOS") << Pointer.Tag;
        EXPECT_EQ(Info.Software, "fw 1.0") << Pointer.Tag;
        EXPECT_EQ(Info.DateTime, "2024:01:02 03:04:05") << Pointer.Tag;
    }
    // A SHORT pointer is one.
    TTestEntry Short = M.Pointer(34665, 1);
    Short.Type = 3;
    ReadIfds(M, {{{Short}}, {{M.Ascii(272, "via short")}}});
    EXPECT_EQ(Info.Model, "via short");
}

TEST_F(ExifReader, DcfThumbnailFilesPutTheRelatedImageSizeIntoImageWidth)
{
    const TTiffMaker M(false);
    const struct {
        const char* Index;
        std::uint32_t ImageWidthBefore;
        std::uint32_t PixelXBefore;
        std::uint32_t ImageWidth, ImageLength, PixelX, PixelY;
    } Cases[] = {
        {"THM", 0, 0, 640, 480, 0, 0},
        {"thm", 0, 0, 640, 480, 0, 0},
        {"THM", 160, 0, 160, 480, 0, 0},  // only when still 0
        {"R98", 0, 0, 0, 0, 640, 480},
        {"R98", 0, 2048, 0, 0, 2048, 480},
    };
    for (const auto& C : Cases) {
        std::vector<TTestEntry> Ifd0 = {M.Pointer(34665, 1)};
        if (C.ImageWidthBefore) Ifd0.insert(Ifd0.begin(), M.Long(256, C.ImageWidthBefore));
        std::vector<TTestEntry> ExifIfd = {M.Pointer(40965, 2)};
        if (C.PixelXBefore) ExifIfd.insert(ExifIfd.begin(), M.Long(40962, C.PixelXBefore));
        ReadIfds(M, {{Ifd0}, {ExifIfd}, {{M.Ascii(1, C.Index), M.Undefined(2, ToBytes("0100")), M.Short(4097, 640), M.Long(4098, 480)}}});
        EXPECT_EQ(Info.ImageWidth, C.ImageWidth) << C.Index;
        EXPECT_EQ(Info.ImageLength, C.ImageLength) << C.Index;
        EXPECT_EQ(Info.PixelXDimension, C.PixelX) << C.Index;
        EXPECT_EQ(Info.PixelYDimension, C.PixelY) << C.Index;
    }
}

TEST_F(ExifReader, ExposureIndexRoundsHalfToEvenIntoIsoSpeedRatings)
{
    const TTiffMaker M(true);
    const struct {
        TTestEntry ExposureIndex;
        std::uint16_t Iso;
    } Cases[] = {
        {M.Rational(41493, 80, 1), 80},  {M.Rational(41493, 5, 2), 2},     {M.Rational(41493, 7, 2), 4},
        {M.Rational(41493, 801, 10), 80}, {M.Rational(41493, 1, 0), 0},    {M.Float(41493, 100.5f), 100},
        {M.Double(41493, 101.5), 102},    {M.Double(41493, 70000.0), 70000 - 65536},
        {M.Double(41493, -1.0), 65535},   {M.Short(41493, 50), 0},  // a SHORT has no real value
    };
    for (const auto& C : Cases) {
        ReadIfds(M, {{{M.Pointer(34665, 1)}}, {{M.Short(34855, 400), C.ExposureIndex}}});
        EXPECT_EQ(Info.ISOSpeedRatings, C.Iso) << C.ExposureIndex.Type;
    }
    // Values that have no integer raise the invalid-operation error; what was read before stays.
    for (const TTestEntry& Bad : {M.Float(41493, std::numeric_limits<float>::quiet_NaN()), M.Float(41493, std::numeric_limits<float>::infinity()),
                                  M.Double(41493, 1e30), M.Double(41493, -1e19)}) {
        EXPECT_THROW(Read(JpegFile({ExifSegment(M.Build({{{M.Ascii(271, "kept"), M.Pointer(34665, 1)}}, {{M.Short(34855, 400), Bad}}}))})),
                     EInvalidOp);
        EXPECT_EQ(Info.Make, "kept");
        EXPECT_EQ(Info.ISOSpeedRatings, 400);
    }
}

TEST_F(ExifReader, MakerNotePositionIsCountedFromTheStartOfTheFile)
{
    for (bool Motorola : {false, true}) {
        const TTiffMaker M(Motorola);
        const TBytes Note = ToBytes("MAKERNOTE-DATA");
        TTestEntry Inline = M.Undefined(37500, ToBytes("ab"));
        ReadIfds(M, {{{M.Pointer(34665, 1)}}, {{M.Undefined(37500, Note)}}});
        const TBytes File = ReadWholeFile(Dir.File("t.jpg"));
        EXPECT_EQ(Info.MakerNoteCount, Note.size());
        ASSERT_LT(Info.MakerNoteOffset + Note.size(), File.size());
        EXPECT_EQ(TBytes(File.begin() + Info.MakerNoteOffset, File.begin() + Info.MakerNoteOffset + Note.size()), Note);
        // A short note: the value field's bytes taken as an offset all the same.
        Inline.RawField = 0x100;
        ReadIfds(M, {{{Inline}}});
        EXPECT_EQ(Info.MakerNoteCount, 2u);
        EXPECT_EQ(Info.MakerNoteOffset, 0x100u + 20 + 10);  // JFIF segment, APP1 header, identifier
    }
}

TEST_F(ExifReader, UserCommentAddsOneLinePerEntryByType)
{
    for (bool Motorola : {false, true}) {
        const TTiffMaker M(Motorola);
        TTestEntry SignedShort{37510, 8, 1, M.U16(std::uint16_t(-5))};
        TTestEntry Unknown{37510, 13, 1, M.U32(1)};
        TTestEntry Empty{37510, 7, 0, {}};
        ReadIfds(M, {{{M.Pointer(34665, 1)}},
                     {{
                         M.Undefined(37510, ToBytes(std::string("ASCII\0\0\0Hello world\0\0", 21))),
                         M.Undefined(37510, TBytes(8, 0)),  // the undefined code: an empty line
                         Empty,                             // no bytes: no line
                         M.Short(37510, 5),
                         SignedShort,
                         M.Ascii(37510, "text"),
                         M.Rational(37510, 1, 2),
                         M.Double(37510, 0.5),
                         Unknown,
                         M.Undefined(37510, ToBytes(std::string("JIS\0\0\0\0\0\x1B$B0!\x1B(B", 16))),
                     }}});
        const std::vector<std::string> Expected = {"Hello world", "", "5", "-5", "text", "1/2", "0.5", "\x88\x9F"};
        EXPECT_EQ(Info.UserComment, Expected);
    }
}

TEST_F(ExifReader, ManyEntriesSharingOneLargeValueStopAtTheValueBudget)
{
    // 400 UserComment entries that all point at one comment of 8 KiB: 3.2 MiB of text from
    // a file of 13 KiB. What lies beyond the budget reads as if the file ended there.
    const TTiffMaker M(false);
    const int Entries = 400;
    std::string Comment("ASCII\0\0\0", 8);
    Comment.append(8192, 'c');
    TTestIfd Exif;
    Exif.Entries.push_back(M.Undefined(37510, ToBytes(Comment)));
    const std::uint32_t ValueAt = 8 + (2 + 12 + 4) + (2 + 12 * Entries + 4);  // after IFD0 and the Exif IFD
    for (int I = 1; I < Entries; ++I) {
        TTestEntry Shared = {37510, 7, std::uint32_t(Comment.size()), {}, -1, ValueAt};
        Exif.Entries.push_back(Shared);
    }
    const TBytes Tiff = M.Build({{{M.Pointer(34665, 1)}}, Exif});
    ASSERT_EQ(TBytes(Tiff.begin() + ValueAt, Tiff.begin() + ValueAt + 5), ToBytes("ASCII"));
    ASSERT_FALSE(Read(JpegFile({ExifSegment(Tiff)})));
    std::size_t Total = 0;
    for (const std::string& Line : Info.UserComment) Total += Line.size() + 8;
    EXPECT_EQ(Total, std::size_t(MaxExifValueBytesPerRead));
    EXPECT_EQ(Info.UserComment.size(), std::size_t(MaxExifValueBytesPerRead) / Comment.size() + 1);
    EXPECT_EQ(Info.UserComment.front(), std::string(8192, 'c'));
}
