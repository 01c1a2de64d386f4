// EncodeRun.h: the state of one encoding run: the planes, the MCU grid and the coder state.
#pragma once

#include "codec/common/SamplePlanes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace monoka {

struct TEncodeRun;

// How one Encode runs. Every choice gives the same bytes; the choices exist so that the tests
// can run the plain machinery beside the fast one and look at what is coded.
struct TEncodeOptions {
    // Code on the bit-string buffer with a table lookup per symbol (the oracle), instead of the
    // packed 64-bit buffer over code tables prepared once per run.
    bool PlainEntropyCoder = false;
    // The plain machinery for the samples and the coefficients (the oracle): the whole picture
    // converted into planes with ConvertToYcc before coding, each block through FBlock, ForwardDCT
    // and one division per coefficient, MCU by MCU on the caller's thread. Otherwise: one MCU row's
    // planes at a time from the integer colour conversion, the separable forward DCT, rows made
    // ahead on a second core.
    bool WholePlanes = false;
    // Threads making MCU rows when WholePlanes is off: 0 as the machine and the picture suit (the
    // caller and one worker on a machine of two or more cores, for pictures of 256 K pixels or
    // more), 1 the caller alone, 2 the caller and a worker whatever the size.
    int Threads = 0;
    // Receives every MCU row's quantised coefficients (Run.RowBuffer, in coding order) before
    // they are coded; McuRow counts from 0.
    std::function<void(const TEncodeRun& Run, std::int32_t McuRow)> OnMcuRow;
};

// A Huffman code ready to be sent: its bits right-aligned. Length 0: the table has no such symbol.
struct TPackedCode {
    std::uint32_t Bits = 0;
    std::uint8_t Length = 0;
};

// Lives for one Encode call. The encoder may add fields for its own faster paths.
struct TEncodeRun {
    // PW x PH bytes each, as ConvertToYcc lays them out (WholePlanes); the faster machinery keeps
    // one MCU row's rows of them per thread instead (8 V rows of PW bytes for a component of
    // vertical factor V).
    TYccPlanes Planes;
    bool WholePlanes = false;
    std::int32_t Width = 0;       // W, H: the bitmap's size in pixels
    std::int32_t Height = 0;
    std::int32_t PlaneWidth = 0;  // PW, PH: the picture rounded up to whole MCUs
    std::int32_t PlaneHeight = 0;
    std::int32_t McusPerRow = 0;  // mx
    std::int32_t McuRows = 0;     // my
    // The quantised coefficients of one MCU row in coding order: MCU by MCU, component 0, 1, 2,
    // each component's blocks in order, 64 values per block in zig-zag order. A grey picture
    // keeps component 0's blocks only.
    std::vector<std::int16_t> RowBuffer;
    std::array<std::int16_t, 3> Pred{};  // DC predictor per component
    std::uint8_t RestartNumber = 0;      // number of the next restart marker, 0 .. 7
    std::int32_t RowsSinceRestart = 0;   // MCU rows coded since the last restart

    bool PlainEntropyCoder = false;  // see TEncodeOptions
    std::int32_t McuRow = 0;         // the MCU row in the row buffer

    // Grey pictures: one component in a non-interleaved scan, whose MCU is one block and whose
    // blocks run in raster order over component 0's own grid, BlocksWide x BlocksHigh. The row
    // buffer still holds one row of the interleaved MCU grid (V0 block rows); restart markers
    // follow every RestartInterval of the scan's MCUs, as the DRI segment says.
    bool Grey = false;
    std::int32_t BlocksWide = 0;
    std::int32_t BlocksHigh = 0;
    std::int32_t RestartInterval = 0;     // 0: no restarts
    std::int32_t ScanMcusSinceRestart = 0;
    std::int64_t ScanMcusLeft = 0;

    // The packed coder: codes per component (DC by category, AC by symbol byte), the BitCount bits
    // waiting (the low bits of BitAccumulator; fewer than 8 between rows), and the stuffed bytes of
    // the row being coded: Output's first OutputSize bytes (its size is the room made for them).
    bool PackedCodesReady = false;
    std::array<std::array<TPackedCode, 16>, 3> DCCodes{};
    std::array<std::array<TPackedCode, 256>, 3> ACCodes{};
    std::uint64_t BitAccumulator = 0;
    std::int32_t BitCount = 0;
    std::vector<std::uint8_t> Output;
    std::size_t OutputSize = 0;
};

// The nearest integer to Coefficient / Step, ties to even, as the encoder quantises (Step 1 to
// 32767; the encoder's tables hold 1 to 255).
std::int16_t QuantiseCoefficient(std::int16_t Coefficient, std::int16_t Step);

// Count pixels (blue, green, red) into the Y, Cb and Cr samples ConvertToYcc stores for them,
// through the integer form of the sums the faster machinery uses, in the build named (only where
// YccBuildSupported says it may run).
enum class TYccBuild { Scalar, Avx2, Avx512 };
bool YccBuildSupported(TYccBuild Build);
void IntegerYccRow(const std::uint8_t* Bgr, std::int32_t Count, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr, TYccBuild Build);

}  // namespace monoka
