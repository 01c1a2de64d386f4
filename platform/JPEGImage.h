// JPEGImage.h: the platform's JPEG picture class on libjpeg-turbo: progressive and baseline decoding,
// encoding with a quality and a grey setting, and measuring a JPEG file's width and height.
//
// The picture is held as the file's bytes, as a 24-bit bitmap, or both. Loading keeps the bytes
// and reads the header; the bitmap is decoded on first need (in grey when Grayscale is set; a CMYK
// or YCCK file as RGB); saving writes the bytes held, or encodes the bitmap when there are none.
#pragma once

#include "platform/Graphics.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace monoka {

inline constexpr const char* JpegErrorPrefix = "JPEG エラー: ";
inline constexpr const char* JpegEmptyMessage = "JPEG イメージがありません";
inline constexpr const char* JpegResizeMessage = "JPEG イメージのサイズは変更できません";
inline constexpr const char* JpegFormatDescription = "JPEG イメージ ファイル";

// What libjpeg-turbo warned about while it decoded a picture it could still produce, by kind, so
// that the caller can say it in its own words (libjpeg's texts are English).
enum class TJpegWarning {
    DamagedData,   // entropy-coded data that did not decode; libjpeg went on at the next restart
    ScanCutShort,  // a marker came before a scan had all its data; the rest of the scan is empty
    ExtraData,     // bytes that belong to nothing before a marker
    BytesBeforeMarker,  // the same between the header segments before the first scan
    EndOfFile,     // the file ended before its end-of-image marker
    Other          // anything else (an unknown JFIF version or Adobe transform, a bad ICC segment)
};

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

    // Keeps the bytes from the stream's position to its end; the header is read at once so that
    // a file libjpeg cannot read fails here with libjpeg's message (the object is then unchanged).
    // Grayscale becomes whether the file has one component.
    void LoadFromStream(TStream& Stream) override;
    // Writes the bytes held, or encodes the bitmap with CompressionQuality and Grayscale.
    // An empty object raises EInvalidGraphic.
    void SaveToStream(TStream& Stream) override;
    void LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette) override;

    // The decoded picture, 24 bits per pixel: decoded from the bytes on first need, in grey (three
    // equal bytes per pixel) when Grayscale is set or the file has one component.
    TBitmap& Bitmap();
    void DIBNeeded() { Bitmap(); }

    // 1 to 100 (values outside are brought inside); used by the next encoding only.
    int CompressionQuality() const { return FCompressionQuality; }
    void SetCompressionQuality(int Value);
    // Grey decoding and a one-component encoding. Changing it on a loaded picture decodes the bytes
    // under the new setting and drops them, so that the next save encodes the picture anew; a
    // bitmap given by assignment keeps its pixels and is only encoded in grey.
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool Value);
    bool ProgressiveEncoding() const { return FProgressive; }
    // What the last decode of the held bytes warned about, each kind once, in the order first met.
    const std::vector<TJpegWarning>& Warnings() const { return FWarnings; }
    // Called during a decode of the held bytes with the share done so far, 0 to 100, each value
    // once and never falling (libjpeg's passes: every scan of a progressive file, then the output).
    // An exception it raises ends the decode and comes out of Bitmap() as it was raised.
    void SetDecodeProgress(std::function<void(int PercentDone)> Report) { FOnDecodeProgress = std::move(Report); }

protected:
    void AssignTo(TPersistent* Dest) override;

private:
    void ReadHeader(TMemoryStream& Data);
    std::unique_ptr<TMemoryStream> FData;
    std::unique_ptr<TBitmap> FBitmap;
    int FWidth = 0;
    int FHeight = 0;
    int FCompressionQuality = 90;
    bool FGrayscale = false;
    bool FProgressive = false;
    std::vector<TJpegWarning> FWarnings;
    std::function<void(int)> FOnDecodeProgress;
};

// A small picture of a JPEG file for a file dialog's preview: the picture scaled to fit Side x Side
// (never enlarged), three bytes a pixel (blue, green, red), rows packed; Width and Height are the
// picture's own size.
struct TJpegPreview {
    int Width = 0, Height = 0;
    int PreviewWidth = 0, PreviewHeight = 0;
    std::vector<std::uint8_t> Bgr;
};
// The most memory libjpeg may take for a preview's decode.
inline constexpr long PreviewDecodeMemory = 16L << 20;
// The preview of the JPEG data by libjpeg-turbo's scaled decode, holding nothing larger than the
// preview and PreviewDecodeMemory: a frame that needs more (a huge progressive one) has none. A
// file cut short shows grey below its end. False, with Out empty, when libjpeg refuses the data or
// Cancel was set during the decode, which it checks at every row.
bool DecodeJpegPreview(const std::uint8_t* Data, std::size_t Size, int Side, TJpegPreview& Out,
                       const std::atomic<bool>* Cancel = nullptr);

// The picture size the header of the JPEG data gives, as libjpeg reads it; false when it refuses it.
bool ReadJpegSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height);

// Width and height of the JPEG file FileName as libjpeg reads its header.
// Raises EFOpenError when the file cannot be opened, EInvalidGraphic when libjpeg
// refuses it.
void ReadJpegFileSize(const std::string& FileName, int& Width, int& Height);

// Registers TJPEGImage for "jpg" and "jpeg". A program calls it before the codec registers its own
// picture class for the same extensions, which the registry then finds first.
void RegisterJpegImageFormat();
void UnregisterJpegImageFormat();

}  // namespace monoka
