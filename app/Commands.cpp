// Commands.cpp: which file format a name stands for when opening and saving.
#include "app/Commands.h"

#include "exif/ExifInfo.h"
#include "platform/BitmapFile.h"

namespace monoka {

bool IsJpegFileName(const std::string& FileName)
{
    const std::string Ext = ExtractFileExt(FileName);
    return Ext == ".jpg" || Ext == ".JPG" || Ext == ".jpeg" || Ext == ".JPEG";
}

bool IsPngFileName(const std::string& FileName) { return ExtractFileExtLower(FileName) == "png"; }

// Any Exception from the content check becomes pkUnknown, as does a kind that IsPhotoKind rejects,
// so the caller falls through to the JPEG or bitmap open, which then reports its own failure.
TPhotoKind PhotoKindToOpen(const std::string& FileName)
{
    try {
        const TPhotoKind Kind = PhotoKindOfFile(FileName);
        return IsPhotoKind(Kind) ? Kind : TPhotoKind::pkUnknown;
    } catch (const Exception&) {
        return TPhotoKind::pkUnknown;
    }
}

void OpenPhotoPicture(const std::string& FileName, TPhotoKind Kind, TBitmap& Shown, TBitmap* Unconverted, TExifInfo& Exif)
{
    TBitmap Picture;
    TPhotoMetadata Metadata;
    ReadPhotoFile(FileName, Kind, Picture, Metadata);
    // The pixels are assigned before the metadata is read, so a failure in ReadPhotoMetadata
    // leaves Shown already holding the new picture.
    Shown.Assign(&Picture);
    if (Unconverted) Unconverted->Assign(&Picture);
    Exif.ReadPhotoMetadata(FileName, Metadata.Exif, Metadata.ExifIsFile, Metadata.Xmp, Metadata.Icc, Metadata.Upright);
}

void LoadPictureFile(const std::string& FileName, TBitmap& Into)
{
    TFileStream Stream(FileName, TFileMode::fmOpenRead);
    // Reading into a local and assigning only at the end leaves Into unchanged when the read
    // throws.
    TBitmap Loaded;
    if (IsPngFileName(FileName)) ReadPngFile(Stream, Loaded);
    else ReadBitmapFile(Stream, Loaded);
    Into.Assign(&Loaded);
}

void SavePictureFile(TBitmap& Picture, const std::string& FileName)
{
    // Returning here creates no file and leaves an existing one in place.
    if (Picture.GetEmpty()) return;
    WriteFileSafely(FileName, [&](TStream& Stream) {
        if (IsPngFileName(FileName)) WritePngFile(Stream, Picture);
        else WriteBitmapFile(Stream, Picture);
    });
}

}  // namespace monoka
