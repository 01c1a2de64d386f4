// EncodeRows.h: the encoder's faster machinery for the coefficients, as Encoder.cpp drives it: MCU
// rows of quantised coefficients made from strips of the planes, ahead of the coder on a second
// core (EncodeRows.cpp), and the steps of Encode that the row encoder (RowEncoder.h) shares.
// Internal to the codec.
#pragma once

#include "codec/encoder/ForwardTransform.h"
#include "codec/Tessel.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace monoka::detail {

// The planes' layout: the picture rounded up to whole MCUs, the chroma subsampling ratios (1 for
// a zero factor), and per chroma component the columns the averaging produces.
struct TYccLayout {
    std::int32_t Width = 0, Height = 0;
    std::int32_t PlaneWidth = 0, PlaneHeight = 0;
    std::int32_t RH[3] = {1, 1, 1}, RV[3] = {1, 1, 1};
    std::int32_t Columns[3] = {0, 0, 0};
};

// The layout of a W x H picture in T's MCUs (Encoder.cpp).
TYccLayout YccLayout(const TTessel& T, std::int32_t W, std::int32_t H);

// What every producer of MCU rows shares: the grid, the blocks per component and their steps.
struct TRowJob {
    int Components = 3;
    std::int32_t H[3] = {1, 1, 1}, V[3] = {1, 1, 1};
    std::array<TQuantSteps, 3> Steps{};
    std::int32_t McusPerRow = 0;
    std::int32_t PlaneWidth = 0;
    std::size_t RowValues = 0;  // coefficients of one MCU row
};

class TRowMaker;

// Encode's steps, shared with the row encoder (Encoder.cpp).
// Everything before the first MCU row once the tables are made: the parameters checked, the
// headers written, Run's grid and coder state set up (Run.Grey, Run.PlainEntropyCoder and
// Run.WholePlanes chosen before). Returns the coefficients of one MCU row.
std::size_t SetUpEncodeRun(TTessel& T, TEncodeRun& Run, std::int32_t W, std::int32_t H);
TRowJob MakeRowJob(const TTessel& T, const TEncodeRun& Run, std::size_t RowValues);
// Run.RowBuffer, MCU row Run.McuRow, coded, with the restart marker after it when one is due.
void CodeMcuRow(TTessel& T, TEncodeRun& Run);
// After the last MCU row: the pending bits and EOI.
void EndEncodeRun(TTessel& T, TEncodeRun& Run);

// MCU rows made ahead of the coder: the caller takes them in order; a worker thread, when there is
// one, makes rows ahead of it, and the caller makes any row nobody has taken up while it waits.
// A few rows' buffers circulate, so the rows made ahead stay few. Rows are made from the bitmap
// alone, so the order in which they are made changes nothing that is written; the coding, the
// progress notifications and every failure of the coder stay on the caller's thread, in order.
class TRowPipeline {
public:
    TRowPipeline(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job, std::int32_t Rows, int Workers);
    ~TRowPipeline();
    TRowPipeline(const TRowPipeline&) = delete;
    TRowPipeline& operator=(const TRowPipeline&) = delete;

    // The coefficients of McuRow, the row after the one released last.
    std::vector<std::int16_t>& Take(std::int32_t McuRow);

    // McuRow is coded; its buffer may take another row.
    void Release(std::int32_t McuRow);

private:
    // Up to sixteen rows may be made ahead of the coder: on a busy machine one thread may run at
    // half speed, and with only four the other soon waits for its row (measured under a load of
    // 2.7: the grey picture on two threads took 1.29 times one thread's wall time with four, 0.87
    // with sixteen). Very wide pictures keep fewer, down to four, so that the rows' coefficients
    // take at most about 16 MB (a 12-megapixel photograph's row takes 192 KB).
    static constexpr std::int32_t Slots = 16;
    static constexpr std::size_t AheadBytes = std::size_t(16) << 20;
    std::size_t Slot(std::int32_t Row) const { return std::size_t(Row % FAhead); }
    // The next row may be made: it exists and its buffer is free.
    bool Claimable() const { return FNextClaim < FRows && FNextClaim < FReleased + FAhead; }

    void WorkerLoop();

    const std::int32_t FRows;
    const std::int32_t FAhead;  // rows that may be made ahead, each in its own buffer
    std::vector<std::unique_ptr<TRowMaker>> FMakers;  // 0: the caller's, 1: the worker's
    std::array<std::vector<std::int16_t>, Slots> FBuffers;
    std::array<std::int32_t, Slots> FReady{};  // the row each buffer holds complete, or -1
    std::int32_t FNextClaim = 0;               // rows from here on are not being made yet
    std::int32_t FReleased = 0;                // rows before this one are coded
    bool FStop = false;
    std::exception_ptr FFailure;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FWorker;
};

}  // namespace monoka::detail
