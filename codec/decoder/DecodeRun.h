// DecodeRun.h: the state of one decoding run, shared by the decoder's steps and the block placement.
#pragma once

#include "codec/common/BinaryValue.h"
#include "codec/common/SamplePlanes.h"
#include "platform/Limits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace monoka {

class TBlockSink;  // the fast sample path of a run (BlockHandOver.h)

// Takes a decoded picture band by band, top to bottom, instead of as a bitmap (TDecodeOptions::Rows).
class TPixelRowSink {
public:
    virtual ~TPixelRowSink() = default;
    // Picture rows First .. First + Count - 1, Width 24-bit pixels each (blue, green, red), Stride
    // bytes apart: final pixels, which nothing changes later. The caller may write over them; they
    // are valid only during the call.
    virtual void Rows(std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Width, std::int32_t First, std::int32_t Count) = 0;
    // A turn on the decoding thread once per MCU row it has passed while the frame streams (the
    // rows may go to Rows on another thread): for work that belongs to the decoding thread.
    virtual void Turn() {}
    // For the decoding thread when its next hand-over would wait for the thread giving the rows:
    // a piece of that thread's work done here instead (true), if the sink has one to lend now;
    // CanHelp says whether it has. Wake, when set, is what the sink calls on the rows' thread
    // whenever such work appears; the decoder sets it while rows may come, and empties it after.
    virtual bool Help() { return false; }
    virtual bool CanHelp() const { return false; }
    virtual void SetHelperWake(std::function<void()> Wake) { (void)Wake; }
};

// How one Decode runs. Both entropy decoders give the same pixels, messages and errors; the choice
// exists so that tests and the fuzz target can run the plain one beside the fast one.
struct TDecodeOptions {
    // Decode on the bit-string buffer with the table groups' lookup (the oracle), instead of the
    // packed 64-bit buffer over lookup tables prepared once per scan.
    bool PlainEntropyDecoder = false;
    // Frames whose planes would exceed this many samples are refused at frame set-up.
    std::int64_t MaxPixels = MaxDecodePixels;
    // Transform, place and convert with InverseDCT, PlaceBlock and YccToBitmap on full-size planes
    // (the oracle), instead of the fast sample path, which gives the same pixels.
    bool PlainSamples = false;
    // Threads of the fast sample path: 0 chooses by the machine and the picture's size, 1 keeps all
    // the work on the caller's thread, 2 or more always hands blocks to a second thread.
    int Threads = 0;
    // With a second thread: the decoding thread transforms every block itself, as it does for the
    // blocks it decodes while the queue to the second thread is nearly full (for the tests).
    bool DecodingThreadTransforms = false;
    // Where a frame goes band by band when the fast sample path can stream it (one scan that codes
    // every component and ends the data): every row once, in order, with no bitmap ever made, and
    // the run's FBitmap left empty. Any other frame ends in FBitmap as always, and Rows receives
    // nothing. The rows go to Rows on the thread that makes them pixels.
    TPixelRowSink* Rows = nullptr;
};

// What a run found wrong in data it could still decode (TDecodeRun::Damage), given to the caller as
// warnings after the run.
enum : std::uint8_t {
    DamageData = 1,       // entropy-coded data that did not decode; passed over to a restart marker
    DamageScanShort = 2,  // a scan that stopped early, or a component no scan completed
    DamageExtraData = 4,  // bytes that belong to nothing after a scan's data
    DamageNoEnd = 8,      // the data end after the last scan without EOI
    DamageStrayBytes = 16,     // bytes between header segments, where a marker was due
    DamageScanParameters = 32  // a scan header's Ss, Se, Ah, Al other than the sequential 0, 63, 0, 0
};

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

    // ---- the decoder's own ----
    std::int64_t MaxPixels = MaxDecodePixels;
    std::uint8_t Damage = 0;           // Damage* bits
    std::array<bool, 3> Completed{};   // component records that a scan decoded to its end
    std::int32_t FrameComponents = 0;  // Nf of the frame set up
    // The scan being decoded. A scan of one component is non-interleaved (T.81 A.2.2): its MCU is
    // one block, and the blocks run in raster order over that component's own grid, whatever the
    // sampling factors say; McuIndex then counts those blocks.
    std::array<bool, 3> ScanHas{};     // component records the scan codes
    bool ScanSingle = false;           // Ns = 1
    std::int32_t ScanMcusPerRow = 0;   // MCUs of the scan: the frame's grid, or the component's blocks
    std::int32_t ScanMcus = 0;
    // The fast entropy decoder's packed bit buffer (empty whenever FBitBuffer is emptied): the next
    // bit in the most significant place, bits past BitCount zero; StuffMask has a bit per byte
    // loaded (the newest lowest) that came from a stuffed FF 00, so that unused bytes can be put back.
    bool FastEntropy = false;
    std::uint64_t BitWord = 0;
    std::int32_t BitCount = 0;
    std::uint64_t StuffMask = 0;
    // The fast sample path, when the run uses it; null for the plain planes.
    TBlockSink* Sink = nullptr;
    // The plain path transforms FBlock in place when it places it, and a block whose DC difference
    // a restart interrupts is placed with the FBlock[0] that transform left. The fast sample path
    // transforms copies, so it keeps what is needed to give the same: FBlockUntransformed, FBlock
    // holds a placed block's coefficients; StaleDc, FBlock[0] stands for element 0 of the
    // transform of PlacedBlock.
    bool FBlockUntransformed = false;
    bool StaleDc = false;
    std::array<std::int16_t, 64> PlacedBlock{};
};

}  // namespace monoka
