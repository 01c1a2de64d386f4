// PhotoFiles.h: photos of the formats phones, the web and scanners give (HEIC and AVIF, WebP,
// TIFF), each read through its own library into a 24-bit bitmap and its metadata blocks, and the
// choice of a reader by a file's first bytes.
#pragma once

#include "platform/Graphics.h"
#include "platform/Limits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

using TPhotoBytes = std::vector<std::uint8_t>;

// Why a photo was refused: the format's own "invalid" text, or the unsupported text after the
// format's name. No library's own text reaches the user.
namespace PhotoMessages {
inline constexpr const char* InvalidHeif = "HEIF イメージが不正です";
inline constexpr const char* InvalidWebp = "WebP イメージが不正です";
inline constexpr const char* InvalidTiff = "TIFF イメージが不正です";
inline constexpr const char* Unsupported = "%s: 未対応の形式です";
}  // namespace PhotoMessages

// What a file's first bytes say it is.
enum class TPhotoKind { pkUnknown, pkJpeg, pkPng, pkBitmap, pkHeif, pkWebp, pkTiff };

// The kind by the signature in Head (the first bytes of a file; 16 are enough): JPEG (FF D8 FF),
// PNG, BMP ("BM"), HEIF and AVIF (an ftyp box whose brands libheif takes), WebP ("RIFF", size,
// "WEBP"), TIFF ("II" 42 or "MM" 42, and BigTIFF's 43).
TPhotoKind PhotoKindOf(const std::uint8_t* Head, std::size_t Size);
TPhotoKind PhotoKindOfFile(const std::string& FileName);
// A kind read by this layer's readers (HEIF, WebP, TIFF).
bool IsPhotoKind(TPhotoKind Kind);

// A photo's metadata as its file holds it. Exif: the TIFF structure of its EXIF block (from its
// byte-order mark), empty without one; for a TIFF file, the file itself (its IFD0 and the IFDs it
// points to), read where it lies. Xmp: the XMP packet. Icc: the ICC profile. Upright: the decoder
// has turned the picture as the file's transformations (HEIF's rotation and mirroring) say, so its
// Orientation no longer applies.
struct TPhotoMetadata {
    TPhotoBytes Exif;
    bool ExifIsFile = false;
    TPhotoBytes Xmp;
    TPhotoBytes Icc;
    bool Upright = false;
};

// Each reader takes the whole file's bytes, refuses a picture larger than MaxBitmapPixels before
// allocating it, and raises EInvalidGraphic with the format's message (EOutOfResources for a
// picture too large). Into receives the picture only when everything succeeded.
// HEIC, AVIF: the primary image, with its transformations applied; 10 and 12 bits rounded to 8.
// The HEVC stream's own picture sizes are held to MaxPixels too, before its decoder sets them up
// (the fuzz target asks for less than MaxBitmapPixels, whose decode needs gigabytes).
void ReadHeifPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata, std::int64_t MaxPixels = MaxBitmapPixels);
// WebP: a still picture (alpha dropped); an animation is refused as unsupported.
void ReadWebpPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata);
// TIFF: the first page, every kind of page made RGB as libtiff's RGBA interface does, rows as
// stored (its Orientation stays the metadata's business). A first page marked as a reduced image,
// a DNG and a Canon CR2 (raw files whose first page is a preview) are refused as unsupported.
void ReadTiffPhoto(const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata);

// Reads FileName, of a kind IsPhotoKind takes, with the reader of its kind.
void ReadPhotoFile(const std::string& FileName, TPhotoKind Kind, TBitmap& Into, TPhotoMetadata& Metadata);

}  // namespace monoka
