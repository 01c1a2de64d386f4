// FuzzSupport.h: what the fuzz entries share: a scratch folder per process (in memory when the
// system has /dev/shm), whole-file reads and writes there, and the pixels of a bitmap as bytes.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace monoka::fuzz {

// A folder of this process's own, removed at exit. The name is never destroyed, so that the exit
// handler, which runs after static objects made later are gone, can still use it.
inline const std::string& ScratchFolder()
{
    static const std::string& Name = *new std::string([] {
        const char* Base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string N = std::string(Base) + "/monoka-fuzz-" + std::to_string(getpid());
        std::filesystem::create_directories(N);
        std::atexit([] {
            std::error_code Ignored;
            std::filesystem::remove_all(ScratchFolder(), Ignored);
        });
        return N;
    }());
    return Name;
}

inline void WriteWholeFile(const std::string& Name, const std::uint8_t* Data, std::size_t Size)
{
    std::FILE* F = std::fopen(Name.c_str(), "wb");
    if (!F) std::abort();
    if (Size && std::fwrite(Data, 1, Size, F) != Size) std::abort();
    if (std::fclose(F) != 0) std::abort();
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// Every row's pixel bytes, read through the row pointers: a raster smaller than its declared
// size shows up as an out-of-bounds read under AddressSanitizer.
inline std::vector<std::uint8_t> PixelBytes(TBitmap& Bitmap)
{
    std::vector<std::uint8_t> Bytes;
    const int Width = Bitmap.GetWidth(), Height = Bitmap.GetHeight();
    Bytes.reserve(std::size_t(Width) * 3 * std::size_t(Height));
    for (int Y = 0; Y < Height; ++Y) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        Bytes.insert(Bytes.end(), Row, Row + std::size_t(Width) * 3);
    }
    return Bytes;
}

// The first and the last row's bytes, for pictures too large to copy whole in every run.
inline unsigned EdgeRowsSum(TBitmap& Bitmap)
{
    unsigned Sum = 0;
    const std::size_t Bytes = std::size_t(Bitmap.GetWidth()) * 3;
    for (int Y : {0, Bitmap.GetHeight() - 1}) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        for (std::size_t I = 0; I < Bytes; ++I) Sum += Row[I];
    }
    return Sum;
}

inline std::uint32_t Little32(const std::uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | std::uint32_t(P[3]) << 24; }
inline std::uint32_t Big32(const std::uint8_t* P) { return std::uint32_t(P[0]) << 24 | P[1] << 16 | P[2] << 8 | P[3]; }

// The pixels a bitmap file's header claims (core or longer header); 0 when too short to tell.
inline std::int64_t BitmapClaimedPixels(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 26) return 0;
    if (Little32(Data + 14) == 12) return std::int64_t(Data[18] | Data[19] << 8) * (Data[20] | Data[21] << 8);
    const std::int64_t Width = std::int32_t(Little32(Data + 18)), Height = std::int32_t(Little32(Data + 22));
    return std::abs(Width) * std::abs(Height);
}

// The pixels a PNG file's header chunk claims; 0 when too short to tell.
inline std::int64_t PngClaimedPixels(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 24) return 0;
    const std::uint64_t Pixels = std::uint64_t(Big32(Data + 16)) * Big32(Data + 20);
    return std::int64_t(std::min<std::uint64_t>(Pixels, std::uint64_t(INT64_MAX)));
}

// A picture a few RLE or deflate bytes may claim, of millions of pixels up to the bitmap limit, is
// read and filled in seconds under the sanitizers: the reader entries skip those claims (the size
// limits have their own tests) and keep the claims above the limit, which must be refused at once.
inline bool CostlyClaim(std::int64_t Pixels) { return Pixels > (std::int64_t(1) << 22) && Pixels <= MaxBitmapPixels; }

[[noreturn]] inline void Finding(const char* What)
{
    std::fprintf(stderr, "finding: %s\n", What);
    std::abort();
}

// The fuzzer's bytes as a stream standing at its start, as the readers meet a file.
inline void LoadBytes(TMemoryStream& Source, const std::uint8_t* Data, std::size_t Size)
{
    Source.WriteBuffer(Data, std::int64_t(Size));
    Source.SetPosition(0);
}

// The checks shared by the raster readers (bitmap, PNG): a refusal must be one of our exceptions; a
// picture that was read must have every row readable, must survive being written and read back
// unchanged, and the stream must stand inside the data.
template <typename TRead, typename TWrite>
int CheckRasterReader(const std::uint8_t* Data, std::size_t Size, std::int64_t Claimed, TRead Read, TWrite Write)
{
    if (CostlyClaim(Claimed)) return 0;
    TMemoryStream Source;
    LoadBytes(Source, Data, Size);
    TBitmap Picture;
    try {
        Read(Source, Picture);
    } catch (const Exception&) {
        return 0;
    }
    if (Source.Position() > std::int64_t(Size)) Finding("stream past the data");
    if (Picture.GetWidth() <= 0 || Picture.GetHeight() <= 0) Finding("an empty picture read as a success");
    // The round trip is for pictures of a size whose encoding costs little; a larger one (a few RLE
    // or deflate bytes may claim millions of pixels) has its edge rows read.
    if (std::int64_t(Picture.GetWidth()) * Picture.GetHeight() > (1 << 16)) {
        (void)EdgeRowsSum(Picture);
        return 0;
    }
    const std::vector<std::uint8_t> Pixels = PixelBytes(Picture);

    TMemoryStream Written;
    Write(Written, Picture);
    Written.SetPosition(0);
    TBitmap Again;
    Read(Written, Again);
    if (Again.GetWidth() != Picture.GetWidth() || Again.GetHeight() != Picture.GetHeight() || PixelBytes(Again) != Pixels) {
        Finding("the picture read does not survive a write and a read");
    }
    return 0;
}

}  // namespace monoka::fuzz
