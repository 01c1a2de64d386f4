// KeptMetadata.h: a photo's whole metadata carried to the saved file: its metadata segments
// (ITU T.81 B.2.4.6 APPn, B.2.4.5 COM) kept as they were, and its EXIF block (TIFF 6.0 section 2)
// patched in place where the saved picture differs from the photo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace monoka {

using TByteString = std::vector<std::uint8_t>;

// One marker segment of a JPEG header: its marker's second byte and its data after the length.
struct TJpegSegment {
    std::uint8_t Marker = 0;
    std::int64_t DataOffset = 0;  // where its data starts in the file it was read from
    TByteString Data;
};

// The segments between SOI and the first SOS that are carried to a saved file, in file order:
// APP0 to APP15 and COM, less those that describe the old coding or the old pixels (JFIF and
// JFXX in APP0, MPF in APP2, Adobe in APP14). A walk that meets bytes that are no marker ends
// there; segments past MaxKeptMetadataBytes are not kept.
std::vector<TJpegSegment> ReadKeptSegments(const std::string& FileName);
bool IsCarriedSegment(std::uint8_t Marker, const TByteString& Data);

// Makes the new thumbnail for a kept EXIF block: given the old thumbnail's bytes (a JPEG file, or
// empty when the block's is unreadable), returns a JPEG file of at most MaxBytes, or nothing
// when none fits.
using TThumbnailMaker = std::function<TByteString(const TByteString& OldThumbnail, std::size_t MaxBytes)>;

// A range of bytes of a block: [First, End).
struct TByteRange {
    std::uint64_t First = 0, End = 0;
};

// The APP1 payload ("Exif", 00, 00, then the TIFF block) of Tiff, a source's EXIF block, with
// PixelXDimension and PixelYDimension set to the saved picture's size and the IFD1 thumbnail
// replaced by MakeThumbnail's, or dropped (IFD1 unlinked) when no new one fits the segment or its
// entries cannot be written without touching other parts of the block. Every other byte stays
// where it was, so offsets into the block (maker notes') stay valid; the old thumbnail's bytes are
// cleared or reused where nothing else points into them. Empty when a size entry cannot be written
// without touching another part of the structure (an IFD laid over another): nothing is patched.
// Written, when given, receives every range of the block that was changed, cut off or appended.
TByteString PatchKeptExifBlock(const TByteString& Tiff, std::uint32_t PictureWidth, std::uint32_t PictureHeight,
                               const TThumbnailMaker& MakeThumbnail, std::vector<TByteRange>* Written = nullptr);

// The segments that carry a photo's XMP packet (an APP1 with the XMP identifier, when it fits one)
// and its ICC profile (APP2 chunks; a profile of inks stays behind as for a JPEG) into a JPEG.
std::vector<TJpegSegment> PhotoMetadataSegments(const TByteString& Xmp, const TByteString& Icc);

// Sets the Orientation of the APP1 payload's IFD0 (a SHORT of count 1) to 1, top left.
void SetTopLeftOrientation(TByteString& Payload);

// The IFD1 thumbnail of Tiff (JPEGInterchangeFormat and its length), or empty; empty too when
// IFD1 holds either entry twice, which leaves open which thumbnail a reader takes.
TByteString KeptExifThumbnail(const TByteString& Tiff);

}  // namespace monoka
