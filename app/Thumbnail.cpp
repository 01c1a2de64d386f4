// Thumbnail.cpp: a saved picture's EXIF thumbnail: box-filtered down to the old thumbnail's frame,
// then encoded by the codec's picture class.
#include "app/Thumbnail.h"

#include "codec/Tessel.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace monoka {

namespace {

// Thumbnails larger than this are no thumbnails (the whole block holds 64 KiB).
constexpr int MaxThumbnailSide = 1024;

// Qualities tried in turn until the thumbnail fits the room left in the block.
constexpr std::uint8_t ThumbnailQualities[] = {80, 60, 40, 20};

bool IsStartOfFrame(std::uint8_t Marker)
{
    return Marker >= 0xC0 && Marker <= 0xCF && Marker != 0xC4 && Marker != 0xC8 && Marker != 0xCC;
}

// The old thumbnail's frame size from its frame header (T.81 B.2.2: length, precision, height,
// width), found by walking its segments; cameras write thumbnails without JFIF or with tables
// first, which is all the walk needs to step over.
void OldThumbnailSize(const TByteString& Old, int& Width, int& Height)
{
    Width = DefaultThumbnailWidth;
    Height = DefaultThumbnailHeight;
    if (Old.size() < 4 || Old[0] != 0xFF || Old[1] != 0xD8) return;
    std::size_t P = 2;
    while (P + 4 <= Old.size() && Old[P] == 0xFF) {
        const std::uint8_t Marker = Old[P + 1];
        if (Marker == 0xFF) {  // fill byte
            ++P;
            continue;
        }
        if (Marker == 0xDA || Marker == 0xD9) return;
        const std::size_t Length = std::size_t(Old[P + 2]) << 8 | Old[P + 3];
        if (IsStartOfFrame(Marker)) {
            if (Length < 7 || P + 9 > Old.size()) return;
            const int H = Old[P + 5] << 8 | Old[P + 6], W = Old[P + 7] << 8 | Old[P + 8];
            if (W > 0 && H > 0 && W <= MaxThumbnailSide && H <= MaxThumbnailSide) {
                Width = W;
                Height = H;
            }
            return;
        }
        if (Length < 2) return;
        P += 2 + Length;
    }
}

// Picture box-filtered into Frame (Width × Height), letterboxed in black.
//   fitted size   the largest of the picture's aspect ratio inside the frame
//   pixel (x, y)  the mean of the source pixels [x·W/w, (x+1)·W/w) × [y·H/h, (y+1)·H/h)
void ScaleInto(TBitmap& Picture, TBitmap& Frame, int Width, int Height)
{
    Frame.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) std::memset(Frame.ScanLine(Y), 0, std::size_t(Width) * 3);
    const std::int64_t W = Picture.GetWidth(), H = Picture.GetHeight();
    if (W <= 0 || H <= 0) return;
    int FitW = Width, FitH = Height;
    if (W * Height >= H * Width) {
        FitH = static_cast<int>(std::clamp<std::int64_t>((H * Width + W / 2) / W, 1, Height));
    } else {
        FitW = static_cast<int>(std::clamp<std::int64_t>((W * Height + H / 2) / H, 1, Width));
    }
    const int Left = (Width - FitW) / 2, Top = (Height - FitH) / 2;
    std::vector<std::int64_t> First(std::size_t(FitW) + 1);
    for (int X = 0; X <= FitW; ++X) First[std::size_t(X)] = X * W / FitW;
    std::vector<std::uint64_t> Sums(std::size_t(FitW) * 3);
    for (int Y = 0; Y < FitH; ++Y) {
        const std::int64_t Row0 = Y * H / FitH, Row1 = std::max(Row0 + 1, (Y + 1) * H / FitH);
        std::fill(Sums.begin(), Sums.end(), 0);
        for (std::int64_t R = Row0; R < Row1; ++R) {
            const std::uint8_t* Source = Picture.ConstScanLine(static_cast<int>(R));
            for (int X = 0; X < FitW; ++X) {
                const std::int64_t C1 = std::max(First[std::size_t(X)] + 1, First[std::size_t(X) + 1]);
                for (std::int64_t C = First[std::size_t(X)]; C < C1; ++C) {
                    for (int K = 0; K < 3; ++K) Sums[std::size_t(X) * 3 + std::size_t(K)] += Source[C * 3 + K];
                }
            }
        }
        std::uint8_t* Out = Frame.ScanLine(Top + Y) + std::size_t(Left) * 3;
        for (int X = 0; X < FitW; ++X) {
            const std::int64_t C1 = std::max(First[std::size_t(X)] + 1, First[std::size_t(X) + 1]);
            const std::uint64_t Count = std::uint64_t((Row1 - Row0) * (C1 - First[std::size_t(X)]));
            for (int K = 0; K < 3; ++K) Out[X * 3 + K] = static_cast<std::uint8_t>((Sums[std::size_t(X) * 3 + std::size_t(K)] + Count / 2) / Count);
        }
    }
}

// Grey as the grey conversion makes it: its pixels carry a tint of at most one level.
bool IsGrey(TBitmap& Bitmap)
{
    for (int Y = 0; Y < Bitmap.GetHeight(); ++Y) {
        const std::uint8_t* P = Bitmap.ConstScanLine(Y);
        for (int X = 0; X < Bitmap.GetWidth(); ++X, P += 3) {
            if (std::max({P[0], P[1], P[2]}) - std::min({P[0], P[1], P[2]}) > 1) return false;
        }
    }
    return true;
}

}  // namespace

TByteString MakeThumbnail(TBitmap& Picture, const TByteString& OldThumbnail, std::size_t MaxBytes)
{
    int Width = 0, Height = 0;
    OldThumbnailSize(OldThumbnail, Width, Height);
    TBitmap Frame;
    ScaleInto(Picture, Frame, Width, Height);
    const bool Grey = IsGrey(Frame);
    for (const std::uint8_t Quality : ThumbnailQualities) {
        TTessel Jpeg;
        Jpeg.Assign(&Frame);
        Jpeg.SetQuality(Quality);
        Jpeg.SetGrayscale(Grey);
        TMemoryStream Stream;
        Jpeg.SaveToStream(Stream);
        if (static_cast<std::size_t>(Stream.Size()) <= MaxBytes) {
            return TByteString(Stream.Memory(), Stream.Memory() + Stream.Size());
        }
    }
    return {};
}

}  // namespace monoka
