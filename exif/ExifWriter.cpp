// ExifWriter.cpp: builds an APP1 "Exif" segment from the fields of TExifInfo (TIFF 6.0 section 2,
// EXIF 2.2 4.6) and inserts it right after the SOI marker of an existing JPEG file.
#include "exif/ExifInfo.h"
#include "platform/Exceptions.h"
#include "platform/JpegFrameHeader.h"
#include "platform/Streams.h"

#include <array>
#include <filesystem>

namespace monoka {

namespace {

enum TTiffType : std::uint16_t { ttAscii = 2, ttShort = 3, ttLong = 4, ttRational = 5, ttUndefined = 7, ttSRational = 10 };

// One part of a rational's text as its 32 bits: a signed 32-bit decimal, else plain digits of
// an unsigned value beyond the signed range (Unsigned set), else 0.
std::uint32_t RationalPart(const std::string& Text, bool& Unsigned)
{
    std::int32_t Signed = 0;
    if (TryStrToInt(Text, Signed)) return static_cast<std::uint32_t>(Signed);
    if (Text.empty() || Text.size() > 10) return 0;
    std::uint64_t Value = 0;
    for (const char C : Text) {
        if (C < '0' || C > '9') return 0;
        Value = Value * 10 + std::uint64_t(C - '0');
    }
    if (Value > 0xFFFFFFFFu) return 0;
    Unsigned = true;
    return static_cast<std::uint32_t>(Value);
}

// One entry as it will be written. Values of up to 4 bytes stand in the entry's value field;
// larger ones go to the IFD's value area and the field holds their offset.
struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::array<std::uint8_t, 4> Field{};
    std::vector<std::uint8_t> Area;
    bool InArea = false;
    bool IfdPointer = false;  // the value is the offset of the next IFD written
};

TEntry NewEntry(std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count)
{
    TEntry E;
    E.Tag = Tag;
    E.Type = Type;
    E.Count = Count;
    return E;
}

// The first bytes of Value, up to 4, into an entry's value field; the rest stays zero.
void PutInField(TEntry& E, const std::string& Value)
{
    for (std::size_t I = 0; I < Value.size() && I < E.Field.size(); ++I) E.Field[I] = static_cast<std::uint8_t>(Value[I]);
}

class TTiffBuilder {
public:
    explicit TTiffBuilder(bool Motorola) : FMotorola(Motorola) {}

    // Numbers in the block's byte order: "MM" most significant byte first, "II" least.
    void Put16(std::uint8_t* At, std::uint16_t V) const
    {
        At[FMotorola ? 0 : 1] = static_cast<std::uint8_t>(V >> 8);
        At[FMotorola ? 1 : 0] = static_cast<std::uint8_t>(V);
    }
    void Put32(std::uint8_t* At, std::uint32_t V) const
    {
        for (int I = 0; I < 4; ++I) At[FMotorola ? 3 - I : I] = static_cast<std::uint8_t>(V >> (8 * I));
    }
    void Append16(std::vector<std::uint8_t>& To, std::uint16_t V) const
    {
        std::uint8_t B[2];
        Put16(B, V);
        To.insert(To.end(), B, B + 2);
    }
    void Append32(std::vector<std::uint8_t>& To, std::uint32_t V) const
    {
        std::uint8_t B[4];
        Put32(B, V);
        To.insert(To.end(), B, B + 4);
    }

    // ASCII with count C: inline when the text and its zero fit 4 bytes and C does too;
    // otherwise the text, its zero byte and zeros up to C bytes in the value area (a text
    // longer than C - 1 goes whole, with its zero byte).
    TEntry Text(std::uint16_t Tag, const std::string& Value, std::uint32_t Count) const
    {
        TEntry E = NewEntry(Tag, ttAscii, Count);
        if (Value.size() + 1 <= 4 && Count <= 4) {
            PutInField(E, Value);
        } else {
            E.InArea = true;
            E.Area.assign(Value.begin(), Value.end());
            E.Area.push_back(0);
            if (E.Area.size() < Count) E.Area.resize(Count, 0);
        }
        return E;
    }
    TEntry Text(std::uint16_t Tag, const std::string& Value) const
    {
        return Text(Tag, Value, static_cast<std::uint32_t>(Value.size() + 1));
    }
    TEntry Short(std::uint16_t Tag, std::uint32_t Value) const
    {
        TEntry E = NewEntry(Tag, ttShort, 1);
        Put16(E.Field.data(), static_cast<std::uint16_t>(Value));
        return E;
    }
    TEntry Long(std::uint16_t Tag, std::uint32_t Value) const
    {
        TEntry E = NewEntry(Tag, ttLong, 1);
        Put32(E.Field.data(), Value);
        return E;
    }
    // The rational's text "n/d" back to its two numbers: each part a signed 32-bit decimal, or
    // an unsigned one from 2^31 to 2^32 - 1 as only an unsigned RATIONAL holds it (4294967295/1
    // is a camera's "infinity"); 0 when it is empty, not a number or out of range. The 32 bits
    // are written as they are. An unsigned part in an entry written signed keeps its value by
    // writing that entry unsigned, the type it was read with.
    TEntry Rational(std::uint16_t Tag, std::uint16_t Type, const std::string& Text) const
    {
        const std::size_t Slash = Text.find('/');
        const std::string NumeratorText = Text.substr(0, Slash);
        const std::string DenominatorText = Slash == std::string::npos ? std::string() : Text.substr(Slash + 1);
        bool Unsigned = false;
        const std::uint32_t Numerator = RationalPart(NumeratorText, Unsigned);
        const std::uint32_t Denominator = RationalPart(DenominatorText, Unsigned);
        TEntry E = NewEntry(Tag, Unsigned ? std::uint16_t(ttRational) : Type, 1);
        E.InArea = true;
        E.Area.resize(8);
        Put32(E.Area.data(), Numerator);
        Put32(E.Area.data() + 4, Denominator);
        return E;
    }
    // UNDEFINED, count 4, in the value field. A longer text keeps its first 4 bytes: more
    // would not fit the field and would break the entry's count.
    TEntry Fixed(std::uint16_t Tag, const std::string& Value) const
    {
        TEntry E = NewEntry(Tag, ttUndefined, 4);
        PutInField(E, Value);
        return E;
    }
    TEntry Pointer(std::uint16_t Tag) const
    {
        TEntry E = NewEntry(Tag, ttLong, 1);
        E.IfdPointer = true;
        return E;
    }

    // Appends one IFD and its value area to Payload, whose TIFF header starts at byte 6.
    //   2 bytes   entry count
    //   N × 12    entries in the order given
    //   4 bytes   next IFD: 0
    //   area      the larger values in entry order; the next IFD follows right after it
    void WriteIfd(std::vector<std::uint8_t>& Payload, const std::vector<TEntry>& Entries) const
    {
        const std::uint32_t IfdOffset = static_cast<std::uint32_t>(Payload.size() - 6);
        const std::uint32_t AreaOffset = IfdOffset + 2 + 12 * static_cast<std::uint32_t>(Entries.size()) + 4;
        std::uint32_t AreaSize = 0;
        for (const TEntry& E : Entries) AreaSize += static_cast<std::uint32_t>(E.Area.size());

        Append16(Payload, static_cast<std::uint16_t>(Entries.size()));
        std::uint32_t AreaUsed = 0;
        for (const TEntry& E : Entries) {
            Append16(Payload, E.Tag);
            Append16(Payload, E.Type);
            Append32(Payload, E.Count);
            if (E.IfdPointer) {
                Append32(Payload, AreaOffset + AreaSize);
            } else if (E.InArea) {
                Append32(Payload, AreaOffset + AreaUsed);
                AreaUsed += static_cast<std::uint32_t>(E.Area.size());
            } else {
                Payload.insert(Payload.end(), E.Field.begin(), E.Field.end());
            }
        }
        Append32(Payload, 0);
        for (const TEntry& E : Entries) Payload.insert(Payload.end(), E.Area.begin(), E.Area.end());
    }

private:
    bool FMotorola;
};

}  // namespace

// APP1 payload:
//   6 bytes   "Exif", 00, 00
//   8 bytes   TIFF header: "II" or "MM", 42, IFD0 offset 8
//   IFD0 and its value area, the Exif IFD and its value area, the interoperability IFD
std::vector<std::uint8_t> TExifInfo::BuildExifPayload(std::uint32_t PictureWidth, std::uint32_t PictureHeight) const
{
    const TTiffBuilder B(MotorolaOrder != 0);
    std::vector<std::uint8_t> Payload = {'E', 'x', 'i', 'f', 0, 0};
    Payload.push_back(MotorolaOrder ? 'M' : 'I');
    Payload.push_back(MotorolaOrder ? 'M' : 'I');
    B.Append16(Payload, 42);
    B.Append32(Payload, 8);

    std::vector<TEntry> Ifd0;
    if (!ImageDescription.empty()) Ifd0.push_back(B.Text(270, ImageDescription));
    Ifd0.push_back(B.Text(271, Make));
    Ifd0.push_back(B.Text(272, Model));
    Ifd0.push_back(B.Short(274, OrientationToExif(Orientation)));
    if (XResolution.Value != 0) Ifd0.push_back(B.Rational(282, ttRational, XResolution.Text));
    if (YResolution.Value != 0) Ifd0.push_back(B.Rational(283, ttRational, YResolution.Text));
    if (ResolutionUnit.Value != 0) Ifd0.push_back(B.Short(296, ResolutionUnit.Value));
    Ifd0.push_back(B.Text(305, Software));
    Ifd0.push_back(B.Text(306, DateTime, 20));
    if (!Copyright.empty()) Ifd0.push_back(B.Text(33432, Copyright));
    Ifd0.push_back(B.Pointer(34665));
    B.WriteIfd(Payload, Ifd0);

    std::string Comment;
    for (const std::string& Line : UserComment) Comment += Line + "\r\n";

    // Ascending by tag, except that the interoperability pointer comes last.
    std::vector<TEntry> ExifIfd;
    if (!ExposureTime.Text.empty()) ExifIfd.push_back(B.Rational(33434, ttRational, ExposureTime.Text));
    if (!FNumber.Text.empty()) ExifIfd.push_back(B.Rational(33437, ttRational, FNumber.Text));
    if (!ExposureProgram.Text.empty()) ExifIfd.push_back(B.Short(34850, ExposureProgram.Value));
    ExifIfd.push_back(B.Short(34855, ISOSpeedRatings));
    ExifIfd.push_back(B.Fixed(36864, ExifVersion));
    ExifIfd.push_back(B.Text(36867, DateTimeOriginal, 20));
    ExifIfd.push_back(B.Text(36868, DateTimeDigitized, 20));
    if (!CompressedBitsPerPixel.Text.empty()) ExifIfd.push_back(B.Rational(37122, ttRational, CompressedBitsPerPixel.Text));
    if (!ShutterSpeedValue.Text.empty()) ExifIfd.push_back(B.Rational(37377, ttSRational, ShutterSpeedValue.Text));
    if (!ApertureValue.Text.empty()) ExifIfd.push_back(B.Rational(37378, ttRational, ApertureValue.Text));
    if (!BrightnessValue.Text.empty()) ExifIfd.push_back(B.Rational(37379, ttSRational, BrightnessValue.Text));
    if (!ExposureBiasValue.Text.empty()) ExifIfd.push_back(B.Rational(37380, ttSRational, ExposureBiasValue.Text));
    if (!MaxApertureValue.Text.empty()) ExifIfd.push_back(B.Rational(37381, ttRational, MaxApertureValue.Text));
    ExifIfd.push_back(B.Rational(37382, ttSRational, SubjectDistance.Text));
    ExifIfd.push_back(B.Short(37383, MeteringMode.Value));
    ExifIfd.push_back(B.Short(37384, LightSource.Value));
    ExifIfd.push_back(B.Short(37385, Flash.Value));
    ExifIfd.push_back(B.Rational(37386, ttRational, FocalLength.Text));
    if (!Comment.empty()) ExifIfd.push_back(B.Text(37510, Comment));
    if (!SubSecTime.empty()) ExifIfd.push_back(B.Text(37520, SubSecTime));
    if (!SubSecTimeOriginal.empty()) ExifIfd.push_back(B.Text(37521, SubSecTimeOriginal));
    if (!SubSecTimeDigitized.empty()) ExifIfd.push_back(B.Text(37522, SubSecTimeDigitized));
    if (!FlashpixVersion.empty()) ExifIfd.push_back(B.Fixed(40960, FlashpixVersion));
    ExifIfd.push_back(B.Short(40961, ColorSpace.Value));
    ExifIfd.push_back(B.Long(40962, PictureWidth));
    ExifIfd.push_back(B.Long(40963, PictureHeight));
    if (!FocalPlaneXResolution.Text.empty()) ExifIfd.push_back(B.Rational(41486, ttRational, FocalPlaneXResolution.Text));
    if (!FocalPlaneYResolution.Text.empty()) ExifIfd.push_back(B.Rational(41487, ttRational, FocalPlaneYResolution.Text));
    if (!FocalPlaneResolutionUnit.Text.empty()) ExifIfd.push_back(B.Short(41488, FocalPlaneResolutionUnit.Value));
    ExifIfd.push_back(B.Short(41495, SensingMethod.Value));
    ExifIfd.push_back(B.Pointer(40965));
    B.WriteIfd(Payload, ExifIfd);

    B.WriteIfd(Payload, {B.Text(1, "R98", 4), B.Fixed(2, "0100")});
    return Payload;
}

void TExifInfo::CheckExifTarget(const std::string& FileName)
{
    std::error_code Ignored;
    if (!std::filesystem::exists(FileName, Ignored) || std::filesystem::is_directory(FileName, Ignored)) {
        throw EFOpenError(FormatMessage(ExifMessages::FileMissing, {FileName}), FileName);
    }
    TFileStream File(FileName, TFileMode::fmOpenRead);
    std::uint8_t Soi[2];
    File.ReadBuffer(Soi, 2);
    if (Soi[0] != 0xFF || Soi[1] != 0xD8) throw EFOpenError(FormatMessage(ExifMessages::FileInvalid, {FileName}), FileName);
}

namespace {

void CheckPayloadSize(const std::vector<std::uint8_t>& Payload, const std::string& FileName)
{
    if (Payload.size() > MaxExifPayloadBytes) {
        throw EFOpenError(FormatMessage(ExifMessages::BlockTooLarge, {FileName, std::to_string(Payload.size())}));
    }
}

// A JPEG with the block inserted:
//   FF D8            SOI
//   FF E1, 2 bytes   APP1 marker and length (payload + 2, most significant byte first)
//   payload
//   the old file from its offset 2 on (Rest), unchanged (an APP1 it held stays, behind ours)
void WriteWithBlock(TStream& Out, const std::vector<std::uint8_t>& Payload, const std::uint8_t* Rest, std::int64_t RestSize)
{
    const std::uint16_t Length = static_cast<std::uint16_t>(Payload.size() + 2);
    const std::uint8_t Head[6] = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(Length >> 8), static_cast<std::uint8_t>(Length)};
    Out.WriteBuffer(Head, sizeof Head);
    Out.WriteBuffer(Payload.data(), static_cast<std::int64_t>(Payload.size()));
    if (RestSize > 0) Out.WriteBuffer(Rest, RestSize);
}

}  // namespace

void TExifInfo::WriteExif(const std::string& FileName) const
{
    CheckExifTarget(FileName);

    // PixelXDimension and PixelYDimension are the saved picture's, not the fields', measured by
    // our own header walk: libjpeg refuses frames wider or taller than 65,500 pixels, which a
    // frame header (and our encoder) can hold up to 65,535.
    const TJpegFrameHeader Frame = ReadJpegFrameHeader(FileName);
    const std::vector<std::uint8_t> Payload = BuildExifPayload(static_cast<std::uint32_t>(Frame.Width), static_cast<std::uint32_t>(Frame.Height));
    CheckPayloadSize(Payload, FileName);

    TMemoryStream Rest;
    {
        TFileStream File(FileName, TFileMode::fmOpenRead);
        const std::int64_t Size = File.Size();
        File.SetPosition(2);
        Rest.SetSize(Size - 2);
        File.ReadBuffer(Rest.Memory(), Size - 2);
    }

    // Written under a temporary name and renamed over the file, so a failure at any step
    // leaves the old file as it was.
    WriteFileSafely(FileName, [&](TStream& Out) { WriteWithBlock(Out, Payload, Rest.Memory(), Rest.Size()); });
}

void TExifInfo::WriteExifInto(TStream& Out, const std::uint8_t* Jpeg, std::int64_t Size, std::uint32_t Width,
                              std::uint32_t Height, const std::string& FileName) const
{
    if (Size < 2 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) throw EFOpenError(FormatMessage(ExifMessages::FileInvalid, {FileName}), FileName);
    const std::vector<std::uint8_t> Payload = BuildExifPayload(Width, Height);
    CheckPayloadSize(Payload, FileName);
    WriteWithBlock(Out, Payload, Jpeg + 2, Size - 2);
}

void TExifInfo::WriteExifHead(TStream& Out, std::uint32_t Width, std::uint32_t Height, const std::string& FileName) const
{
    const std::vector<std::uint8_t> Payload = BuildExifPayload(Width, Height);
    CheckPayloadSize(Payload, FileName);
    WriteWithBlock(Out, Payload, nullptr, 0);
}

}  // namespace monoka
