// FastSamples.h: the decoder's fast sample path: blocks transformed straight into clamped samples,
// chrominance kept once per sample instead of repeated over the pixels it covers, and the colour
// conversion by exact per-channel offsets. Every result equals what InverseDCT, PlaceBlock and
// YccToBitmap give on the full-size planes; the tests hold them equal on the corpus and on random
// blocks. Internal to the codec.
#pragma once

#include "codec/common/SampleBuffer.h"
#include "codec/common/Transforms.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace monoka {

// The planes of one frame whose chrominance components (when present) have the factors 1 x 1 and
// whose luminance has factors of 1 to 4: the MCU then holds H0 x V0 luminance blocks and one block
// of each chrominance component, and chrominance sample (cx, cy) stands for the pixels x, y with
// x div H0 = cx and y div V0 = cy, as the full-size planes repeat it. Every block lands on a tile of
// its own, so a tile is either written by its latest block or still the initial 128; Placed records
// which tiles were written, and FillUnplaced fills the others.
//
// The planes may hold fewer MCU rows than the picture (RingRows): MCU row r then lives in place
// r mod RingRows, for a decoder that turns each MCU row into pixels before the next one arrives.
struct TFastPlanes {
    static constexpr int MaxFactor = 4;
    static constexpr int CbSlot = 16;  // slot numbers of the chrominance blocks; luminance 0 .. 15
    static constexpr int CrSlot = 17;

    std::int32_t Width = 0, Height = 0;  // the picture
    std::int32_t H0 = 1, V0 = 1;
    std::int32_t McusPerRow = 0, McuRows = 0;
    std::int32_t RingRows = 0;  // MCU rows the planes hold; 0 before Allocate
    bool Colour = false;  // Cb and Cr planes exist; without them every pixel is grey
    std::ptrdiff_t LumaStride = 0, ChromaStride = 0;
    TSampleBuffer Y, Cb, Cr;
    std::vector<std::uint32_t> Placed;  // per MCU, bit s for a written tile of slot s

    static bool Suits(int H0, int V0, int Hcb, int Vcb, int Hcr, int Vcr);
    // Allocates the planes (unfilled) for a picture of Width x Height in MCUs of 8 H0 x 8 V0.
    void SetUp(std::int32_t Width, std::int32_t Height, int H0, int V0, bool Colour);
    // SetUp in two steps: the geometry alone, then planes for Rows MCU rows (at most McuRows).
    void Shape(std::int32_t Width, std::int32_t Height, int H0, int V0, bool Colour);
    void Allocate(std::int32_t Rows);
    // Samples of picture row Y (luminance) and chrominance row C, wherever the ring keeps them.
    const std::uint8_t* LumaRow(std::int32_t Y) const
    {
        const std::int32_t Band = 8 * V0;
        return this->Y.Data() + (std::ptrdiff_t(Y / Band % RingRows) * Band + Y % Band) * LumaStride;
    }
    const std::uint8_t* CbRow(std::int32_t C) const { return Cb.Data() + ChromaOffset(C); }
    const std::uint8_t* CrRow(std::int32_t C) const { return Cr.Data() + ChromaOffset(C); }
    std::ptrdiff_t ChromaOffset(std::int32_t C) const { return (std::ptrdiff_t(C / 8 % RingRows) * 8 + C % 8) * ChromaStride; }
    // The top-left sample of slot Slot of MCU Mcu, and the plane's stride; null for an MCU outside the
    // grid or a chrominance slot of a grey frame.
    std::uint8_t* Tile(std::int32_t Mcu, int Slot, std::ptrdiff_t& Stride);
    // Tiles no block was placed on become 128, as the planes' initial value: all, or those of MCU
    // rows First .. Last - 1.
    void FillUnplaced();
    void FillUnplaced(std::int32_t First, std::int32_t Last);
};

// The samples InverseDCT gives for the dequantised coefficients (DC without its level shift),
// clamped to 0 .. 255 as PlaceBlock writes them, into 8 rows of 8 bytes Stride apart. A separable
// transform computes them; where its error bound cannot prove that the rounding of the direct sum
// gives the same integer (an output within the bound of a half, or out of the 16-bit range), that
// output is summed directly, term by term as InverseDCT sums it.
void InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride);
void ScalarInverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride);
void Avx2InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride);
// Eight outputs per instruction; only where InverseAvx512Supported() (InverseDctToSamples then
// chooses it).
void Avx512InverseDctToSamples(const TBlock& Coefficients, std::uint8_t* Out, std::ptrdiff_t Stride);
bool InverseAvx512Supported();

// Picture rows First .. Last - 1 of the fast planes into 24-bit rows (blue, green, red), Row(y) =
// Pixels + y * RowBytes: the pixels YccToBgr gives for the samples each pixel has.
void FastPlanesToRows(const TFastPlanes& Planes, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                      std::int32_t Last);
void ScalarFastPlanesToRows(const TFastPlanes& Planes, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                            std::int32_t Last);
void Avx2FastPlanesToRows(const TFastPlanes& Planes, std::uint8_t* Pixels, std::size_t RowBytes, std::int32_t First,
                          std::int32_t Last);
// Sixty-four pixels per step; only where ConversionAvx512Supported().
void Avx512FastPlanesToRows(const TFastPlanes& Planes, std::uint8_t* Pixels, std::size_t RowBytes,
                            std::int32_t First, std::int32_t Last);
bool ConversionAvx512Supported();
// The same rows into a band that holds only them: Row(y) = Band + (y - First) * RowBytes.
void FastPlanesToBand(const TFastPlanes& Planes, std::uint8_t* Band, std::size_t RowBytes, std::int32_t First, std::int32_t Last);

}  // namespace monoka
