// ExifWriterTest.cpp: the block WriteExif inserts, byte by byte where the layout is fixed, entry
// by entry where the fields decide; the errors; and that a failed write leaves the file alone.
#include "ExifTestSupport.h"
#include "TestSupport.h"
#include "exif/ExifInfo.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <tuple>

using namespace monoka;
using namespace monoka::test;

namespace {

// Keeps only hex digits, so spaces between pairs are ignored.
TBytes FromHex(const std::string& Hex)
{
    TBytes Out;
    std::string Digits;
    for (char C : Hex) {
        if (std::isxdigit(static_cast<unsigned char>(C))) Digits += C;
    }
    // Each two-digit pair is read in base 16. A final odd digit is dropped.
    for (std::size_t I = 0; I + 1 < Digits.size(); I += 2) Out.push_back(std::uint8_t(std::stoi(Digits.substr(I, 2), nullptr, 16)));
    return Out;
}

// The payload a component that has read nothing writes for a 640 × 480 picture, laid out by hand.
const char* const EmptyPayload640x480 =
    "45 78 69 66 00 00"                      // "Exif" 00 00
    "49 49 2A 00 08 00 00 00"                // II, 42, IFD0 at 8
    "06 00"                                  // IFD0: 6 entries
    "0F 01 02 00 01 00 00 00 00 00 00 00"    // Make: ASCII, 1, inline zero byte
    "10 01 02 00 01 00 00 00 00 00 00 00"    // Model
    "12 01 03 00 01 00 00 00 00 00 00 00"    // Orientation: SHORT 0
    "31 01 02 00 01 00 00 00 00 00 00 00"    // Software
    "32 01 02 00 14 00 00 00 56 00 00 00"    // DateTime: 20 bytes at 86
    "69 87 04 00 01 00 00 00 6A 00 00 00"    // Exif IFD at 106
    "00 00 00 00"                            // no next IFD
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // DateTime
    "0E 00"                                  // Exif IFD: 14 entries
    "27 88 03 00 01 00 00 00 00 00 00 00"    // ISOSpeedRatings 0
    "00 90 07 00 04 00 00 00 00 00 00 00"    // ExifVersion: 4 zero bytes
    "03 90 02 00 14 00 00 00 18 01 00 00"    // DateTimeOriginal at 280
    "04 90 02 00 14 00 00 00 2C 01 00 00"    // DateTimeDigitized at 300
    "06 92 0A 00 01 00 00 00 40 01 00 00"    // SubjectDistance: SRATIONAL at 320
    "07 92 03 00 01 00 00 00 00 00 00 00"    // MeteringMode
    "08 92 03 00 01 00 00 00 00 00 00 00"    // LightSource
    "09 92 03 00 01 00 00 00 00 00 00 00"    // Flash
    "0A 92 05 00 01 00 00 00 48 01 00 00"    // FocalLength: RATIONAL at 328
    "01 A0 03 00 01 00 00 00 00 00 00 00"    // ColorSpace
    "02 A0 04 00 01 00 00 00 80 02 00 00"    // PixelXDimension 640
    "03 A0 04 00 01 00 00 00 E0 01 00 00"    // PixelYDimension 480
    "17 A2 03 00 01 00 00 00 00 00 00 00"    // SensingMethod
    "05 A0 04 00 01 00 00 00 50 01 00 00"    // interoperability IFD at 336
    "00 00 00 00"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // DateTimeOriginal
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"  // DateTimeDigitized
    "00 00 00 00 00 00 00 00"                // SubjectDistance 0/0
    "00 00 00 00 00 00 00 00"                // FocalLength 0/0
    "02 00"                                  // interoperability IFD: 2 entries
    "01 00 02 00 04 00 00 00 52 39 38 00"    // InteroperabilityIndex "R98"
    "02 00 07 00 04 00 00 00 30 31 30 30"    // InteroperabilityVersion "0100"
    "00 00 00 00";

// One entry of a written block, with its value bytes wherever they stand.
struct TWrittenEntry {
    // TIFF type code, as annotated in the empty payload above: 2 ASCII, 3 SHORT, 4 LONG, 5
    // RATIONAL, 7 for the version bytes, 10 SRATIONAL.
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    // For values of at most four bytes this holds the value itself, starting at the field's first
    // byte. Otherwise it is an offset from the start of the TIFF header.
    std::uint32_t Field = 0;  // the value field as a number
    TBytes Value;             // count × unit bytes from the field or from the offset
};

// The written IFDs by name: 0 = IFD0, 1 = Exif IFD, 2 = interoperability IFD; tag -> entry.
struct TWrittenBlock {
    // Set by ParsePayload from the header's first byte. It decides the order Number reads bytes
    // in.
    bool Motorola = false;
    // Index 0 is IFD0, 1 the Exif IFD and 2 the interoperability IFD, each keyed by tag.
    std::map<std::uint16_t, TWrittenEntry> Ifd[3];
    // Combines Size bytes from At, least significant first, or most significant first when
    // Motorola is set. Big-endian 00 06 00 00 read with Size 4 gives 0x00060000.
    std::uint32_t Number(const TBytes& B, std::size_t At, int Size) const
    {
        std::uint32_t V = 0;
        for (int I = 0; I < Size; ++I) V |= std::uint32_t(B.at(At + std::size_t(I))) << (8 * (Motorola ? Size - 1 - I : I));
        return V;
    }
};

TWrittenBlock ParsePayload(const TBytes& Payload)
{
    TWrittenBlock Block;
    // Skips the 6-byte "Exif" 00 00 header, so every offset below is relative to the TIFF header,
    // as the writer's offsets are.
    const TBytes Tiff(Payload.begin() + 6, Payload.end());
    // "MM" marks big-endian; anything else is read as "II".
    Block.Motorola = Tiff.at(0) == 'M';
    // Bytes 4 to 7 of the TIFF header hold the offset of IFD0, which is 8 in every block written
    // here.
    std::uint32_t Offset = Block.Number(Tiff, 4, 4);
    // The IFDs are walked in a fixed order. The next one is found through the pointer tag met in
    // the current one, not through the next-IFD link.
    for (int Index = 0; Index < 3; ++Index) {
        const std::uint32_t Count = Block.Number(Tiff, Offset, 2);
        std::uint32_t Next = 0;
        for (std::uint32_t I = 0; I < Count; ++I) {
            const std::size_t At = Offset + 2 + 12 * I;
            TWrittenEntry E;
            const std::uint16_t Tag = std::uint16_t(Block.Number(Tiff, At, 2));
            E.Type = std::uint16_t(Block.Number(Tiff, At + 2, 2));
            E.Count = Block.Number(Tiff, At + 4, 4);
            E.Field = Block.Number(Tiff, At + 8, 4);
            // Bytes per unit: SHORT 2, LONG 4, either rational 8, and 1 for ASCII and the version
            // bytes.
            const std::uint32_t Unit = E.Type == 3 ? 2 : E.Type == 4 ? 4 : E.Type == 5 || E.Type == 10 ? 8 : 1;
            // Values over four bytes are read at the offset in the field, shorter ones from the
            // field itself. The 20-byte DateTime, for example, is read at 86.
            const std::size_t From = Unit * E.Count > 4 ? E.Field : At + 8;
            E.Value.assign(Tiff.begin() + std::ptrdiff_t(From), Tiff.begin() + std::ptrdiff_t(From + Unit * E.Count));
            // 34665 is the Exif IFD pointer and 40965 the interoperability pointer, as the empty
            // payload shows.
            if (Tag == 34665 || Tag == 40965) Next = E.Field;
            Block.Ifd[Index][Tag] = E;
        }
        // Follows the pointer found in this IFD to reach the next one.
        Offset = Next;
    }
    return Block;
}

class ExifWriter : public ::testing::Test {
protected:
    // Fresh keeps the untouched 640 × 480 picture, both to restore the file before each write and
    // to compare against after one.
    void SetUp() override
    {
        Target = Dir.File("out.jpg");
        WriteFreshJpeg(Target, 640, 480);
        Fresh = ReadWholeFile(Target);
    }
    // Writes the block of Info into a fresh picture and returns the block's IFDs.
    TWrittenBlock WriteAndParse(const TExifInfo& Info)
    {
        // WriteExif inserts a new APP1 in front of any already there, so the file is restored
        // first or blocks would pile up.
        WriteWholeFile(Target, Fresh);
        Info.WriteExif(Target);
        // Payload 0 is the first APP1 in the file, which is the block just inserted.
        const auto Payloads = App1Payloads(ReadWholeFile(Target));
        EXPECT_FALSE(Payloads.empty());
        return ParsePayload(Payloads.at(0));
    }
    // Nothing but the target in the folder: no temporary file was left behind.
    bool FolderHoldsOnlyTheTarget() const
    {
        int Files = 0;
        // Every other entry adds 100 and the target adds 1, so the total is 1 only when the target
        // stands alone.
        for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Files += E.path().filename() != "out.jpg" ? 100 : 1;
        return Files == 1;
    }

    TTempDir Dir;
    std::string Target;
    TBytes Fresh;
};

// Turns a text into its bytes for comparing against value bytes.
TBytes Bytes(const std::string& Text) { return ToBytes(Text); }

}  // namespace

TEST_F(ExifWriter, EmptyComponentWritesThe374ByteBlockAfterSoi)
{
    TExifInfo Info;
    Info.WriteExif(Target);
    const TBytes Written = ReadWholeFile(Target);
    const TBytes Payload = FromHex(EmptyPayload640x480);
    // The hand-laid bytes are 6 + 8 + 2 + 6 × 12 + 4 + 20 + 2 + 14 × 12 + 4 + 40 + 16 + 2 + 24 + 4
    // = 372.
    ASSERT_EQ(Payload.size(), 372u);
    // The file grows by the FF E1 marker, the two length bytes and the payload.
    ASSERT_EQ(Written.size(), Fresh.size() + 4 + 372);
    // The segment length counts its own two bytes: 372 + 2 = 374 = 0x0176, written big-endian as
    // JPEG requires.
    EXPECT_EQ(TBytes(Written.begin(), Written.begin() + 6), (TBytes{0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x76}));  // L = 374
    EXPECT_EQ(TBytes(Written.begin() + 6, Written.begin() + 6 + 372), Payload);
    EXPECT_EQ(TBytes(Written.begin() + 6, Written.begin() + 22), FromHex("45 78 69 66 00 00 49 49 2A 00 08 00 00 00 06 00"));
    // 378 = 2 bytes of SOI + 4 + 372. Everything after the inserted block is the fresh file after
    // its SOI, unchanged.
    EXPECT_EQ(TBytes(Written.begin() + 378, Written.end()), TBytes(Fresh.begin() + 2, Fresh.end()));
    // Shows that WriteExif left no temporary file beside the target.
    EXPECT_TRUE(FolderHoldsOnlyTheTarget());
}

TEST_F(ExifWriter, MotorolaOrderWritesEveryNumberMostSignificantByteFirst)
{
    TExifInfo Info;
    Info.MotorolaOrder = 1;
    Info.Orientation = TExifOrientation::eoRightTop;
    Info.XResolution = {"72/1", 72};
    Info.MeteringMode = {"", 5};
    Info.WriteExif(Target);
    const TBytes Payload = App1Payloads(ReadWholeFile(Target)).at(0);
    // The header reads 4D 4D 00 2A with IFD0 at 00 00 00 08, and IFD0 has 7 entries: the six of
    // the empty block plus XResolution.
    EXPECT_EQ(TBytes(Payload.begin() + 6, Payload.begin() + 16), FromHex("4D 4D 00 2A 00 00 00 08 00 07"));
    const TWrittenBlock Block = ParsePayload(Payload);
    EXPECT_EQ(Block.Ifd[0].at(274).Value, FromHex("00 06"));
    EXPECT_EQ(Block.Ifd[0].at(274).Field, 0x00060000u);  // a SHORT fills the first two bytes of its field
    // 72/1 is written as two big-endian LONGs.
    EXPECT_EQ(Block.Ifd[0].at(282).Value, FromHex("00 00 00 48 00 00 00 01"));
    EXPECT_EQ(Block.Ifd[1].at(37383).Value, FromHex("00 05"));
    // PixelXDimension 640 as a big-endian LONG.
    EXPECT_EQ(Block.Ifd[1].at(40962).Value, FromHex("00 00 02 80"));
    // ASCII bytes keep their order whatever the block's byte order.
    EXPECT_EQ(Block.Ifd[2].at(1).Value, Bytes(std::string("R98\0", 4)));
}

TEST_F(ExifWriter, TextsStandInlineOrInTheValueArea)
{
    TExifInfo Info;
    Info.Make = "abc";
    Info.Model = "abcd";
    Info.Software = "Sw";
    Info.DateTime = "2008:07:31 10:38:11";
    Info.DateTimeOriginal = "2008:07:31 10:38:11 and more";  // longer than its count: written whole
    Info.ImageDescription = "desc";
    Info.Copyright = "(c)";
    Info.SubSecTimeOriginal = "42";
    Info.UserComment = {"abc"};
    TWrittenBlock B = WriteAndParse(Info);
    // "abc" plus its zero byte is 4 bytes, so it fits inline and the field holds the text itself.
    EXPECT_EQ(B.Ifd[0].at(271).Count, 4u);
    EXPECT_EQ(B.Ifd[0].at(271).Field, B.Number(Bytes(std::string("abc\0", 4)), 0, 4));  // inline
    // "abcd" plus its zero byte is 5 bytes, so it goes to the value area.
    EXPECT_EQ(B.Ifd[0].at(272).Count, 5u);
    EXPECT_EQ(B.Ifd[0].at(272).Value, Bytes(std::string("abcd\0", 5)));
    EXPECT_EQ(B.Ifd[0].at(270).Value, Bytes(std::string("desc\0", 5)));
    EXPECT_EQ(B.Ifd[0].at(33432).Value, Bytes(std::string("(c)\0", 4)));
    EXPECT_EQ(B.Ifd[0].at(306).Count, 20u);
    EXPECT_EQ(B.Ifd[0].at(306).Value, Bytes(std::string("2008:07:31 10:38:11\0", 20)));
    // The count stays 20 although the written text is longer.
    EXPECT_EQ(B.Ifd[1].at(36867).Count, 20u);
    // An empty DateTimeDigitized is still written as 20 zero bytes.
    EXPECT_EQ(B.Ifd[1].at(36868).Value, TBytes(20, 0));
    EXPECT_EQ(B.Ifd[1].at(37521).Value, Bytes(std::string("42\0", 3)));
    // Here UserComment is written as type 2 with no 8-byte code: "abc", CR LF and a zero byte make
    // 6.
    EXPECT_EQ(B.Ifd[1].at(37510).Type, 2);
    EXPECT_EQ(B.Ifd[1].at(37510).Count, 6u);
    EXPECT_EQ(B.Ifd[1].at(37510).Value, Bytes(std::string("abc\r\n\0", 6)));
    // The long text went whole into the value area: the next value starts after its zero byte.
    EXPECT_EQ(B.Ifd[1].at(36868).Field - B.Ifd[1].at(36867).Field, Info.DateTimeOriginal.size() + 1);
    // Two lines each end in CR LF.
    Info.UserComment = {"one", "", "two"};
    B = WriteAndParse(Info);
    // The empty middle line still gets its CR LF: 3 + 2 + 2 + 3 + 2 + 1 = 13 bytes.
    EXPECT_EQ(B.Ifd[1].at(37510).Value, Bytes(std::string("one\r\n\r\ntwo\r\n\0", 13)));
}

TEST_F(ExifWriter, OptionalEntriesFollowTheirConditions)
{
    TExifInfo Info;
    // Empty texts or zero values leave these out.
    Info.XResolution = {"0/1", 0};
    // ExposureProgram has a value but empty text, so it is left out. The same goes for
    // FocalPlaneResolutionUnit.
    Info.ExposureProgram = {"", 2};
    Info.FocalPlaneResolutionUnit = {"", 2};
    TWrittenBlock B = WriteAndParse(Info);
    // The counts match the empty block's 6, 14 and 2.
    EXPECT_EQ(B.Ifd[0].size(), 6u);
    EXPECT_EQ(B.Ifd[1].size(), 14u);
    EXPECT_EQ(B.Ifd[2].size(), 2u);

    Info.XResolution = {"72/1", 72};
    Info.YResolution = {"72/1", 72};
    Info.ResolutionUnit = {"inch", 2};
    Info.ExposureTime = {"1/160", 0.00625};
    Info.FNumber = {"71/10", 7.1};
    Info.ExposureProgram = {"x", 2};
    Info.CompressedBitsPerPixel = {"3/1", 3};
    Info.ShutterSpeedValue = {"-1/3", 0};
    Info.ApertureValue = {"5/1", 5};
    Info.BrightnessValue = {"1/1", 1};
    Info.ExposureBiasValue = {"0/1", 0};
    Info.MaxApertureValue = {"3/1", 3};
    Info.SubSecTime = "1";
    Info.SubSecTimeOriginal = "2";
    Info.SubSecTimeDigitized = "3";
    Info.FlashpixVersion = "0100";
    Info.FocalPlaneXResolution = {"1/1", 1};
    Info.FocalPlaneYResolution = {"1/1", 1};
    Info.FocalPlaneResolutionUnit = {"x", 3};
    Info.UserComment = {"c"};
    B = WriteAndParse(Info);
    // Nine IFD0 entries are the six fixed ones plus XResolution, YResolution and ResolutionUnit.
    EXPECT_EQ(B.Ifd[0].size(), 9u);
    // 31 = 14 + the 17 entries set above. ShutterSpeedValue and ExposureBiasValue count even with
    // value 0, so not every entry is dropped on a zero value.
    EXPECT_EQ(B.Ifd[1].size(), 31u);
    // Ascending by tag, the interoperability pointer last.
    std::vector<std::uint16_t> Order;
    const TBytes Payload = App1Payloads(ReadWholeFile(Target)).at(0);
    EXPECT_EQ(B.Ifd[1].at(41488).Value, FromHex("03 00"));
    EXPECT_EQ(B.Ifd[1].at(34850).Value, FromHex("02 00"));
    // 37377, ShutterSpeedValue, is SRATIONAL. 37378 below is RATIONAL.
    EXPECT_EQ(B.Ifd[1].at(37377).Type, 10);
    EXPECT_EQ(B.Ifd[1].at(37379).Type, 10);
    EXPECT_EQ(B.Ifd[1].at(37380).Type, 10);
    EXPECT_EQ(B.Ifd[1].at(37382).Type, 10);
    EXPECT_EQ(B.Ifd[1].at(37378).Type, 5);
    // IFD0 has 9 entries here and its ninth is the Exif pointer. Its field sits at 8 + 2 + 12 × 8
    // + 8 in the TIFF bytes, and adding 6 skips the Exif header. This relies on the default
    // little-endian order.
    const std::size_t ExifIfdAt = 6 + B.Number(TBytes(Payload.begin() + 6, Payload.end()), 8 + 2 + 12 * 8 + 8, 4);
    // Each tag is read little-endian from the first two bytes of its 12-byte entry.
    for (std::size_t I = 0; I < 31; ++I) Order.push_back(std::uint16_t(Payload[ExifIfdAt + 2 + 12 * I] | Payload[ExifIfdAt + 3 + 12 * I] << 8));
    EXPECT_EQ(Order.back(), 40965);
    // All entries but the last ascend. The interoperability pointer comes last even though 41488
    // and 41495 are larger than 40965.
    EXPECT_TRUE(std::is_sorted(Order.begin(), Order.end() - 1));
}

TEST_F(ExifWriter, NumbersComeFromTheFieldsAndTheSavedPicture)
{
    TExifInfo Info;
    Info.PixelXDimension = 4000;  // not used: the saved picture's size is written
    Info.PixelYDimension = 3000;
    Info.ISOSpeedRatings = 400;
    Info.MeteringMode = {"", 9};
    Info.LightSource = {"", 21};
    Info.Flash = {"", 0x19};
    Info.ColorSpace = {"", 65535};
    Info.SensingMethod = {"", 2};
    Info.ExifVersion = "0220";
    const struct {
        TExifOrientation Kind;
        std::uint16_t Written;
    } Orientations[] = {{TExifOrientation::eoBottomRight, 3}, {TExifOrientation::eoBottomLeft, 4}, {TExifOrientation::eoUnknown, 0}};
    for (const auto& O : Orientations) {
        Info.Orientation = O.Kind;
        const TWrittenBlock B = WriteAndParse(Info);
        // Orientation is a little-endian SHORT, and eoUnknown is written as 0.
        EXPECT_EQ(B.Ifd[0].at(274).Value, (TBytes{std::uint8_t(O.Written), 0}));
        // 640 × 480 comes from the fresh picture, not from the 4000 × 3000 set above.
        EXPECT_EQ(B.Ifd[1].at(40962).Field, 640u);
        EXPECT_EQ(B.Ifd[1].at(40963).Field, 480u);
        // 400 = 0x0190, written little-endian.
        EXPECT_EQ(B.Ifd[1].at(34855).Value, FromHex("90 01"));
        // MeteringMode 9 and Flash 0x19 have no display text, yet their codes are still written: 9
        // as 09 00, 21 as 15 00.
        EXPECT_EQ(B.Ifd[1].at(37383).Value, FromHex("09 00"));
        EXPECT_EQ(B.Ifd[1].at(37384).Value, FromHex("15 00"));
        EXPECT_EQ(B.Ifd[1].at(37385).Value, FromHex("19 00"));
        EXPECT_EQ(B.Ifd[1].at(40961).Value, FromHex("FF FF"));
        EXPECT_EQ(B.Ifd[1].at(41495).Value, FromHex("02 00"));
        EXPECT_EQ(B.Ifd[1].at(36864).Value, Bytes("0220"));
    }
}

TEST_F(ExifWriter, RationalTextsKeepTheirValueSignedOrUnsigned)
{
    // FocalLength is written RATIONAL, ShutterSpeedValue SRATIONAL; a part only an unsigned
    // rational can hold (a camera's SubjectDistance "infinity", 4294967295/1) keeps its value,
    // and an entry written signed then takes the unsigned type it was read with.
    const struct {
        const char* Text;
        const char* Bytes;
        std::uint16_t SignedEntryType;
    } Cases[] = {
        {"72/1", "48 00 00 00 01 00 00 00", 10},
        {"4294967295/1", "FF FF FF FF 01 00 00 00", 5},
        {"10/2684354560", "0A 00 00 00 00 00 00 A0", 5},
        {"2147483648/1", "00 00 00 80 01 00 00 00", 5},
        {"2147483647/2147483647", "FF FF FF 7F FF FF FF 7F", 10},
        {"-1/3", "FF FF FF FF 03 00 00 00", 10},
        {"4294967296/1", "00 00 00 00 01 00 00 00", 10},  // beyond 32 bits: 0
        {"5", "05 00 00 00 00 00 00 00", 10},
        {"1/2/3", "01 00 00 00 00 00 00 00", 10},  // "2/3" is no number
        {"abc/7", "00 00 00 00 07 00 00 00", 10},
        {"", "00 00 00 00 00 00 00 00", 10},
    };
    for (const auto& C : Cases) {
        TExifInfo Info;
        // Only the Text parts are set. Writing parses the text and does not use the value.
        Info.FocalLength.Text = C.Text;
        Info.ShutterSpeedValue.Text = C.Text;
        const TWrittenBlock B = WriteAndParse(Info);
        EXPECT_EQ(B.Ifd[1].at(37386).Value, FromHex(C.Bytes)) << C.Text;
        // FocalLength is RATIONAL whatever its text. ShutterSpeedValue is SRATIONAL unless a part
        // exceeds 2147483647, as 2147483648/1 and 10/2684354560 (0xA0000000) do.
        EXPECT_EQ(B.Ifd[1].at(37386).Type, 5) << C.Text;
        // With empty text only FocalLength is checked. FocalLength is always written, as the empty
        // block shows.
        if (*C.Text) {
            EXPECT_EQ(B.Ifd[1].at(37377).Value, FromHex(C.Bytes)) << C.Text;
            EXPECT_EQ(B.Ifd[1].at(37377).Type, C.SignedEntryType) << C.Text;
        }
    }
}

TEST_F(ExifWriter, VersionTextsFillFourBytesAndLongerOnesAreCut)
{
    TExifInfo Info;
    // Five characters are cut to four, giving "0230".
    Info.ExifVersion = "02301";
    Info.FlashpixVersion = "01";
    TWrittenBlock B = WriteAndParse(Info);
    EXPECT_EQ(B.Ifd[1].at(36864).Count, 4u);
    EXPECT_EQ(B.Ifd[1].at(36864).Value, Bytes("0230"));
    // "01" is padded with zero bytes to four.
    EXPECT_EQ(B.Ifd[1].at(40960).Value, Bytes(std::string("01\0\0", 4)));
}

TEST_F(ExifWriter, AnApp1AlreadyInTheFileStaysBehindTheNewOne)
{
    // A real camera file that already holds an APP1 block.
    const TBytes Original = ReadWholeFile(CorpusDir() + "/camera/Canon_40D.jpg");
    WriteWholeFile(Target, Original);
    TExifInfo Info;
    Info.Make = "New";
    Info.WriteExif(Target);
    const TBytes Written = ReadWholeFile(Target);
    // The inserted segment is its marker, its length and its payload.
    const std::size_t Inserted = 4 + App1Payloads(Written).at(0).size();
    // The original file after its SOI follows the new block unchanged.
    EXPECT_EQ(TBytes(Written.begin() + 2 + std::ptrdiff_t(Inserted), Written.end()), TBytes(Original.begin() + 2, Original.end()));
    // Reading takes the first block again: ours.
    TExifInfo Back;
    Back.SetImageFileName(Target);
    EXPECT_EQ(Back.Make, "New");
    // 100 is written by WriteExif from the picture itself rather than from a TExifInfo field.
    EXPECT_EQ(Back.PixelXDimension, 100u);
}

TEST_F(ExifWriter, ErrorsNameTheFileAndLeaveItUntouched)
{
    TExifInfo Info;
    try {
        Info.WriteExif(Dir.File("missing.jpg"));
        FAIL();
    } catch (const EFOpenError& E) {
        // Opening a missing file fails with its name in the message.
        EXPECT_EQ(E.Message(), Dir.File("missing.jpg") + " は存在しないか、または開けません。");
    }
    const struct {
        TBytes Content;
        const char* Expected;  // the message, or empty for the error's own text
    } Cases[] = {
        {Bytes("BM this is no JPEG"), " は無効なファイルです。"},
        {TBytes{0xFF}, ""},                          // shorter than 2 bytes: the stream read error
        {TBytes{0xFF, 0xD8, 0xFF, 0xD9}, ""},        // no frame header to measure
    };
    for (const auto& C : Cases) {
        WriteWholeFile(Target, C.Content);
        try {
            Info.WriteExif(Target);
            ADD_FAILURE() << "no error";
        } catch (const EFOpenError& E) {
            // For EFOpenError the message is the target followed by the case's text.
            EXPECT_EQ(E.Message(), Target + C.Expected);
        } catch (const Exception& E) {
            // Any other exception is accepted only where no message is expected.
            EXPECT_STREQ(C.Expected, "") << E.Message();
        }
        // After every failure the file's bytes are exactly what was written.
        EXPECT_EQ(ReadWholeFile(Target), C.Content);
        EXPECT_TRUE(FolderHoldsOnlyTheTarget());
    }
    WriteWholeFile(Target, TBytes{0xFF});
    // The 1-byte file fails with EReadError specifically.
    EXPECT_THROW(Info.WriteExif(Target), EReadError);
}

TEST_F(ExifWriter, ABlockTooLargeForOneSegmentIsRefused)
{
    TExifInfo Info;
    // 65533 payload bytes fit exactly: 372 for the empty block, and a comment entry whose
    // text and zero byte take the rest (the entry itself takes 12 bytes).
    Info.UserComment = {std::string(65533 - 372 - 12 - 3, 'x')};
    WriteWholeFile(Target, Fresh);
    Info.WriteExif(Target);
    const TBytes Written = ReadWholeFile(Target);
    // Length FF FF = 65535 = the 65533-byte payload plus the two length bytes.
    EXPECT_EQ(TBytes(Written.begin() + 2, Written.begin() + 6), FromHex("FF E1 FF FF"));
    EXPECT_EQ(App1Payloads(Written).at(0).size(), 65533u);

    // One more byte makes the block 65534, past what one segment can hold.
    Info.UserComment[0] += 'x';
    WriteWholeFile(Target, Fresh);
    try {
        Info.WriteExif(Target);
        FAIL();
    } catch (const EFOpenError& E) {
        EXPECT_EQ(E.Message(), Target + ": EXIF ブロックが大きすぎます (65534 バイト、最大 65533 バイト)。");
    }
    // The refused write leaves the fresh picture as it was.
    EXPECT_EQ(ReadWholeFile(Target), Fresh);
    EXPECT_TRUE(FolderHoldsOnlyTheTarget());
}

TEST_F(ExifWriter, WhatWasReadIsWrittenBack)
{
    // A hand-made "MM" block with every written tag: the block written from what was read
    // reads back to the same fields.
    const TTiffMaker M(true);
    const TBytes File = JpegFile({ExifSegment(M.Build({
        {{M.Ascii(270, "desc"), M.Ascii(271, "Make"), M.Ascii(272, "Model"), M.Short(274, 3), M.Rational(282, 300, 1),
          M.Rational(283, 301, 1), M.Short(296, 2), M.Ascii(305, "Soft"), M.Ascii(306, "2001:02:03 04:05:06"), M.Ascii(33432, "(c) me"),
          M.Pointer(34665, 1)}},
        {{M.Rational(33434, 1, 60), M.Rational(33437, 28, 10), M.Short(34850, 2), M.Short(34855, 200), M.Undefined(36864, ToBytes("0221")),
          M.Ascii(36867, "2001:02:03 04:05:07"), M.Ascii(36868, "2001:02:03 04:05:08"), M.Rational(37122, 2, 1),
          M.SRational(37377, -483328, 65536), M.Rational(37378, 368640, 65536), M.SRational(37379, -7, 10), M.SRational(37380, -1, 3),
          M.Rational(37381, 3, 1), M.SRational(37382, 12, 10), M.Short(37383, 5), M.Short(37384, 1), M.Short(37385, 7),
          M.Rational(37386, 135, 1), M.Undefined(37510, ToBytes(std::string("ASCII\0\0\0note", 12))), M.Ascii(37520, "01"),
          M.Ascii(37521, "02"), M.Ascii(37522, "03"), M.Undefined(40960, ToBytes("0100")), M.Short(40961, 1), M.Long(40962, 9),
          M.Long(40963, 9), M.Rational(41486, 3888000, 876), M.Rational(41487, 2592000, 583), M.Short(41488, 3), M.Short(41495, 2)}},
    }))});
    WriteWholeFile(Dir.File("in.jpg"), File);
    TExifInfo In;
    In.SetImageFileName(Dir.File("in.jpg"));
    // In is written into the fresh 640 × 480 target, not into in.jpg.
    In.WriteExif(Target);
    TExifInfo Back;
    Back.SetImageFileName(Target);
    // The byte order read from the source is kept in the written block.
    EXPECT_EQ(Back.MotorolaOrder, 1);
    for (const auto& [Name, A, B] : std::vector<std::tuple<const char*, std::string, std::string>>{
             {"ImageDescription", In.ImageDescription, Back.ImageDescription}, {"Make", In.Make, Back.Make},
             {"Model", In.Model, Back.Model}, {"Software", In.Software, Back.Software}, {"DateTime", In.DateTime, Back.DateTime},
             {"Copyright", In.Copyright, Back.Copyright}, {"XResolution", In.XResolution.Text, Back.XResolution.Text},
             {"YResolution", In.YResolution.Text, Back.YResolution.Text}, {"ResolutionUnit", In.ResolutionUnit.Text, Back.ResolutionUnit.Text},
             {"ExposureTime", In.ExposureTime.Text, Back.ExposureTime.Text}, {"FNumber", In.FNumber.Text, Back.FNumber.Text},
             {"ExposureProgram", In.ExposureProgram.Text, Back.ExposureProgram.Text}, {"ExifVersion", In.ExifVersion, Back.ExifVersion},
             {"DateTimeOriginal", In.DateTimeOriginal, Back.DateTimeOriginal},
             {"DateTimeDigitized", In.DateTimeDigitized, Back.DateTimeDigitized},
             {"CompressedBitsPerPixel", In.CompressedBitsPerPixel.Text, Back.CompressedBitsPerPixel.Text},
             {"ShutterSpeedValue", In.ShutterSpeedValue.Text, Back.ShutterSpeedValue.Text},
             {"ApertureValue", In.ApertureValue.Text, Back.ApertureValue.Text},
             {"BrightnessValue", In.BrightnessValue.Text, Back.BrightnessValue.Text},
             {"ExposureBiasValue", In.ExposureBiasValue.Text, Back.ExposureBiasValue.Text},
             {"MaxApertureValue", In.MaxApertureValue.Text, Back.MaxApertureValue.Text},
             {"SubjectDistance", In.SubjectDistance.Text, Back.SubjectDistance.Text},
             {"MeteringMode", In.MeteringMode.Text, Back.MeteringMode.Text}, {"LightSource", In.LightSource.Text, Back.LightSource.Text},
             {"Flash", In.Flash.Text, Back.Flash.Text}, {"FocalLength", In.FocalLength.Text, Back.FocalLength.Text},
             {"SubSecTime", In.SubSecTime, Back.SubSecTime}, {"SubSecTimeOriginal", In.SubSecTimeOriginal, Back.SubSecTimeOriginal},
             {"SubSecTimeDigitized", In.SubSecTimeDigitized, Back.SubSecTimeDigitized},
             {"FlashpixVersion", In.FlashpixVersion, Back.FlashpixVersion}, {"ColorSpace", In.ColorSpace.Text, Back.ColorSpace.Text},
             {"FocalPlaneXResolution", In.FocalPlaneXResolution.Text, Back.FocalPlaneXResolution.Text},
             {"FocalPlaneYResolution", In.FocalPlaneYResolution.Text, Back.FocalPlaneYResolution.Text},
             {"FocalPlaneResolutionUnit", In.FocalPlaneResolutionUnit.Text, Back.FocalPlaneResolutionUnit.Text},
             {"SensingMethod", In.SensingMethod.Text, Back.SensingMethod.Text},
         }) {
        // Each field must be non-empty so the comparison does not pass on two empty texts.
        EXPECT_FALSE(A.empty()) << Name;
        EXPECT_EQ(A, B) << Name;
    }
    EXPECT_EQ(Back.Orientation, TExifOrientation::eoBottomRight);
    EXPECT_EQ(Back.ISOSpeedRatings, 200);
    // 640 × 480 comes from the target picture, not from the 9 × 9 in the source block.
    EXPECT_EQ(Back.PixelXDimension, 640u);
    EXPECT_EQ(Back.PixelYDimension, 480u);
    EXPECT_EQ(Back.UserComment, (std::vector<std::string>{"note\r\n"}));  // written as ASCII, read back with its line end
}
