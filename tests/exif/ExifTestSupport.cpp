// ExifTestSupport.cpp: hand-made TIFF blocks and JPEG files for the EXIF tests.
#include "ExifTestSupport.h"

#include "TestSupport.h"
#include "platform/JPEGImage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace monoka::test {

// Builds hand-made TIFF blocks and wraps them into JPEG files for the EXIF tests. It also reads
// such bytes back through TExifInfo, writes real JPEG pictures, lists APP1 payloads and runs
// exiftool. TTiffMaker encodes each value in the byte order fixed at construction and packs it
// into a TTestEntry. Build lays out the header and the IFDs in two passes: the first works out
// where each IFD starts, and the second writes fields and links that point to those offsets.
// Segment, ExifSegment and JpegFile then wrap the resulting TIFF bytes into markers and a whole
// file.
TBytes TTiffMaker::U16(std::uint16_t V) const
{
    return FMotorola ? TBytes{std::uint8_t(V >> 8), std::uint8_t(V)} : TBytes{std::uint8_t(V), std::uint8_t(V >> 8)};
}

TBytes TTiffMaker::U32(std::uint32_t V) const
{
    TBytes B(4);
    for (int I = 0; I < 4; ++I) B[FMotorola ? 3 - I : I] = std::uint8_t(V >> (8 * I));
    return B;
}

TTestEntry TTiffMaker::Ascii(std::uint16_t Tag, const std::string& Text) const
{
    TBytes B(Text.begin(), Text.end());
    B.push_back(0);
    return {Tag, 2, std::uint32_t(B.size()), B};
}

TTestEntry TTiffMaker::Undefined(std::uint16_t Tag, const TBytes& Bytes) const
{
    return {Tag, 7, std::uint32_t(Bytes.size()), Bytes};
}

TTestEntry TTiffMaker::Rational(std::uint16_t Tag, std::uint32_t N, std::uint32_t D) const
{
    TBytes B = U32(N);
    const TBytes Den = U32(D);
    B.insert(B.end(), Den.begin(), Den.end());
    return {Tag, 5, 1, B};
}

TTestEntry TTiffMaker::SRational(std::uint16_t Tag, std::int32_t N, std::int32_t D) const
{
    // The casts keep the two's-complement bits, so -1 is written as FF FF FF FF; only the type
    // number differs from Rational.
    TTestEntry E = Rational(Tag, std::uint32_t(N), std::uint32_t(D));
    E.Type = 10;
    return E;
}

TTestEntry TTiffMaker::Float(std::uint16_t Tag, float V) const
{
    std::uint32_t Bits;
    // Copies the float's bit pattern unchanged, and U32 then puts those bits in the chosen byte
    // order.
    std::memcpy(&Bits, &V, 4);
    return {Tag, 11, 1, U32(Bits)};
}

TTestEntry TTiffMaker::Double(std::uint16_t Tag, double V) const
{
    std::uint64_t Bits;
    std::memcpy(&Bits, &V, 8);
    TBytes B(8);
    for (int I = 0; I < 8; ++I) B[FMotorola ? 7 - I : I] = std::uint8_t(Bits >> (8 * I));
    return {Tag, 12, 1, B};
}

TTestEntry TTiffMaker::Pointer(std::uint16_t Tag, int Ifd) const
{
    TTestEntry E{Tag, 4, 1, {}};
    E.PointsToIfd = Ifd;
    return E;
}

TBytes TTiffMaker::Build(const std::vector<TTestIfd>& Ifds) const
{
    // Where each IFD starts: header, then IFD, its values, next IFD, ...
    std::vector<std::uint32_t> At;
    // This first pass must match the second pass byte for byte, or the IFD offsets written below
    // are wrong. Example: IFD0 has 3 entries, one an 8-byte rational, so it spans 2 + 36 + 4 + 8 =
    // 50 bytes and IFD1 starts at 58.
    std::uint32_t Position = 8;
    for (const TTestIfd& Ifd : Ifds) {
        At.push_back(Position);
        Position += 2 + 12 * std::uint32_t(Ifd.Entries.size()) + 4;
        for (const TTestEntry& E : Ifd.Entries) {
            // An entry with RawField stores nothing after its IFD, so it adds no value bytes.
            if (E.Value.size() > 4 && !E.RawField) Position += std::uint32_t(E.Value.size());
        }
    }
    TBytes Out = FMotorola ? TBytes{'M', 'M'} : TBytes{'I', 'I'};
    auto Put = [&Out](const TBytes& B) { Out.insert(Out.end(), B.begin(), B.end()); };
    Put(U16(42));
    Put(U32(8));
    for (std::size_t I = 0; I < Ifds.size(); ++I) {
        const TTestIfd& Ifd = Ifds[I];
        Put(U16(std::uint16_t(Ifd.Entries.size())));
        // Values begin right after the 4-byte next-IFD link, in the same order as the entries that
        // point to them.
        std::uint32_t ValueAt = At[I] + 2 + 12 * std::uint32_t(Ifd.Entries.size()) + 4;
        TBytes Values;
        for (const TTestEntry& E : Ifd.Entries) {
            Put(U16(E.Tag));
            Put(U16(E.Type));
            Put(U32(E.Count));
            // RawField wins over an IFD pointer, and a pointer wins over the entry's own bytes.
            if (E.RawField) {
                Put(U32(*E.RawField));
            } else if (E.PointsToIfd >= 0) {
                // at() throws std::out_of_range when the index names no IFD.
                Put(U32(At.at(std::size_t(E.PointsToIfd))));
            } else if (E.Value.size() > 4) {
                Put(U32(ValueAt));
                ValueAt += std::uint32_t(E.Value.size());
                Values.insert(Values.end(), E.Value.begin(), E.Value.end());
            } else {
                TBytes Field = E.Value;
                // Values shorter than 4 bytes sit at the start of the field, padded with zero
                // bytes.
                Field.resize(4, 0);
                Put(Field);
            }
        }
        if (Ifd.RawNext) {
            Put(U32(*Ifd.RawNext));
        } else {
            Put(U32(Ifd.NextIfd >= 0 ? At.at(std::size_t(Ifd.NextIfd)) : 0));
        }
        // Written after the link, at exactly the offsets that ValueAt handed out above.
        Put(Values);
    }
    return Out;
}

TBytes ToBytes(const std::string& Text) { return TBytes(Text.begin(), Text.end()); }

TBytes Segment(std::uint8_t Marker, const TBytes& Data)
{
    // The length counts its own two bytes but not the marker, so the 14 bytes of JFIF data give
    // 16.
    const std::size_t Length = Data.size() + 2;
    if (Length > 65535) throw std::runtime_error("segment too long");
    TBytes Out(Data.size() + 4);
    Out[0] = 0xFF;
    Out[1] = Marker;
    Out[2] = std::uint8_t(Length >> 8);
    Out[3] = std::uint8_t(Length);
    std::copy(Data.begin(), Data.end(), Out.begin() + 4);
    return Out;
}

TBytes ExifSegment(const TBytes& Tiff, const std::string& Identifier)
{
    TBytes Data = ToBytes(Identifier);
    Data.insert(Data.end(), Tiff.begin(), Tiff.end());
    return Segment(0xE1, Data);
}

TBytes JfifSegment()
{
    return Segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
}

TBytes JpegFile(const std::vector<TBytes>& Pieces)
{
    TBytes Out = {0xFF, 0xD8};
    for (const TBytes& P : Pieces) Out.insert(Out.end(), P.begin(), P.end());
    Out.push_back(0xFF);
    Out.push_back(0xD9);
    return Out;
}

bool ReadExifFromBytes(TExifInfo& Info, const std::string& FileName, const TBytes& Bytes)
{
    WriteWholeFile(FileName, Bytes);
    bool Fired = false;
    // The callback refers to a local variable, so it is cleared on both the normal and the
    // throwing path before this function returns.
    Info.OnReadError = [&Fired](TExifInfo*) { Fired = true; };
    try {
        Info.SetImageFileName(FileName);
    } catch (...) {
        Info.OnReadError = nullptr;
        throw;
    }
    Info.OnReadError = nullptr;
    return Fired;
}

void WriteFreshJpeg(const std::string& FileName, int Width, int Height)
{
    TBitmap Picture;
    FillBitmap(Picture, Width, Height, [](int X, int Y) -> std::uint32_t { return std::uint32_t(X * 7) << 16 | std::uint32_t(Y * 5) << 8 | 0x40; });
    TJPEGImage Jpeg;
    Jpeg.Assign(&Picture);
    Jpeg.SaveToFile(FileName);
}

std::vector<TBytes> App1Payloads(const TBytes& File)
{
    std::vector<TBytes> Payloads;
    // Starts after SOI. Stops at SOS, at a byte that is not FF, or at a length that is under 2 or
    // runs past the end of the file.
    std::size_t P = 2;
    while (P + 4 <= File.size() && File[P] == 0xFF && File[P + 1] != 0xDA) {
        const std::size_t Length = std::size_t(File[P + 2]) << 8 | File[P + 3];
        if (Length < 2 || P + 2 + Length > File.size()) break;
        // The payload leaves out the marker and the two length bytes.
        if (File[P + 1] == 0xE1) Payloads.emplace_back(File.begin() + std::ptrdiff_t(P + 4), File.begin() + std::ptrdiff_t(P + 2 + Length));
        P += 2 + Length;
    }
    return Payloads;
}

std::string RunExiftool(const std::string& Arguments, const std::string& File)
{
    std::string Output;
    const int Status = RunCommand("exiftool " + Arguments + " " + ShellQuote(File), &Output);
    // Throws only when exiftool failed and printed nothing, so a failing run that does print is
    // returned for the test to read.
    if (Status != 0 && Output.empty()) throw std::runtime_error("exiftool did not run");
    return Output;
}

}  // namespace monoka::test
