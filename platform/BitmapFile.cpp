// BitmapFile.cpp: placeholder until the bitmap and PNG readers land.
#include "platform/BitmapFile.h"

namespace monoka {
void ReadBitmapFile(TStream&, TBitmap&) { throw EInvalidGraphic(PlatformMessages::InvalidBitmap); }
void WriteBitmapFile(TStream&, TBitmap&) { throw EInvalidGraphic(PlatformMessages::InvalidBitmap); }
void ReadPngFile(TStream&, TBitmap&) { throw EInvalidGraphic(PlatformMessages::InvalidPng); }
void WritePngFile(TStream&, TBitmap&) { throw EInvalidGraphic(PlatformMessages::InvalidPng); }
void TPngImage::LoadFromStream(TStream& Stream) { ReadPngFile(Stream, *this); Changed(); }
void TPngImage::SaveToStream(TStream& Stream) { WritePngFile(Stream, *this); }
void RegisterPlatformFileFormats()
{
    TPicture::RegisterFileFormat("bmp", "ビットマップ", "TBitmap", [] { return std::make_unique<TBitmap>(); });
    TPicture::RegisterFileFormat("png", "PNG イメージ", "TPngImage", [] { return std::make_unique<TPngImage>(); });
}
}  // namespace monoka
