// PhotoFuzz.h: what the fuzz entries of the photo readers (HEIF, WebP, TIFF) share: the bytes read
// by one reader into a bitmap and metadata blocks, a picture read as a success held to its size
// and the raster limit, and the metadata read by the EXIF component as the open command does.
#pragma once

#include "FuzzSupport.h"

#include "exif/ExifInfo.h"
#include "formats/PhotoFiles.h"
#include "platform/Limits.h"

namespace monoka::fuzz {

using TPhotoReader = void (*)(const TPhotoBytes&, TBitmap&, TPhotoMetadata&);

inline int CheckPhotoReader(const std::uint8_t* Data, std::size_t Size, TPhotoReader Read)
{
    const TPhotoBytes File(Data, Data + Size);
    TBitmap Picture;
    TPhotoMetadata Metadata;
    try {
        Read(File, Picture, Metadata);
    } catch (const Exception&) {
        if (!Picture.GetEmpty()) Finding("a refused photo left a picture");
        return 0;
    }
    const std::int64_t Pixels = std::int64_t(Picture.GetWidth()) * Picture.GetHeight();
    if (Picture.GetWidth() <= 0 || Picture.GetHeight() <= 0) Finding("an empty picture read as a success");
    if (Pixels > MaxBitmapPixels) Finding("a picture past the raster limit");
    (void)EdgeRowsSum(Picture);
    if (Metadata.Xmp.size() > std::size_t(MaxKeptMetadataBytes) || Metadata.Icc.size() > std::size_t(MaxKeptMetadataBytes)) {
        Finding("a metadata block past the kept limit");
    }
    // The EXIF component reads the block as after an open; a TIFF file's from its own bytes.
    const std::string Name = ScratchFolder() + "/photo";
    if (Metadata.ExifIsFile) WriteWholeFile(Name, Data, Size);
    try {
        TExifInfo Exif;
        Exif.ReadPhotoMetadata(Name, Metadata.Exif, Metadata.ExifIsFile, Metadata.Xmp, Metadata.Icc, Metadata.Upright);
    } catch (const Exception&) {
    }
    return 0;
}

}  // namespace monoka::fuzz
