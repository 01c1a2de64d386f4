// Preview.cpp: file dialog previews (Preview.h). A 12-megapixel photo decoded whole took the dialog
// about a second, and a small file whose header claims 16000 x 16000 pixels several seconds and
// hundreds of megabytes; a preview now reads the EXIF thumbnail or decodes at an eighth of the
// size, row by row into the preview, and refuses other pictures that claim too many pixels before
// anything is allocated.
#include "app/Preview.h"

#include "app/Commands.h"
#include "exif/KeptMetadata.h"
#include "formats/PhotoFiles.h"
#include "platform/BoxReduction.h"
#include "platform/Graphics.h"
#include "platform/JPEGImage.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>

namespace monoka {

namespace {

// The TIFF block of the first EXIF APP1 segment among the segments before the first scan.
TByteString ExifBlock(const std::vector<std::uint8_t>& File)
{
    std::size_t At = 2;
    while (At + 4 <= File.size() && File[At] == 0xFF) {
        const std::uint8_t Marker = File[At + 1];
        if (Marker == 0xFF) {
            ++At;  // fill byte
            continue;
        }
        if (Marker == 0xDA || Marker == 0xD9) break;
        const std::size_t Length = std::size_t(File[At + 2]) << 8 | File[At + 3];
        if (Length < 2 || At + 2 + Length > File.size()) break;
        static constexpr char Exif[] = {'E', 'x', 'i', 'f', 0, 0};
        if (Marker == 0xE1 && Length >= 2 + sizeof Exif && std::memcmp(File.data() + At + 4, Exif, sizeof Exif) == 0)
            return TByteString(File.begin() + std::ptrdiff_t(At + 4 + sizeof Exif), File.begin() + std::ptrdiff_t(At + 2 + Length));
        At += 2 + Length;
    }
    return {};
}

bool JpegPreview(const std::vector<std::uint8_t>& File, int Side, TPreview& Out, const std::atomic<bool>* Cancel)
{
    TJpegPreview Whole;
    int Width = 0, Height = 0;
    if (!ReadJpegSize(File.data(), File.size(), Width, Height)) return false;
    // A camera's thumbnail of the same proportions (within 2 %) is its own rendering of the photo;
    // one with bars (another aspect) or of another picture is not used.
    const TByteString Thumbnail = KeptExifThumbnail(ExifBlock(File));
    TJpegPreview Small;
    if (!Thumbnail.empty() && DecodeJpegPreview(Thumbnail.data(), Thumbnail.size(), Side, Small, Cancel)) {
        const std::int64_t Cross = std::int64_t(Small.Width) * Height - std::int64_t(Small.Height) * Width;
        if (std::max(Small.Width, Small.Height) >= std::min(Side, std::max(Width, Height)) / 2 &&
            (Cross < 0 ? -Cross : Cross) * 50 <= std::int64_t(Small.Height) * Width) {
            Out.Width = Width;
            Out.Height = Height;
            Out.PreviewWidth = Small.PreviewWidth;
            Out.PreviewHeight = Small.PreviewHeight;
            Out.Bgr = std::move(Small.Bgr);
            return true;
        }
    }
    if (!DecodeJpegPreview(File.data(), File.size(), Side, Whole, Cancel)) return false;
    Out.Width = Whole.Width;
    Out.Height = Whole.Height;
    Out.PreviewWidth = Whole.PreviewWidth;
    Out.PreviewHeight = Whole.PreviewHeight;
    Out.Bgr = std::move(Whole.Bgr);
    return true;
}

// The pixel count a PNG or BMP header claims, or -1 when the bytes are neither.
std::int64_t ClaimedPixels(const std::uint8_t* Head, std::size_t Size)
{
    static constexpr std::uint8_t Png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto Big = [&](std::size_t At) {
        return std::uint32_t(Head[At]) << 24 | std::uint32_t(Head[At + 1]) << 16 | std::uint32_t(Head[At + 2]) << 8 | Head[At + 3];
    };
    const auto Little = [&](std::size_t At) {
        return std::int32_t(std::uint32_t(Head[At]) | std::uint32_t(Head[At + 1]) << 8 | std::uint32_t(Head[At + 2]) << 16 |
                            std::uint32_t(Head[At + 3]) << 24);
    };
    if (Size >= 24 && std::memcmp(Head, Png, sizeof Png) == 0) return std::int64_t(Big(16)) * std::int64_t(Big(20));
    if (Size >= 26 && Head[0] == 'B' && Head[1] == 'M') {
        const std::int64_t W = Little(18), H = Little(22);
        return (W < 0 ? -W : W) * (H < 0 ? -H : H);
    }
    return -1;
}

// Bitmap averaged down into Out's box of at most Side x Side.
void ScaleInto(TBitmap& Bitmap, int Side, TPreview& Out)
{
    TBoxReduction Box(Bitmap.GetWidth(), Bitmap.GetHeight(), Side);
    for (int Y = 0; Y < Bitmap.GetHeight(); ++Y) Box.AddRow(Y, Bitmap.ConstScanLine(Y));
    Out.Width = Bitmap.GetWidth();
    Out.Height = Bitmap.GetHeight();
    Out.PreviewWidth = Box.ReducedWidth();
    Out.PreviewHeight = Box.ReducedHeight();
    Out.Bgr = Box.Take();
}

}  // namespace

bool MakePreview(const std::string& FileName, int Side, TPreview& Out, const std::atomic<bool>* Cancel)
{
    Out = {};
    if (Side < 1) return false;
    try {
        TFileStream File(FileName, TFileMode::fmOpenRead);
        const std::int64_t Size = File.Size();
        std::uint8_t Head[32] = {};
        const std::int64_t HeadBytes = File.Read(Head, std::int64_t(sizeof Head));
        if (HeadBytes >= 3 && Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF) {
            std::vector<std::uint8_t> Bytes(std::size_t(std::min(Size, PreviewMaxJpegBytes)));
            File.SetPosition(0);
            Bytes.resize(std::size_t(File.Read(Bytes.data(), std::int64_t(Bytes.size()))));
            return JpegPreview(Bytes, Side, Out, Cancel);
        }
        TBitmap Bitmap;
        const TPhotoKind Kind = PhotoKindOf(Head, std::size_t(HeadBytes));
        if (Kind == TPhotoKind::pkHeif) {
            // Its decoder is held to the preview's pixel count before it sets up any picture.
            File.SetPosition(0);
            TPhotoBytes Bytes(static_cast<std::size_t>(Size));
            File.ReadBuffer(Bytes.data(), Size);
            TPhotoMetadata Ignored;
            ReadHeifPhoto(Bytes, Bitmap, Ignored, PreviewMaxPixels);
        } else if (IsPhotoKind(Kind)) {
            // WebP and TIFF by their readers, within the limit every picture is held to.
            TPhotoMetadata Ignored;
            ReadPhotoFile(FileName, Kind, Bitmap, Ignored);
        } else {
            const std::int64_t Pixels = ClaimedPixels(Head, std::size_t(HeadBytes));
            if (Pixels == 0 || Pixels > PreviewMaxPixels) return false;
            if (Cancel && Cancel->load()) return false;
            LoadPictureFile(FileName, Bitmap);
        }
        if (Bitmap.GetEmpty() || std::int64_t(Bitmap.GetWidth()) * Bitmap.GetHeight() > PreviewMaxPixels) return false;
        if (Cancel && Cancel->load()) return false;
        ScaleInto(Bitmap, Side, Out);
        return true;
    } catch (...) {
        // A file that cannot be read as a picture simply has no preview.
        Out = {};
        return false;
    }
}

}  // namespace monoka
