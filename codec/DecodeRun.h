// DecodeRun.h: the state of one decoding run, shared by the decoder's steps and the block placement.
#pragma once

#include "codec/BinaryValue.h"
#include "codec/SamplePlanes.h"

#include <array>
#include <cstdint>

namespace monoka {

// Lives for one Decode call. The decoder may add fields for its own faster paths.
struct TDecodeRun {
    TYccPlanes Planes;          // PlaneWidth x PlaneHeight bytes each, all 128 at frame set-up
    bool FrameSetUp = false;    // a baseline frame header was read and the planes exist
    std::int32_t McusPerRow = 0;
    std::int32_t McuRows = 0;
    std::int32_t TotalMcus = 0;
    std::int32_t PlaneWidth = 0;   // samples: the MCU grid times the MCU size
    std::int32_t PlaneHeight = 0;
    std::int32_t McuIndex = 0;     // MCU being decoded, raster order from 0
    std::uint8_t ComponentIndex = 0;
    std::int32_t BlocksLeft = 0;   // blocks of the current component still to decode in this MCU
    std::array<std::int16_t, 3> Pred{};  // DC prediction per component
    std::int32_t McusSinceRestart = 0;
    std::int32_t Interval = 0;     // MCUs per restart interval; the whole picture when none is set
    std::int32_t RestartCount = 0;
    std::uint8_t ExpectedRestart = 0;  // 0 .. 7
    bool EndMarkerSeen = false;    // a marker other than a restart marker met in the scan data
    bool RestartSeen = false;      // a restart marker met while an MCU was being decoded
    bool Progressive = false;      // the frame was decoded by the platform
    TBinaryValue Scratch;          // the additional bits of one value
};

}  // namespace monoka
