// Commands.cpp: which file format a name stands for when opening and saving.
#include "app/Commands.h"

#include "platform/BitmapFile.h"

namespace monoka {

bool IsJpegFileName(const std::string& FileName)
{
    const std::string Ext = ExtractFileExt(FileName);
    return Ext == ".jpg" || Ext == ".JPG" || Ext == ".jpeg" || Ext == ".JPEG";
}

bool IsPngFileName(const std::string& FileName) { return ExtractFileExtLower(FileName) == "png"; }

void LoadPictureFile(const std::string& FileName, TBitmap& Into)
{
    TFileStream Stream(FileName, TFileMode::fmOpenRead);
    TBitmap Loaded;
    if (IsPngFileName(FileName)) ReadPngFile(Stream, Loaded);
    else ReadBitmapFile(Stream, Loaded);
    Into.Assign(&Loaded);
}

void SavePictureFile(TBitmap& Picture, const std::string& FileName)
{
    if (Picture.GetEmpty()) return;
    WriteFileSafely(FileName, [&](TStream& Stream) {
        if (IsPngFileName(FileName)) WritePngFile(Stream, Picture);
        else WriteBitmapFile(Stream, Picture);
    });
}

}  // namespace monoka
