// EncodeTestSupport.cpp: helpers of the encoder's tests.
#include "EncodeTestSupport.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace monoka::test {

// Earlier encoded data is dropped first, so afterwards T holds only the copied pixels and FData is
// null until an encode fills it again.
void GiveBitmap(TTessel& T, const TBitmap& Bitmap)
{
    T.FData.reset();
    T.FBitmap = std::make_unique<TBitmap>();
    T.FBitmap->SetSize(const_cast<TBitmap&>(Bitmap).GetWidth(), const_cast<TBitmap&>(Bitmap).GetHeight());
    // Each row copies the source's RowBytes into a bitmap of the same width and height, so both
    // are taken to have rows of that length.
    for (int Y = 0; Y < T.FBitmap->GetHeight(); ++Y)
        std::memcpy(T.FBitmap->ScanLine(Y), Bitmap.ConstScanLine(Y), Bitmap.RowBytes());
    T.FWidth = T.FBitmap->GetWidth();
    T.FHeight = T.FBitmap->GetHeight();
}

void SetSampling(TTessel& T, int H0, int V0, int H1, int V1)
{
    // Component 0 takes H0 x V0, and components 1 and 2 both take H1 x V1; each value is narrowed
    // to a byte without a range check.
    T.FComponents[0].HSampling = std::uint8_t(H0);
    T.FComponents[0].VSampling = std::uint8_t(V0);
    for (int C = 1; C < 3; ++C) {
        T.FComponents[C].HSampling = std::uint8_t(H1);
        T.FComponents[C].VSampling = std::uint8_t(V1);
    }
}

void FillSolid(TBitmap& Bitmap, int Width, int Height, std::uint8_t Blue, std::uint8_t Green, std::uint8_t Red)
{
    Bitmap.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        for (int X = 0; X < Width; ++X) {
            // Three bytes per pixel, in blue, green, red order: pixel X starts at byte 3X of its
            // row.
            Row[3 * X] = Blue;
            Row[3 * X + 1] = Green;
            Row[3 * X + 2] = Red;
        }
    }
}

void FillColourSlice(TBitmap& Bitmap, int Red)
{
    Bitmap.SetSize(256, 256);
    for (int G = 0; G < 256; ++G)
        for (int B = 0; B < 256; ++B) {
            // Row G, column B: the 65536 pixels hold each (blue, green) pair once, all with the
            // same red.
            std::uint8_t* Pixel = Bitmap.ScanLine(G) + 3 * B;
            Pixel[0] = std::uint8_t(B);
            Pixel[1] = std::uint8_t(G);
            Pixel[2] = std::uint8_t(Red);
        }
}

void BitmapFromBgr(TBitmap& Bitmap, int Width, int Height, const TBytes& Bgr)
{
    Bitmap.SetSize(Width, Height);
    // Bgr is read as tight rows of Width * 3 bytes, so row 2 of a 5-wide picture starts at byte
    // 30; it must hold at least Width * Height * 3 bytes.
    for (int Y = 0; Y < Height; ++Y) std::memcpy(Bitmap.ScanLine(Y), Bgr.data() + std::size_t(Y) * Width * 3, std::size_t(Width) * 3);
}

TBytes BgrOf(const TBitmap& Bitmap)
{
    TBytes Bgr;
    auto& B = const_cast<TBitmap&>(Bitmap);
    for (int Y = 0; Y < B.GetHeight(); ++Y) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        // Each row's full RowBytes are appended, so the result equals what BitmapFromBgr was given
        // only when RowBytes is Width * 3.
        Bgr.insert(Bgr.end(), Row, Row + Bitmap.RowBytes());
    }
    return Bgr;
}

TBytes EncodeToBytes(TTessel& T, const TEncodeOptions& Options)
{
    T.Encode(Options);
    // An encode that leaves FData null yields an empty result.
    if (!T.FData) return {};
    return T.FData->Bytes();
}

TBytes ScanBytes(const TBytes& File)
{
    // Segments start after SOI's two bytes. Each is FF, a marker byte and a big-endian length that
    // counts its own two bytes, so the next segment starts at I + 2 + Length. A non-FF byte where
    // a marker belongs, or no SOS, gives an empty result.
    for (std::size_t I = 2; I + 3 < File.size();) {
        if (File[I] != 0xFF) return {};
        const std::size_t Length = std::size_t(File[I + 2]) << 8 | File[I + 3];
        if (File[I + 1] == 0xDA) {
            // With the tests' 607 header bytes, SOS sits at 593 with length 12, so the scan starts
            // at 607; the last two bytes (EOI) are left out.
            const std::size_t Start = I + 2 + Length;
            if (File.size() < Start + 2) return {};
            return TBytes(File.begin() + std::ptrdiff_t(Start), File.end() - 2);
        }
        I += 2 + Length;
    }
    return {};
}

TBytes HexBytes(const std::string& Text)
{
    TBytes Bytes;
    std::istringstream In(Text);
    std::string Pair;
    while (In >> Pair) Bytes.push_back(std::uint8_t(std::stoul(Pair, nullptr, 16)));
    return Bytes;
}

std::string HexText(const TBytes& Bytes)
{
    std::string Text;
    char Buffer[4];
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        // Upper-case pairs, with a space before every byte but the first; four chars fit " XX" and
        // its terminator.
        std::snprintf(Buffer, sizeof Buffer, I ? " %02X" : "%02X", Bytes[I]);
        Text += Buffer;
    }
    return Text;
}

}  // namespace monoka::test
