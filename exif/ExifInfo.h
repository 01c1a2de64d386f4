// ExifInfo.h: TExifInfo, the EXIF metadata of one JPEG file as named fields, read from an APP1
// "Exif" segment (TIFF 6.0 IFDs, EXIF 2.2 tags) and written back into another JPEG file.
#pragma once

#include "exif/KeptMetadata.h"
#include "exif/KeptTrailers.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace monoka {

// One IFD entry's value in every form the reader makes of it; all start zero or empty.
struct TDatas {
    double RealValue = 0;             // RATIONAL/SRATIONAL quotient (denominator not 0), FLOAT, DOUBLE
    std::int32_t SignedValue = 0;     // SBYTE, SSHORT, SLONG: the first element
    std::string TextValue;            // ASCII bytes, UNDEFINED as hex pairs, rationals as "n/d"
    std::uint32_t UnsignedValue = 0;  // BYTE, SHORT, LONG: the first element
};

// A rational held as the text it was read as ("n/d", unreduced); the text is what the
// writer writes back, Value only decides whether the resolutions are written.
struct TExifRational {
    std::string Text;
    double Value = 0;
};

// A coded value with its display text (Shift-JIS; empty for codes without one).
struct TExifStringValue {
    std::string Text;
    std::uint32_t Value = 0;
};

// The orientation kinds. Bottom-left comes before bottom-right, so EXIF values 3 and 4
// are the kinds 4 and 3: use OrientationFromExif and OrientationToExif, never a cast.
enum class TExifOrientation : std::uint8_t {
    eoUnknown,
    eoTopLeft,
    eoTopRight,
    eoBottomLeft,
    eoBottomRight,
    eoLeftTop,
    eoRightTop,
    eoRightBottom,
    eoLeftBottom,
};

// EXIF Orientation values 0 to 8 to their kind; false (Kind untouched) above 8.
bool OrientationFromExif(std::uint32_t ExifValue, TExifOrientation& Kind);
std::uint16_t OrientationToExif(TExifOrientation Kind);
const char* OrientationName(TExifOrientation Kind);  // "eoTopLeft"

class TExifInfo;
using TExifNotifyEvent = std::function<void(TExifInfo* Sender)>;

// The messages of the EXIF component, kept in one place (UTF-8; %s is the file name).
namespace ExifMessages {
inline constexpr const char* FileMissing = "%s は存在しないか、または開けません。";
inline constexpr const char* FileInvalid = "%s は無効なファイルです。";
// The APP1 length field has 16 bits: a payload above 65533 bytes cannot be stored.
inline constexpr const char* BlockTooLarge = "%s: EXIF ブロックが大きすぎます (%d バイト、最大 65533 バイト)。";
}  // namespace ExifMessages


class TExifSource;

class TExifInfo {
public:
    TExifInfo();
    virtual ~TExifInfo();

    // Reading the metadata of a file: assign its name.
    const std::string& ImageFileName() const { return FImageFileName; }
    void SetImageFileName(const std::string& Value);

    // Where FindExifHeader scans for the APP1 marker: it must begin below this offset.
    std::int32_t SearchRange() const { return FSearchRange; }
    void SetSearchRange(std::int32_t Value) { FSearchRange = Value; }

    // Called when a file has no EXIF block that the locate step can find.
    TExifNotifyEvent OnReadError;

    // Inserts an APP1 block built from the fields right after the SOI of FileName.
    void WriteExif(const std::string& FileName) const;
    // WriteExif for a JPEG still in memory: the Size bytes at Jpeg (SOI first; a frame of Width x
    // Height) with the block after the SOI, into Out: the bytes WriteExif makes of such a file.
    // FileName is the file the bytes are for, named in the messages of failures.
    void WriteExifInto(TStream& Out, const std::uint8_t* Jpeg, std::int64_t Size, std::uint32_t Width, std::uint32_t Height,
                       const std::string& FileName) const;
    // The start of that file, for a JPEG whose bytes after its SOI are still to come: SOI and the
    // block; nothing is written when the block is refused.
    void WriteExifHead(TStream& Out, std::uint32_t Width, std::uint32_t Height, const std::string& FileName) const;
    // Like WriteExif, but carries the whole metadata of the file last read instead of the block
    // built from the fields: its EXIF block patched in place (picture size, MakeThumbnail's
    // thumbnail) and its other metadata segments (ReadKeptSegments) behind it, in their order, and
    // its metadata trailers (ReadKeptTrailers) after the EOI. A file read without an EXIF block
    // gets none (a block the patch cannot change safely is replaced by the one built from the fields).
    void WriteExifKeepingMetadata(const std::string& FileName, const TThumbnailMaker& MakeThumbnail) const;
    // WriteExifKeepingMetadata for a JPEG still in memory, as WriteExifInto is WriteExif's.
    void WriteExifKeepingMetadataInto(TStream& Out, const std::uint8_t* Jpeg, std::int64_t Size, std::uint32_t Width,
                                      std::uint32_t Height, const TThumbnailMaker& MakeThumbnail, const std::string& FileName) const;
    // The APP1 payload ("Exif", 00, 00, the TIFF structure) for a picture of the given
    // size; WriteExif writes exactly these bytes.
    std::vector<std::uint8_t> BuildExifPayload(std::uint32_t PictureWidth, std::uint32_t PictureHeight) const;

    void ClearFields();
    // Two or four bytes as they lie in the file to a number, in the order of MotorolaOrder;
    // any size other than 2 counts as 4.
    std::uint32_t ConvertOrder(const std::uint8_t* Buffer, int Size) const;
    std::int32_t ConvertOrderSigned(const std::uint8_t* Buffer, int Size) const;

    // The locate step: whether FileName holds an EXIF block, and where its TIFF header starts.
    bool FindExifHeader(const std::string& FileName, std::int64_t& TiffHeaderPosition) const;
    // Walks the IFDs of the block whose TIFF header starts at Base in ImageFileName (in Stream).
    void ReadExif(std::int64_t Base);
    void ReadExifFrom(TStream& Stream, std::int64_t Base);

    // The metadata of a photo of another format (HEIC, AVIF, WebP, TIFF), as its reader found it:
    // Tiff, the TIFF structure of its EXIF block (empty without one), or, when TiffIsFile, the file
    // itself, a TIFF file whose IFD0 points to its EXIF IFDs; Xmp, its XMP packet; Icc, its ICC
    // profile. The fields are read as from a JPEG's block; a save that keeps everything carries
    // the block (a TIFF file's as the block built from its fields, as the file's IFD0 describes its
    // own strips), the XMP in an APP1 and the profile in APP2 chunks. Upright: the reader turned the
    // picture as the file said, so the Orientation read and written is 1 (top left).
    void ReadPhotoMetadata(const std::string& FileName, const TByteString& Tiff, bool TiffIsFile, const TByteString& Xmp,
                           const TByteString& Icc, bool Upright);

    // Metadata fields, in declared order. Texts read from a file hold its bytes (zero bytes
    // removed); display texts and decoded comments are Shift-JIS.
    std::uint8_t MotorolaOrder = 0;  // 1: the last TIFF header read began "MM"; kept by ClearFields
    TExifRational ApertureValue;
    TExifRational BrightnessValue;
    TExifStringValue ColorSpace;
    TExifStringValue Compression;
    TExifRational CompressedBitsPerPixel;
    std::string Copyright;
    std::string DateTime;
    std::string DateTimeDigitized;
    std::string DateTimeOriginal;
    std::string ExifVersion;
    TExifRational ExposureBiasValue;
    TExifStringValue ExposureProgram;
    TExifRational ExposureTime;
    TExifStringValue Flash;
    std::string FlashpixVersion;
    TExifRational FNumber;
    TExifRational FocalLength;
    TExifStringValue FocalPlaneResolutionUnit;
    TExifRational FocalPlaneXResolution;
    TExifRational FocalPlaneYResolution;
    std::string ImageDescription;
    std::uint32_t PixelYDimension = 0;
    std::uint32_t PixelXDimension = 0;
    std::uint16_t ISOSpeedRatings = 0;
    std::uint32_t JPEGInterchangeFormat = 0;
    std::uint32_t JPEGInterchangeFormatLength = 0;
    TExifStringValue LightSource;
    std::string Make;
    std::uint32_t MakerNoteCount = 0;
    std::uint32_t MakerNoteOffset = 0;  // from the start of the file
    TExifRational MaxApertureValue;
    TExifStringValue MeteringMode;
    std::string Model;
    TExifOrientation Orientation = TExifOrientation::eoUnknown;
    TExifStringValue PhotometricInterpretation;
    std::uint16_t PlanarConfiguration = 0;
    std::string RelatedSoundFile;
    TExifStringValue ResolutionUnit;
    std::uint16_t SamplesPerPixel = 0;
    TExifStringValue SensingMethod;
    TExifRational ShutterSpeedValue;
    std::string Software;
    TExifRational SubjectDistance;
    std::string SubSecTime;
    std::string SubSecTimeDigitized;
    std::string SubSecTimeOriginal;
    std::uint32_t ImageLength = 0;
    std::uint32_t ImageWidth = 0;
    TExifOrientation ThumbnailOrientation = TExifOrientation::eoUnknown;
    TExifStringValue ThumbnailResolutionUnit;
    TExifRational ThumbnailXResolution;
    TExifRational ThumbnailYResolution;
    std::vector<std::string> UserComment;  // one line per UserComment entry read
    TExifRational XResolution;
    TExifRational YResolution;

protected:
    virtual void DoReadError();

private:
    // Reads the entry value whose 4-byte value field is at ValueField.
    void ReadValue(TExifSource& Source, std::int64_t ValueField, TDatas& Datas, std::int64_t Base,
                   std::uint32_t Count, int Type);

    // The target of a write: it must exist and start with SOI.
    static void CheckExifTarget(const std::string& FileName);

    std::string FImageFileName;
    std::int32_t FSearchRange = 32;
    // The file last read as it was, for WriteExifKeepingMetadata: its metadata segments, its
    // EXIF block's TIFF bytes (empty without one) and where that block's segment data starts.
    std::vector<TJpegSegment> FKeptSegments;
    TByteString FKeptTiff;
    std::int64_t FKeptTiffSegmentData = -1;
    TKeptTrailers FKeptTrailers;
    bool FKeptBuilt = false;    // the block built from the fields stands for the photo's
    bool FKeptUpright = false;  // the kept block's Orientation is written as 1
};

}  // namespace monoka
