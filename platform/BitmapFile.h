// BitmapFile.h: Windows bitmap (BMP) and PNG files to and from 24-bit bitmaps.
#pragma once

#include "platform/Graphics.h"

namespace monoka {

// Why a bitmap or PNG file was refused; each text follows PlatformMessages::InvalidBitmap
// or InvalidPng after a colon, so the user sees the platform's text and the reason.
namespace BitmapFileMessages {
inline constexpr const char* Truncated = "ファイルが途中で終わっています";
inline constexpr const char* NotBitmap = "BM で始まっていません";
inline constexpr const char* HeaderSize = "ヘッダーの長さ %d には対応していません";
inline constexpr const char* Dimensions = "幅または高さが不正です (%d x %d)";
inline constexpr const char* BitCount = "%d ビット/ピクセルには対応していません";
inline constexpr const char* Compression = "圧縮形式 %d には対応していません";
inline constexpr const char* CompressionForDepth = "圧縮形式 %d は %d ビット/ピクセルには使えません";
inline constexpr const char* TopDownRle = "RLE 圧縮のビットマップは上から下の行順にできません";
inline constexpr const char* Masks = "カラー マスクが不正です";
inline constexpr const char* PixelOffset = "ピクセル データの位置が不正です";
inline constexpr const char* EmptyPicture = "空の画像は保存できません";
inline constexpr const char* NotPng = "PNG の署名がありません";
}  // namespace BitmapFileMessages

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
