// ExifTestSupport.h: builds small JPEG files with hand-made EXIF blocks for the reader tests,
// and fresh JPEG pictures for the writer tests.
#pragma once

#include "exif/ExifInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace monoka::test {

using TBytes = std::vector<std::uint8_t>;

// Entries and IFDs are written as brace lists that leave the rarely used members out; every
// member has its initializer here, so that a list may end early without a warning.

// One IFD entry. Values of up to 4 bytes stand in the value field, longer ones are placed
// after their IFD and the field gets their offset, unless RawField gives the field's bytes.
struct TTestEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    TBytes Value = {};                 // in file order
    int PointsToIfd = -1;              // an IFD pointer: the value is that IFD's offset
    std::optional<std::uint32_t> RawField = std::nullopt;  // the value field as a number, taken as it is
};

struct TTestIfd {
    std::vector<TTestEntry> Entries = {};
    int NextIfd = -1;                                     // the next-IFD link, by index
    std::optional<std::uint32_t> RawNext = std::nullopt;  // or a raw offset
};

// Lays out a TIFF structure: header (IFD0 offset 8), then each IFD followed by its values.
class TTiffMaker {
public:
    explicit TTiffMaker(bool Motorola) : FMotorola(Motorola) {}
    bool Motorola() const { return FMotorola; }

    TBytes U16(std::uint16_t V) const;
    TBytes U32(std::uint32_t V) const;

    TTestEntry Byte(std::uint16_t Tag, std::uint8_t V) const { return {Tag, 1, 1, {V}}; }
    TTestEntry Short(std::uint16_t Tag, std::uint16_t V) const { return {Tag, 3, 1, U16(V)}; }
    TTestEntry Long(std::uint16_t Tag, std::uint32_t V) const { return {Tag, 4, 1, U32(V)}; }
    // The bytes of Text as they are (zero bytes included), with a zero byte after them.
    TTestEntry Ascii(std::uint16_t Tag, const std::string& Text) const;
    TTestEntry Undefined(std::uint16_t Tag, const TBytes& Bytes) const;
    TTestEntry Rational(std::uint16_t Tag, std::uint32_t N, std::uint32_t D) const;
    TTestEntry SRational(std::uint16_t Tag, std::int32_t N, std::int32_t D) const;
    TTestEntry Float(std::uint16_t Tag, float V) const;
    TTestEntry Double(std::uint16_t Tag, double V) const;
    TTestEntry Pointer(std::uint16_t Tag, int Ifd) const;

    TBytes Build(const std::vector<TTestIfd>& Ifds) const;

private:
    bool FMotorola;
};

TBytes ToBytes(const std::string& Text);
// FF E1, length, "Exif" 00 00 (or Identifier), then Tiff.
TBytes ExifSegment(const TBytes& Tiff, const std::string& Identifier = std::string("Exif\0\0", 6));
// A marker segment with the given data: FF Marker, length, data.
TBytes Segment(std::uint8_t Marker, const TBytes& Data);
TBytes JfifSegment();  // APP0 "JFIF", 16 bytes of length as cameras write it
// FF D8, the pieces in order, FF D9.
TBytes JpegFile(const std::vector<TBytes>& Pieces);

// Writes Bytes to a file in Dir and assigns it to Info; returns whether OnReadError fired.
bool ReadExifFromBytes(TExifInfo& Info, const std::string& FileName, const TBytes& Bytes);

// A baseline JPEG picture of the given size as libjpeg writes it: SOI, APP0 JFIF, ...
void WriteFreshJpeg(const std::string& FileName, int Width, int Height);

// The APP1 payloads of File, in file order (segment data after the length).
std::vector<TBytes> App1Payloads(const TBytes& File);

// Runs exiftool with Arguments on File and returns what it printed (stdout and stderr).
std::string RunExiftool(const std::string& Arguments, const std::string& File);

}  // namespace monoka::test
