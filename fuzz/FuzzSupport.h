// FuzzSupport.h: what the fuzz entries share: a scratch folder per process (in memory when the
// system has /dev/shm), whole-file reads and writes there, and the pixels of a bitmap as bytes.
#pragma once

#include "platform/Graphics.h"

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

[[noreturn]] inline void Finding(const char* What)
{
    std::fprintf(stderr, "finding: %s\n", What);
    std::abort();
}

}  // namespace monoka::fuzz
