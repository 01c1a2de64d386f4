// BlockHandOver.h: TBlockSink, the decoder's fast sample path for one run: decoded blocks handed to the
// inverse transform and the tiles of the fast planes (FastSamples.h), on a second thread when the
// picture gains from it. What the entropy decoders call per block or MCU is defined here, inline;
// the rest is in BlockHandOver.cpp. Internal to the codec.
#pragma once

#include "codec/decoder/FastSamples.h"
#include "codec/Tessel.h"

#include "platform/OrderedHandOver.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace monoka {

// The fast sample path of one run: blocks go, in the order they are decoded, to the inverse
// transform and onto the tiles of the fast planes, on a second thread when the picture is large
// enough to gain from it; the caller's thread meanwhile decodes the next blocks and sends every
// progress report itself. Everything handed over is placed before the planes are read or replaced,
// so a run that stops at any point (a marker, an error) leaves what the plain path leaves.
// With a row sink (TDecodeOptions::Rows), a frame that streams never has a raster: each MCU row,
// once the scan has passed it, becomes pixels in a band of its own and goes to the sink; those
// pixels are the rows the raster would have received, by the same conversion.
class TBlockSink {
public:
    // Rows: where a frame that streams goes band by band instead of into a bitmap; null for none.
    TBlockSink(int Threads, bool AlwaysTransform, TPixelRowSink* Rows)
        : FThreads(Threads), FAlwaysTransform(AlwaysTransform), FRows(Rows)
    {
    }
    ~TBlockSink();
    TBlockSink(const TBlockSink&) = delete;
    TBlockSink& operator=(const TBlockSink&) = delete;

    bool Active() const { return FActive; }

    // A frame was set up: the fast planes when its factors suit them (false: the plain planes).
    bool SetUp(std::int32_t Width, std::int32_t Height, const std::array<TFrameComponent, 3>& Components);

    // A scan of the frame begins. The first one allocates the planes: when Stream says that no
    // block can come after this scan (it ends the data) and that its blocks arrive in the order of
    // the MCU rows they land in, McusPerRow blocks of the scan to a row of blocks and RowsPerMcuRow
    // rows of blocks to an MCU row, the planes hold a single MCU row, and each MCU row the scan has
    // passed becomes pixels at once (Reached). Otherwise they hold the whole picture.
    void Begin(bool Stream, std::int32_t McusPerRow, std::int32_t RowsPerMcuRow);
    bool Streaming() const { return FStreaming; }

    // The scan is at its MCU (or block) Mcu: every MCU row above the one it lands in is complete.
    void Reached(std::int32_t Mcu);

    // The block in Coefficients (dequantised, natural order) as slot Slot of MCU Mcu.
    void Put(const TBlock& Coefficients, std::int32_t Mcu, int Slot)
    {
        if (!FWorker.joinable()) {
            Place(Coefficients, Mcu, Slot);
            return;
        }
        FBatch.emplace_back(Coefficients, Mcu, std::int16_t(Slot));
        if (FBatch.size() >= BatchBlocks) Flush();
    }

    struct TJob {
        TJob() {}  // uninitialised: Open's blocks are cleared by the entropy decoder that fills them
        TJob(const TBlock& C, std::int32_t M, std::int16_t S) : Coefficients(C), Mcu(M), Slot(S), Transformed(false) {}
        TBlock Coefficients;  // or, with Transformed, the block's 64 samples in its first bytes
        std::int32_t Mcu;
        std::int16_t Slot;
        bool Transformed;
    };

    // Room for Count blocks at the end of the batch, for the entropy decoder to clear and fill in
    // place (no copy of each block); Commit hands them over, Discard forgets them.
    TJob* Open(std::size_t Count)
    {
        FOpened = FBatch.size();
        FBatch.resize(FOpened + Count);
        return FBatch.data() + FOpened;
    }
    void Commit()
    {
        if (FWorker.joinable()) {
            // While the sample thread is behind, this thread transforms the blocks it has just
            // decoded instead of waiting for room in the queue; the sample thread only copies them.
            if (FAlwaysTransform || FTasks.Pending() >= HelpPending)
                for (std::size_t I = FOpened; I < FBatch.size(); ++I) Transform(FBatch[I]);
            if (FBatch.size() >= BatchBlocks) Flush();
            return;
        }
        for (const TJob& Job : FBatch) Place(Job);
        FBatch.clear();
    }
    void Discard() { FBatch.resize(FOpened); }

    // Every block handed over is placed.
    void Drain();

    // The picture into Bitmap, as YccToBitmap makes it from the full-size planes; for a frame that
    // streams to the row sink, the rows not given yet go there, and Bitmap stays as it is.
    void ToBitmap(TBitmap& Bitmap);

private:
    // One hand-over to the sample thread: a batch of blocks to place, then a call (MCU rows into
    // pixels, the raster made), either of them possibly empty.
    struct TTask {
        std::vector<TJob> Jobs;
        std::function<void()> Call;
    };
    static constexpr std::size_t BatchBlocks = 256;
    // Room to decode ahead while the sample thread is busy with something long (the raster cleared
    // at the start); a longer queue measured slower (more memory in flight between the cores).
    static constexpr int MaxPending = 16;
    // The caller's thread transforms blocks itself only when the queue is close to full: the two
    // threads' shares are about even, so helping sooner only makes the decoding thread the longer.
    static constexpr int HelpPending = MaxPending - 2;

    static void Transform(TJob& Job)
    {
        alignas(16) std::uint8_t Samples[64];
        InverseDctToSamples(Job.Coefficients, Samples, 8);
        std::memcpy(Job.Coefficients.data(), Samples, 64);
        Job.Transformed = true;
    }

    void Place(const TJob& Job)
    {
        if (!Job.Transformed) {
            Place(Job.Coefficients, Job.Mcu, Job.Slot);
            return;
        }
        std::ptrdiff_t Stride = 0;
        std::uint8_t* Tile = FPlanes.Tile(Job.Mcu, Job.Slot, Stride);
        if (!Tile) return;
        const auto* Samples = reinterpret_cast<const std::uint8_t*>(Job.Coefficients.data());
        for (int R = 0; R < 8; ++R) std::memcpy(Tile + R * Stride, Samples + 8 * R, 8);
        FPlanes.Placed[std::size_t(Job.Mcu)] |= std::uint32_t(1) << Job.Slot;
    }

    void Place(const TBlock& Coefficients, std::int32_t Mcu, int Slot)
    {
        std::ptrdiff_t Stride = 0;
        std::uint8_t* Tile = FPlanes.Tile(Mcu, Slot, Stride);
        if (!Tile) return;
        InverseDctToSamples(Coefficients, Tile, Stride);
        FPlanes.Placed[std::size_t(Mcu)] |= std::uint32_t(1) << Slot;
    }

    // MCU rows First .. Last - 1 of the planes, their unplaced tiles filled, into the raster, or
    // through the band to the row sink.
    void ConvertMcuRows(std::int32_t First, std::int32_t Last);
    // The frame streams to the row sink: one MCU row's band of pixels instead of the raster.
    void StartRows();

    void MakeRaster();
    void Flush();
    // The next task's slot, once free; null once the hand-over is closed.
    TTask* ClaimTask();
    // The next task for the sample thread: the batch being filled (With) and then Call. The batch
    // then starts afresh in the memory of a batch placed long ago.
    void Submit(bool WithBatch, std::function<void()> Call);
    void StartWorker();
    void StopWorker();
    void Work();

    const int FThreads;
    const bool FAlwaysTransform;
    TPixelRowSink* const FRows;  // the run's row sink; null: a bitmap
    bool FActive = false;
    bool FStreaming = false;
    bool FToRows = false;  // the frame streams to FRows through FBand
    TSampleBuffer FBand;
    bool FRasterMade = false;
    std::int64_t FScanPerRow = 1;  // scan MCUs (or blocks) to an MCU row of the frame
    std::int32_t FConverted = 0;   // MCU rows before this one are pixels (streaming)
    TFastPlanes FPlanes;
    std::unique_ptr<TBitmap> FFresh;
    std::exception_ptr FBitmapFailure;
    std::vector<TJob> FBatch;
    std::size_t FOpened = 0;
    // Task N in slot N mod MaxPending: a failure of the sample thread's work ends the hand-over,
    // and the decoding thread meets it at its next hand-over or drain.
    TOrderedHandOver<TTask> FTasks{MaxPending};
    std::int64_t FSubmitted = 0;
    bool FHelperWakeSet = false;  // the row sink may lend this thread work while it waits
    std::thread FWorker;
};

}  // namespace monoka
