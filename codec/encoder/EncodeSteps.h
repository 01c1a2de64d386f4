// EncodeSteps.h: the steps of Encode that the faster machinery and the row encoder (RowEncoder.h)
// share: the planes' layout in MCUs, the MCU row job, the set-up before the first MCU row, the
// coding of one MCU row and the end of the scan (all in Encoder.cpp). Internal to the encoder.
#pragma once

#include "codec/encoder/ForwardTransform.h"
#include "codec/Tessel.h"

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace monoka::detail
