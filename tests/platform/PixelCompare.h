// PixelCompare.h: expected pictures from PPM files (ImageMagick's decodes) and pixel-exact comparison.
#pragma once

#include "TestSupport.h"
#include "platform/Graphics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <sstream>
#include <string>

namespace monoka::test {

inline std::string PlatformData(const std::string& Name) { return TestDataDir() + "/platform/" + Name; }

// Binary PPM (P6, maxval 255) into a 24-bit bitmap; an unreadable file gives an empty bitmap.
inline void ReadPpm(const std::string& FileName, TBitmap& Into)
{
    const std::vector<std::uint8_t> Bytes = ReadWholeFile(FileName);
    std::string Text(Bytes.begin(), Bytes.end());
    std::istringstream In(Text);
    std::string Magic;
    int Width = 0, Height = 0, Max = 0;
    In >> Magic >> Width >> Height >> Max;
    In.get();
    const std::size_t Body = static_cast<std::size_t>(In.tellg());
    Into.SetSize(0, 0);
    if (Magic != "P6" || Max != 255 || Width <= 0 || Height <= 0 || Bytes.size() < Body + std::size_t(Width) * Height * 3)
        return;
    Into.SetSize(Width, Height);
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Into.ScanLine(Y);
        const std::uint8_t* Src = Bytes.data() + Body + std::size_t(Y) * Width * 3;
        for (int X = 0; X < Width; ++X) {
            Row[3 * X] = Src[3 * X + 2];
            Row[3 * X + 1] = Src[3 * X + 1];
            Row[3 * X + 2] = Src[3 * X];
        }
    }
}

// Equal size and every byte equal; otherwise says where the first difference is.
inline ::testing::AssertionResult SamePixels(const TBitmap& Got, const TBitmap& Expected)
{
    auto& G = const_cast<TBitmap&>(Got);
    auto& E = const_cast<TBitmap&>(Expected);
    if (G.GetWidth() != E.GetWidth() || G.GetHeight() != E.GetHeight()) {
        return ::testing::AssertionFailure() << "size " << G.GetWidth() << "x" << G.GetHeight() << ", expected "
                                             << E.GetWidth() << "x" << E.GetHeight();
    }
    for (int Y = 0; Y < E.GetHeight(); ++Y) {
        const std::uint8_t* A = G.ConstScanLine(Y);
        const std::uint8_t* B = E.ConstScanLine(Y);
        for (int X = 0; X < E.GetWidth(); ++X) {
            if (std::memcmp(A + 3 * X, B + 3 * X, 3) != 0) {
                char Text[160];
                std::snprintf(Text, sizeof Text, "pixel (%d, %d): B,G,R %d,%d,%d, expected %d,%d,%d", X, Y, A[3 * X],
                              A[3 * X + 1], A[3 * X + 2], B[3 * X], B[3 * X + 1], B[3 * X + 2]);
                return ::testing::AssertionFailure() << Text;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// A picture whose every byte depends on position and seed, so flips, swaps and shifts show.
inline void FillPattern(TBitmap& Bitmap, int Width, int Height, unsigned Seed)
{
    Bitmap.SetSize(Width, Height);
    std::uint32_t State = Seed * 2654435761u + 1;
    for (int Y = 0; Y < Height; ++Y) {
        std::uint8_t* Row = Bitmap.ScanLine(Y);
        for (std::size_t I = 0; I < Bitmap.RowBytes(); ++I) {
            State = State * 1664525u + 1013904223u;
            Row[I] = static_cast<std::uint8_t>(State >> 24);
        }
    }
}

inline bool HaveImageMagick() { return RunCommand("convert -version") == 0; }

// For death tests: limits this (child) process's address space to what it already uses plus
// Headroom, runs Read, and exits 0 when Read raised EInvalidGraphic, 3 when it ran out of memory
// (it allocated what the file claimed before refusing it), 1 or 2 otherwise. Address sanitizer
// builds reserve terabytes of shadow memory, so those skip such tests.
[[noreturn]] inline void ReadUnderMemoryLimit(std::uint64_t Headroom, const std::function<void()>& Read)
{
    std::uint64_t Pages = 0;
    if (FILE* Statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(Statm, "%llu", reinterpret_cast<unsigned long long*>(&Pages)) != 1) Pages = 0;
        std::fclose(Statm);
    }
    const rlim_t Limit = static_cast<rlim_t>(Pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + Headroom);
    const rlimit Limits{Limit, Limit};
    if (Pages == 0 || setrlimit(RLIMIT_AS, &Limits) != 0) std::_Exit(4);
    try {
        Read();
    } catch (const EInvalidGraphic&) {
        std::_Exit(0);
    } catch (const std::bad_alloc&) {
        std::_Exit(3);
    } catch (...) {
        std::_Exit(2);
    }
    std::_Exit(1);
}

}  // namespace monoka::test
