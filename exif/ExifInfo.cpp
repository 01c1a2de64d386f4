// ExifInfo.cpp: the EXIF component's life: construction, clearing, the read sequence run by
// assigning a file name, the read-error event and the byte-order conversion (TIFF 6.0 section 2).
#include "exif/ExifInfo.h"

namespace monoka {

namespace {
// EXIF Orientation value of each kind, in the kinds' order (3 and 4 swap places).
constexpr std::uint16_t ExifValueOfKind[] = {0, 1, 2, 4, 3, 5, 6, 7, 8};
constexpr const char* KindNames[] = {"eoUnknown",   "eoTopLeft",  "eoTopRight",     "eoBottomLeft", "eoBottomRight",
                                     "eoLeftTop",   "eoRightTop", "eoRightBottom",  "eoLeftBottom"};
}  // namespace

// Searches the table for the EXIF value and returns the kind at the index where it is found. For
// example, EXIF 3 sits at index 4, so it gives eoBottomRight. EXIF 0 gives eoUnknown and returns
// true; a value that is in no entry returns false and leaves Kind unchanged.
bool OrientationFromExif(std::uint32_t ExifValue, TExifOrientation& Kind)
{
    for (std::uint8_t K = 0; K < std::size(ExifValueOfKind); ++K) {
        if (ExifValueOfKind[K] == ExifValue) {
            Kind = static_cast<TExifOrientation>(K);
            return true;
        }
    }
    return false;
}

std::uint16_t OrientationToExif(TExifOrientation Kind)
{
    const auto K = static_cast<std::size_t>(Kind);
    // A kind outside the table, which only a cast could make, gives 0, the same value eoUnknown
    // gives.
    return K < std::size(ExifValueOfKind) ? ExifValueOfKind[K] : 0;
}

const char* OrientationName(TExifOrientation Kind)
{
    const auto K = static_cast<std::size_t>(Kind);
    return K < std::size(KindNames) ? KindNames[K] : "eoUnknown";
}

TExifInfo::TExifInfo() { ClearFields(); }

TExifInfo::~TExifInfo() = default;

void TExifInfo::SetImageFileName(const std::string& Value)
{
    // Every assignment reads, the same name included.
    FImageFileName = Value;
    // Resets everything before the read so that no field, kept TIFF block or kept segment from the
    // previous file survives into this one.
    ClearFields();
    FKeptTiff.clear();
    FKeptTiffSegmentData = -1;
    FKeptBuilt = FKeptUpright = false;
    // The kept segments and trailers are read before the locate step. If either read throws, both
    // are emptied, and a file that cannot be opened is then reported by the locate step below.
    try {
        FKeptSegments = ReadKeptSegments(FImageFileName);
        FKeptTrailers = ReadKeptTrailers(FImageFileName);
    } catch (const std::exception&) {
        FKeptSegments.clear();  // a file that cannot be read keeps nothing; the locate step says so
        FKeptTrailers = {};
    }
    std::int64_t Base = 0;
    if (FindExifHeader(FImageFileName, Base)) {
        // Errors raised while walking the IFDs are not caught here and reach the caller, with the
        // fields read up to that point left in place.
        ReadExif(Base);
    } else {
        DoReadError();
    }
}

void TExifInfo::ReadPhotoMetadata(const std::string& FileName, const TByteString& Tiff, bool TiffIsFile, const TByteString& Xmp,
                                  const TByteString& Icc, bool Upright)
{
    FImageFileName = FileName;
    ClearFields();
    FKeptTiff.clear();
    FKeptTiffSegmentData = -1;
    FKeptSegments.clear();
    FKeptTrailers = {};
    FKeptBuilt = FKeptUpright = false;
    // A TIFF file is read from its own start. Its bytes are not kept because they describe the
    // file's own strips, so FKeptBuilt makes a keeping save write the block built from the fields
    // instead.
    if (TiffIsFile) {
        TFileStream File(FileName, TFileMode::fmOpenRead);
        ReadExifFrom(File, 0);
        FKeptTiff.clear();
        FKeptBuilt = true;
    } else if (!Tiff.empty()) {
        TMemoryStream Block;
        Block.WriteBuffer(Tiff.data(), std::int64_t(Tiff.size()));
        // The TIFF header is at offset 0 of the block, and Base 0 is below 10. ReadExifFrom
        // therefore looks for no APP1 marker and limits reading to the whole block.
        ReadExifFrom(Block, 0);
    } else {
        DoReadError();
    }
    // Orientation is forced to top left only when a block will be written, and only after reading,
    // so it overrides the value the block held.
    if (Upright && (!FKeptTiff.empty() || FKeptBuilt)) {
        Orientation = TExifOrientation::eoTopLeft;
        FKeptUpright = true;
    }
    // Runs after the read, whether it failed or not, so a photo with no EXIF block still carries
    // its XMP and ICC segments.
    FKeptSegments = PhotoMetadataSegments(Xmp, Icc);
}

void TExifInfo::DoReadError()
{
    // With no handler assigned, a missing block raises no notification.
    if (OnReadError) OnReadError(this);
}

void TExifInfo::ClearFields()
{
    // MotorolaOrder stays: a later WriteExif keeps the byte order of the last block read.
    ApertureValue = {};
    BrightnessValue = {};
    ColorSpace = {};
    Compression = {};
    CompressedBitsPerPixel = {};
    Copyright.clear();
    DateTime.clear();
    DateTimeDigitized.clear();
    DateTimeOriginal.clear();
    ExifVersion.clear();
    ExposureBiasValue = {};
    ExposureProgram = {};
    ExposureTime = {};
    Flash = {};
    FlashpixVersion.clear();
    FNumber = {};
    FocalLength = {};
    FocalPlaneResolutionUnit = {};
    FocalPlaneXResolution = {};
    FocalPlaneYResolution = {};
    ImageDescription.clear();
    PixelYDimension = 0;
    PixelXDimension = 0;
    ISOSpeedRatings = 0;
    JPEGInterchangeFormat = 0;
    JPEGInterchangeFormatLength = 0;
    LightSource = {};
    Make.clear();
    MakerNoteCount = 0;
    MakerNoteOffset = 0;
    MaxApertureValue = {};
    MeteringMode = {};
    Model.clear();
    Orientation = TExifOrientation::eoUnknown;
    PhotometricInterpretation = {};
    PlanarConfiguration = 0;
    RelatedSoundFile.clear();
    ResolutionUnit = {};
    SamplesPerPixel = 0;
    SensingMethod = {};
    ShutterSpeedValue = {};
    Software.clear();
    SubjectDistance = {};
    SubSecTime.clear();
    SubSecTimeDigitized.clear();
    SubSecTimeOriginal.clear();
    ImageLength = 0;
    ImageWidth = 0;
    ThumbnailOrientation = TExifOrientation::eoUnknown;
    ThumbnailResolutionUnit = {};
    ThumbnailXResolution = {};
    ThumbnailYResolution = {};
    // ReadExifFrom appends one line per entry, so clearing here stops a new read from adding to
    // the previous file's comments.
    UserComment.clear();
    XResolution = {};
    YResolution = {};
}

// TIFF byte order: "II" puts the least significant byte first, "MM" the most significant.
std::uint32_t TExifInfo::ConvertOrder(const std::uint8_t* B, int Size) const
{
    // For the bytes 12 34, Motorola order gives 0x1234 and Intel order gives 0x3412. Every size
    // other than 2 reads four bytes.
    if (Size == 2) return MotorolaOrder ? std::uint32_t(B[0]) << 8 | B[1] : std::uint32_t(B[1]) << 8 | B[0];
    if (MotorolaOrder) return std::uint32_t(B[0]) << 24 | std::uint32_t(B[1]) << 16 | std::uint32_t(B[2]) << 8 | B[3];
    return std::uint32_t(B[3]) << 24 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[1]) << 8 | B[0];
}

std::int32_t TExifInfo::ConvertOrderSigned(const std::uint8_t* B, int Size) const
{
    const std::uint32_t U = ConvertOrder(B, Size);
    // A two-byte value is sign-extended from 16 bits, so the Motorola bytes FF FE read as 0xFFFE
    // and give -2.
    if (Size == 2) return static_cast<std::int16_t>(static_cast<std::uint16_t>(U));
    return static_cast<std::int32_t>(U);
}

}  // namespace monoka
