// BitmapFile.cpp: Windows bitmap files (Microsoft's BITMAPFILEHEADER with the info, V4, V5 and
// OS/2 headers) read from any common layout into a 24-bit bitmap, and written as 24-bit files.
#include "platform/BitmapFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace monoka {

namespace {

// File header, 14 bytes, little-endian like everything in the file:
//    0  2  'B' 'M'
//    2  4  file size (often wrong in the wild; not used)
//    6  4  reserved
//   10  4  offset of the pixel data from the start of the file
// Info header at 14, its own length first:
//    0  4  length: 12 (OS/2 core), 16 or 64 (OS/2 2.x), 40 (info), 52, 56 (info with masks), 108 (V4), 124 (V5)
//   core header: 4 width u16, 6 height u16, 8 planes u16, 10 bits per pixel u16; palette entries B, G, R
//   the others:  4 width i32, 8 height i32 (negative: rows stored top to bottom), 12 planes u16,
//                14 bits per pixel u16, 16 compression u32, 20 image bytes, 24 and 28 resolution,
//                32 colours used u32, 36 colours important, then from 40 the red, green, blue and
//                alpha masks (52 and longer); palette entries B, G, R, 0
// With a 40-byte header, BI_BITFIELDS puts three masks (BI_ALPHABITFIELDS four) right after it.
// Pixel rows are padded to a multiple of 4 bytes; pixels of 1, 4 and 8 bits are palette indexes,
// the most significant bits first.
constexpr std::int64_t FileHeaderBytes = 14;
constexpr std::int64_t InfoHeaderBytes = 40;
constexpr std::int64_t LongestHeaderBytes = 124;
// Pixel rows are read and written in runs of about this many bytes.
constexpr std::int64_t ChunkBytes = std::int64_t(1) << 20;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint32_t BI_ALPHABITFIELDS = 6;

std::uint16_t U16(const std::uint8_t* P) { return static_cast<std::uint16_t>(P[0] | P[1] << 8); }
std::uint32_t U32(const std::uint8_t* P)
{
    return std::uint32_t(P[0]) | std::uint32_t(P[1]) << 8 | std::uint32_t(P[2]) << 16 | std::uint32_t(P[3]) << 24;
}
void PutU16(std::uint8_t* P, std::uint32_t V)
{
    P[0] = static_cast<std::uint8_t>(V);
    P[1] = static_cast<std::uint8_t>(V >> 8);
}
void PutU32(std::uint8_t* P, std::uint32_t V)
{
    PutU16(P, V);
    PutU16(P + 2, V >> 16);
}

[[noreturn]] void RaiseInvalid(const std::string& Reason)
{
    throw EInvalidGraphic(std::string(PlatformMessages::InvalidBitmap) + ": " + Reason);
}

// One colour channel of a 16- or 32-bit pixel: a contiguous mask, widened or narrowed to 8 bits
// by repeating its bits from the top (5 bits abcde give abcdeabc, 4 bits abcd give abcdabcd, 10 bits
// keep their top 8). This is the scaling display drivers and other readers use: 0 stays 0, the
// largest value becomes 255, and 5- and 6-bit channels read as they do everywhere else.
class TChannel {
public:
    void SetMask(std::uint32_t Mask)
    {
        FMask = Mask;
        FShift = Mask ? std::countr_zero(Mask) : 0;
        FBits = std::popcount(Mask);
    }
    std::uint8_t operator()(std::uint32_t Pixel) const
    {
        if (FBits == 0) return 0;
        const std::uint32_t V = (Pixel & FMask) >> FShift;
        std::uint32_t Out = 0;
        for (int Shift = 8 - FBits; Shift > -FBits; Shift -= FBits) Out |= Shift >= 0 ? V << Shift : V >> -Shift;
        return static_cast<std::uint8_t>(Out);
    }

private:
    std::uint32_t FMask = 0;
    int FShift = 0;
    int FBits = 0;
};

bool IsContiguous(std::uint32_t Mask)
{
    if (Mask == 0) return true;
    const std::uint64_t Run = Mask >> std::countr_zero(Mask);
    return (Run & (Run + 1)) == 0;
}

// Everything the headers say about the pixel data.
struct TBitmapLayout {
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // positive; TopDown carries the sign
    bool TopDown = false;
    int BitCount = 0;
    std::uint32_t Compression = BI_RGB;
    std::uint32_t Masks[3] = {};  // red, green, blue
    std::int64_t PixelOffset = 0;
};

// Palette of 256 entries, B, G, R each. Entries the file does not give stay black, so an index
// beyond the palette reads as black, as a display driver fills an unused palette slot.
using TPalette = std::array<std::uint8_t, 256 * 3>;

class TBitmapReader {
public:
    explicit TBitmapReader(TStream& Stream) : FStream(Stream), FStart(Stream.Position())
    {
        FLength = std::max<std::int64_t>(Stream.Size() - FStart, 0);
    }

    void Read(TBitmap& Into);

private:
    // Every read at an offset taken from the file goes through here: the range is checked in
    // 64 bits against the data present before the stream moves.
    void ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count)
    {
        if (Offset < 0 || Offset > FLength || Count > FLength - Offset) RaiseInvalid(BitmapFileMessages::Truncated);
        FStream.SetPosition(FStart + Offset);
        FStream.ReadBuffer(Buffer, Count);
    }
    void ReadHeaders();
    void ReadRows(TBitmap& Result);
    void ReadUnpaddedRows(TBitmap& Result, std::int64_t Stride, std::int64_t ChunkRows);
    void ReadRunLengths(TBitmap& Result);
    void WalkRunLengths(const std::vector<std::uint8_t>& Data, std::uint8_t* Pixels, std::size_t RowBytes) const;
    void ConvertRow(const std::uint8_t* Src, std::uint8_t* Dst) const;

    TStream& FStream;
    std::int64_t FStart;
    std::int64_t FLength;
    TBitmapLayout FLayout;
    TPalette FPalette{};
    TChannel FChannels[3];  // red, green, blue
};

void TBitmapReader::ReadHeaders()
{
    std::uint8_t File[FileHeaderBytes];
    ReadAt(0, File, FileHeaderBytes);
    if (File[0] != 'B' || File[1] != 'M') RaiseInvalid(BitmapFileMessages::NotBitmap);
    TBitmapLayout& L = FLayout;
    L.PixelOffset = U32(File + 10);

    std::uint8_t Info[LongestHeaderBytes] = {};
    ReadAt(FileHeaderBytes, Info, 4);
    const std::uint32_t HeaderBytes = U32(Info);
    const bool Core = HeaderBytes == 12;
    const bool Os2 = HeaderBytes == 16 || HeaderBytes == 64;
    if (!Core && !Os2 && HeaderBytes != 40 && HeaderBytes != 52 && HeaderBytes != 56 && HeaderBytes != 108 &&
        HeaderBytes != 124) {
        RaiseInvalid(FormatMessage(BitmapFileMessages::HeaderSize, {std::to_string(HeaderBytes)}));
    }
    ReadAt(FileHeaderBytes, Info, HeaderBytes);

    std::int64_t RawHeight = 0;
    std::uint32_t ColoursUsed = 0;
    if (Core) {
        L.Width = U16(Info + 4);
        RawHeight = U16(Info + 6);
        L.BitCount = U16(Info + 10);
    } else {
        L.Width = static_cast<std::int32_t>(U32(Info + 4));
        RawHeight = static_cast<std::int32_t>(U32(Info + 8));
        L.BitCount = U16(Info + 14);
        L.Compression = U32(Info + 16);  // zero in the short OS/2 header
        ColoursUsed = U32(Info + 32);
    }

    if (L.BitCount != 1 && L.BitCount != 4 && L.BitCount != 8 && L.BitCount != 16 && L.BitCount != 24 &&
        L.BitCount != 32) {
        RaiseInvalid(FormatMessage(BitmapFileMessages::BitCount, {std::to_string(L.BitCount)}));
    }
    // OS/2 2.x gives 3 and 4 other meanings (Huffman 1D, RLE24), so only the shared codes pass there.
    const bool Known = L.Compression == BI_RGB || L.Compression == BI_RLE8 || L.Compression == BI_RLE4 ||
                       (!Os2 && (L.Compression == BI_BITFIELDS || L.Compression == BI_ALPHABITFIELDS));
    if (!Known) RaiseInvalid(FormatMessage(BitmapFileMessages::Compression, {std::to_string(L.Compression)}));
    const bool Fields = L.Compression == BI_BITFIELDS || L.Compression == BI_ALPHABITFIELDS;
    if ((L.Compression == BI_RLE8 && L.BitCount != 8) || (L.Compression == BI_RLE4 && L.BitCount != 4) ||
        (Fields && L.BitCount != 16 && L.BitCount != 32)) {
        RaiseInvalid(FormatMessage(BitmapFileMessages::CompressionForDepth,
                                   {std::to_string(L.Compression), std::to_string(L.BitCount)}));
    }

    if (L.Width <= 0 || RawHeight == 0 || RawHeight == INT_MIN) {
        RaiseInvalid(FormatMessage(BitmapFileMessages::Dimensions, {std::to_string(L.Width), std::to_string(RawHeight)}));
    }
    L.TopDown = RawHeight < 0;
    L.Height = L.TopDown ? -RawHeight : RawHeight;
    if (L.TopDown && (L.Compression == BI_RLE8 || L.Compression == BI_RLE4)) RaiseInvalid(BitmapFileMessages::TopDownRle);

    // Masks: after a 40-byte header, or inside the longer ones.
    std::int64_t HeadersEnd = FileHeaderBytes + HeaderBytes;
    if (Fields) {
        std::uint8_t MaskBytes[16] = {};
        if (HeaderBytes == InfoHeaderBytes) {
            const std::int64_t Count = L.Compression == BI_ALPHABITFIELDS ? 16 : 12;
            ReadAt(HeadersEnd, MaskBytes, Count);
            HeadersEnd += Count;
        } else {
            std::memcpy(MaskBytes, Info + 40, 12);
        }
        for (int C = 0; C < 3; ++C) L.Masks[C] = U32(MaskBytes + 4 * C);
        const std::uint64_t PixelBits = L.BitCount == 16 ? 0xFFFF : 0xFFFFFFFF;
        for (std::uint32_t Mask : L.Masks) {
            if (!IsContiguous(Mask) || (Mask & ~PixelBits) != 0) RaiseInvalid(BitmapFileMessages::Masks);
        }
    } else if (L.BitCount == 16) {
        const std::uint32_t FiveFiveFive[3] = {0x7C00, 0x03E0, 0x001F};
        std::copy(FiveFiveFive, FiveFiveFive + 3, L.Masks);
    } else if (L.BitCount == 32) {
        const std::uint32_t EightEightEight[3] = {0xFF0000, 0xFF00, 0xFF};
        std::copy(EightEightEight, EightEightEight + 3, L.Masks);
    }
    for (int C = 0; C < 3; ++C) FChannels[C].SetMask(L.Masks[C]);

    if (L.PixelOffset < HeadersEnd) RaiseInvalid(BitmapFileMessages::PixelOffset);

    // The palette lies between the headers and the pixel data; entries it would need beyond
    // that space are missing and stay black.
    if (L.BitCount <= 8) {
        const std::int64_t EntryBytes = Core ? 3 : 4;
        const std::int64_t Possible = std::int64_t(1) << L.BitCount;
        std::int64_t Entries = ColoursUsed == 0 ? Possible : std::min<std::int64_t>(ColoursUsed, Possible);
        Entries = std::min(Entries, (L.PixelOffset - HeadersEnd) / EntryBytes);
        std::uint8_t Raw[256 * 4];
        ReadAt(HeadersEnd, Raw, Entries * EntryBytes);
        for (std::int64_t I = 0; I < Entries; ++I) std::memcpy(&FPalette[3 * I], Raw + EntryBytes * I, 3);
    }
}

void TBitmapReader::ConvertRow(const std::uint8_t* Src, std::uint8_t* Dst) const
{
    const std::int64_t Width = FLayout.Width;
    switch (FLayout.BitCount) {
    case 1:
        for (std::int64_t X = 0; X < Width; ++X) {
            const int Index = (Src[X >> 3] >> (7 - (X & 7))) & 1;
            std::memcpy(Dst + 3 * X, &FPalette[3 * Index], 3);
        }
        break;
    case 4:
        for (std::int64_t X = 0; X < Width; ++X) {
            const int Index = (Src[X >> 1] >> ((X & 1) ? 0 : 4)) & 15;
            std::memcpy(Dst + 3 * X, &FPalette[3 * Index], 3);
        }
        break;
    case 8:
        for (std::int64_t X = 0; X < Width; ++X) std::memcpy(Dst + 3 * X, &FPalette[3 * Src[X]], 3);
        break;
    case 24: std::memcpy(Dst, Src, std::size_t(Width) * 3); break;
    case 16:
    case 32:
        for (std::int64_t X = 0; X < Width; ++X) {
            const std::uint32_t Pixel = FLayout.BitCount == 16 ? U16(Src + 2 * X) : U32(Src + 4 * X);
            Dst[3 * X] = FChannels[2](Pixel);
            Dst[3 * X + 1] = FChannels[1](Pixel);
            Dst[3 * X + 2] = FChannels[0](Pixel);
        }
        break;
    }
}

void TBitmapReader::ReadRows(TBitmap& Result)
{
    const TBitmapLayout& L = FLayout;
    const std::int64_t Stride = (L.Width * L.BitCount + 31) / 32 * 4;
    // Checked by division: Stride × Height can pass 2^63 for a hostile header.
    if (L.PixelOffset > FLength || L.Height > (FLength - L.PixelOffset) / Stride) {
        RaiseInvalid(BitmapFileMessages::Truncated);
    }
    Result.SetSize(static_cast<int>(L.Width), static_cast<int>(L.Height));
    // The whole range was checked above and the rows follow each other: one seek serves them all,
    // and they are read about a megabyte at a time (a file's read per row costs more than the row).
    const std::int64_t ChunkRows = std::max<std::int64_t>(1, std::min(ChunkBytes / Stride, L.Height));
    FStream.SetPosition(FStart + L.PixelOffset);
    if (L.BitCount == 24 && Stride == std::int64_t(Result.RowBytes())) {
        ReadUnpaddedRows(Result, Stride, ChunkRows);
        return;
    }
    const auto Chunk = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(Stride * ChunkRows));
    for (std::int64_t First = 0; First < L.Height; First += ChunkRows) {
        const std::int64_t Rows = std::min(ChunkRows, L.Height - First);
        FStream.ReadBuffer(Chunk.get(), Stride * Rows);
        for (std::int64_t I = First; I < First + Rows; ++I) {
            const int Y = static_cast<int>(L.TopDown ? I : L.Height - 1 - I);
            ConvertRow(Chunk.get() + Stride * (I - First), Result.ScanLine(Y));
        }
    }
}

// Rows without padding are the raster's own bytes: each chunk is read straight into the rows it
// fills (the bottom-up file's rows are then put in order within the chunk), with no second copy
// of the picture from a buffer. A large picture in a file is read by two threads, each its own
// half of the chunks at their offsets (copying a large file out of the system's cache is a real
// share of the read); a failed read is reported as the single reader would have met it first.
void TBitmapReader::ReadUnpaddedRows(TBitmap& Result, std::int64_t Stride, std::int64_t ChunkRows)
{
    const TBitmapLayout& L = FLayout;
    if (L.Height <= 0) return;
    const std::int64_t Chunks = (L.Height + ChunkRows - 1) / ChunkRows;
    std::uint8_t* const Raster = Result.ScanLine(0);  // the rows are one block, top to bottom
    const std::int64_t Pixels = FStart + L.PixelOffset;
    auto* File = dynamic_cast<TFileStream*>(&FStream);
    // Chunks From .. To - 1; false at a short read.
    auto ReadChunks = [&](std::int64_t From, std::int64_t To) {
        std::vector<std::uint8_t> Spare(static_cast<std::size_t>(Stride));
        for (std::int64_t C = From; C < To; ++C) {
            const std::int64_t First = C * ChunkRows, Rows = std::min(ChunkRows, L.Height - First);
            std::uint8_t* Block = Raster + Stride * (L.TopDown ? First : L.Height - First - Rows);
            const std::int64_t Want = Stride * Rows;
            if ((File ? File->ReadAt(Block, Want, Pixels + Stride * First) : FStream.Read(Block, Want)) != Want) return false;
            if (L.TopDown) continue;
            for (std::int64_t I = 0, J = Rows - 1; I < J; ++I, --J) {
                std::uint8_t* A = Block + Stride * I;
                std::uint8_t* B = Block + Stride * J;
                std::memcpy(Spare.data(), A, std::size_t(Stride));
                std::memcpy(A, B, std::size_t(Stride));
                std::memcpy(B, Spare.data(), std::size_t(Stride));
            }
        }
        return true;
    };
    if (File) File->Flush();  // reads at offsets bypass the stream's buffer
    bool Whole;
    if (File && Chunks >= 8) {
        const std::int64_t Half = Chunks / 2;
        bool SecondWhole = false;
        std::thread Second([&] { SecondWhole = ReadChunks(Half, Chunks); });
        Whole = ReadChunks(0, Half);
        Second.join();
        Whole = Whole && SecondWhole;
    } else {
        Whole = ReadChunks(0, Chunks);
    }
    if (!Whole) throw EReadError(PlatformMessages::StreamRead);
    FStream.SetPosition(Pixels + Stride * L.Height);
}

// Run-length data (bottom-up rows), in pairs of bytes:
//   N, V   (N > 0): N pixels of index V; for 4 bits the two nibbles of V alternate, high first
//   0, 0   end of line            0, 1  end of picture
//   0, 2, dx, dy   move right by dx and up by dy rows
//   0, N   (N >= 3): N literal indexes follow, padded to an even number of bytes
// The codes end at the end of picture or after the last line. Pixels that no code reaches keep
// palette entry 0, as pixel data of zeros would; runs past the right edge are clipped.
void TBitmapReader::ReadRunLengths(TBitmap& Result)
{
    const TBitmapLayout& L = FLayout;
    if (L.PixelOffset > FLength) RaiseInvalid(BitmapFileMessages::Truncated);
    std::vector<std::uint8_t> Data(static_cast<std::size_t>(FLength - L.PixelOffset));
    ReadAt(L.PixelOffset, Data.data(), static_cast<std::int64_t>(Data.size()));

    // Skipping codes let a few bytes stand for the largest picture the platform allows, so the
    // codes are walked once without a picture: cut or broken codes are refused before it exists.
    WalkRunLengths(Data, nullptr, 0);
    Result.SetSize(static_cast<int>(L.Width), static_cast<int>(L.Height));
    std::uint8_t* Pixels = Result.ScanLine(0);  // the raster is one block, rows top to bottom
    if (FPalette[0] | FPalette[1] | FPalette[2]) {
        for (std::int64_t P = 0; P < L.Width * L.Height; ++P) std::memcpy(Pixels + 3 * P, &FPalette[0], 3);
    }
    WalkRunLengths(Data, Pixels, Result.RowBytes());
}

// Follows the codes, writing into Pixels when it is given; raises the truncated-file error when
// the codes run out before their end.
void TBitmapReader::WalkRunLengths(const std::vector<std::uint8_t>& Data, std::uint8_t* Pixels,
                                   std::size_t RowBytes) const
{
    const TBitmapLayout& L = FLayout;
    const bool Four = L.Compression == BI_RLE4;
    std::int64_t X = 0;
    std::int64_t Line = 0;  // counted from the bottom
    auto Put = [&](int Index) {
        if (Pixels && X < L.Width && Line < L.Height) {
            std::memcpy(Pixels + RowBytes * std::size_t(L.Height - 1 - Line) + 3 * X, &FPalette[3 * Index], 3);
        }
        ++X;
    };
    const std::size_t Size = Data.size();
    std::size_t P = 0;
    while (Line < L.Height) {
        if (Size - P < 2) RaiseInvalid(BitmapFileMessages::Truncated);
        const int Count = Data[P], Value = Data[P + 1];
        P += 2;
        if (Count > 0) {
            if (!Pixels) {
                X += Count;
                continue;
            }
            for (int I = 0; I < Count; ++I) Put(Four ? ((I & 1) ? Value & 15 : Value >> 4) : Value);
        } else if (Value == 0) {
            X = 0;
            ++Line;
        } else if (Value == 1) {
            return;
        } else if (Value == 2) {
            if (Size - P < 2) RaiseInvalid(BitmapFileMessages::Truncated);
            X += Data[P];
            Line += Data[P + 1];
            P += 2;
        } else {
            const std::size_t Bytes = Four ? (std::size_t(Value) + 1) / 2 : std::size_t(Value);
            if (Size - P < Bytes) RaiseInvalid(BitmapFileMessages::Truncated);
            for (int I = 0; I < Value; ++I) Put(Four ? (Data[P + I / 2] >> ((I & 1) ? 0 : 4)) & 15 : Data[P + I]);
            P += std::min(Size - P, (Bytes + 1) & ~std::size_t(1));
        }
    }
}

void TBitmapReader::Read(TBitmap& Into)
{
    ReadHeaders();
    TBitmap Result;
    if (FLayout.Compression == BI_RLE8 || FLayout.Compression == BI_RLE4) ReadRunLengths(Result);
    else ReadRows(Result);
    Into.SetHandle(Result.ReleaseHandle());
}

}  // namespace

void ReadBitmapFile(TStream& Stream, TBitmap& Bitmap)
{
    TBitmapReader Reader(Stream);
    Reader.Read(Bitmap);
}

void WriteBitmapFile(TStream& Stream, TBitmap& Bitmap)
{
    if (Bitmap.GetEmpty()) {
        throw EInvalidGraphic(std::string(PlatformMessages::InvalidBitmap) + ": " + BitmapFileMessages::EmptyPicture);
    }
    const int Width = Bitmap.GetWidth(), Height = Bitmap.GetHeight();
    const std::size_t RowBytes = Bitmap.RowBytes();
    const std::size_t Stride = (RowBytes + 3) & ~std::size_t(3);
    const std::uint64_t ImageBytes = std::uint64_t(Stride) * std::uint64_t(Height);
    const std::uint64_t FileBytes = FileHeaderBytes + InfoHeaderBytes + ImageBytes;
    if (FileBytes > UINT32_MAX) {
        throw EInvalidGraphic(FormatMessage(PlatformMessages::PictureTooLarge,
                                            {std::to_string(Width), std::to_string(Height)}));
    }

    std::uint8_t Header[FileHeaderBytes + InfoHeaderBytes] = {};
    Header[0] = 'B';
    Header[1] = 'M';
    PutU32(Header + 2, static_cast<std::uint32_t>(FileBytes));
    PutU32(Header + 10, FileHeaderBytes + InfoHeaderBytes);
    std::uint8_t* Info = Header + FileHeaderBytes;
    PutU32(Info, InfoHeaderBytes);
    PutU32(Info + 4, static_cast<std::uint32_t>(Width));
    PutU32(Info + 8, static_cast<std::uint32_t>(Height));  // positive: bottom row first
    PutU16(Info + 12, 1);                                    // planes
    PutU16(Info + 14, 24);
    PutU32(Info + 16, BI_RGB);
    PutU32(Info + 20, static_cast<std::uint32_t>(ImageBytes));
    // Resolution, colours used and important stay 0: no resolution is known, no palette.
    Stream.WriteBuffer(Header, sizeof Header);

    // Bottom row first, about a megabyte of rows per write; the padding bytes stay zero.
    const int ChunkRows = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(ChunkBytes / std::int64_t(Stride), Height)));
    std::vector<std::uint8_t> Chunk(Stride * std::size_t(ChunkRows), 0);
    for (int Last = Height - 1; Last >= 0; Last -= ChunkRows) {
        const int Rows = std::min(ChunkRows, Last + 1);
        for (int I = 0; I < Rows; ++I) std::memcpy(Chunk.data() + Stride * std::size_t(I), Bitmap.ConstScanLine(Last - I), RowBytes);
        Stream.WriteBuffer(Chunk.data(), static_cast<std::int64_t>(Stride * std::size_t(Rows)));
    }
}

void RegisterPlatformFileFormats()
{
    TPicture::RegisterFileFormat("bmp", "ビットマップ", "TBitmap", [] { return std::make_unique<TBitmap>(); });
    TPicture::RegisterFileFormat("png", "PNG イメージ", "TPngImage", [] { return std::make_unique<TPngImage>(); });
}

}  // namespace monoka
