// JPEGImage.h: the platform's JPEG picture class on libjpeg-turbo: progressive and baseline decoding,
// encoding with a quality and a grey setting, and measuring a JPEG file's width and height.
#pragma once

#include "platform/Graphics.h"

#include <memory>

namespace monoka {

inline constexpr const char* JpegErrorPrefix = "JPEG エラー: ";

class TJPEGImage : public TGraphic {
public:
    TJPEGImage();
    ~TJPEGImage() override;
    std::string ClassName() const override { return "TJPEGImage"; }

    // From a bitmap (the next save encodes it) or another TJPEGImage (copies its bytes).
    void Assign(TPersistent* Source) override;

    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() override;
    int GetWidth() override;
    int GetHeight() override;
    void SetWidth(int) override;
    void SetHeight(int) override;

    // Keeps the bytes; the header is read at once so that a file libjpeg cannot
    // read fails here with libjpeg's message.
    void LoadFromStream(TStream& Stream) override;
    // Writes the bytes held, or encodes the bitmap with CompressionQuality and Grayscale.
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette) override;

    // The decoded picture, 24 bits per pixel (grey files are expanded to three equal bytes).
    TBitmap& Bitmap();
    void DIBNeeded() { Bitmap(); }

    int CompressionQuality() const { return FCompressionQuality; }
    void SetCompressionQuality(int Value);
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool Value);
    bool ProgressiveEncoding() const { return FProgressive; }

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    void ReadHeader();
    std::unique_ptr<TMemoryStream> FData;
    std::unique_ptr<TBitmap> FBitmap;
    int FWidth = 0;
    int FHeight = 0;
    int FCompressionQuality = 90;
    bool FGrayscale = false;
    bool FProgressive = false;
};

// Width and height of the JPEG file FileName as libjpeg reads its header.
// Raises EFOpenError when the file cannot be opened, EInvalidGraphic when libjpeg
// refuses it.
void ReadJpegFileSize(const std::string& FileName, int& Width, int& Height);

}  // namespace monoka
