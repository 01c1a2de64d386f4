// EncodeRun.h: the state of one encoding run: the planes, the MCU grid and the coder state.
#pragma once

#include "codec/SamplePlanes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace monoka {

// Lives for one Encode call. The encoder may add fields for its own faster paths.
struct TEncodeRun {
    TYccPlanes Planes;            // PW x PH bytes each, as ConvertToYcc lays them out
    std::int32_t Width = 0;       // W, H: the bitmap's size in pixels
    std::int32_t Height = 0;
    std::int32_t PlaneWidth = 0;  // PW, PH: the picture rounded up to whole MCUs
    std::int32_t PlaneHeight = 0;
    std::int32_t McusPerRow = 0;  // mx
    std::int32_t McuRows = 0;     // my
    // The quantised coefficients of one MCU row in coding order: MCU by MCU, component 0, 1, 2,
    // each component's blocks in order, 64 values per block in zig-zag order.
    std::vector<std::int16_t> RowBuffer;
    std::array<std::int16_t, 3> Pred{};  // DC predictor per component
    std::uint8_t RestartNumber = 0;      // number of the next restart marker, 0 .. 7
    std::int32_t RowsSinceRestart = 0;   // MCU rows coded since the last restart
};

}  // namespace monoka
