// BitmapFile.h: Windows bitmap (BMP) and PNG files to and from 24-bit bitmaps.
#pragma once

#include "platform/Graphics.h"

namespace monoka {

// Reads a BMP file (1, 4, 8, 16, 24 or 32 bits per pixel; BI_RGB or BI_BITFIELDS;
// bottom-up or top-down rows) from the stream's position into Bitmap as 24 bits.
// Raises EInvalidGraphic for a malformed file, never reading outside the data.
void ReadBitmapFile(TStream& Stream, TBitmap& Bitmap);
// Writes a 24-bit BMP file (BITMAPINFOHEADER, bottom-up rows padded to 4 bytes).
void WriteBitmapFile(TStream& Stream, TBitmap& Bitmap);

// PNG files through libpng: any PNG is read into 24 bits (alpha dropped), written as 8-bit RGB.
void ReadPngFile(TStream& Stream, TBitmap& Bitmap);
void WritePngFile(TStream& Stream, TBitmap& Bitmap);

// A bitmap whose file format is PNG: registered for "png".
class TPngImage : public TBitmap {
public:
    std::string ClassName() const override { return "TPngImage"; }
    void LoadFromStream(TStream& Stream) override;
    void SaveToStream(TStream& Stream) override;
};

// Registers TBitmap for "bmp" and TPngImage for "png" with the picture registry.
void RegisterPlatformFileFormats();

}  // namespace monoka
