// RowMaker.h: one thread's maker of MCU rows: an MCU row's strips (StripPlanes.h) filled and
// turned into the row's quantised coefficients, in coding order, by the separable forward DCT
// (ForwardTransform.h). Internal to the encoder; the row pipeline and the row encoder drive it.
#pragma once

#include "codec/encoder/ForwardTransform.h"
#include "codec/encoder/StripPlanes.h"
#include "platform/Pages.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace monoka::detail {

// One thread's planes: fills an MCU row's strips and turns them into the row buffer's quantised
// coefficients, in coding order.
class TRowMaker {
public:
    TRowMaker(const TTessel& T, const TYccLayout& L, const TRowJob& Job, bool Streamed)
        : FJob(Job), FStrips(T, L, Job.McusPerRow, Job.Components == 1, Streamed)
    {
    }

    void SetRows(const std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Top) { FStrips.SetRows(Pixels, Stride, Top); }

    void Make(std::int32_t McuRow, std::vector<std::int16_t>& Out)
    {
        Fill(McuRow, Out);
        Transform(0, FJob.McusPerRow, Out.data());
    }

    // The two halves of Make: the row's strips filled and Out sized for its coefficients, then
    // the transform and quantisation of MCUs First .. Last - 1 into Out (Values: Out's data).
    // Transform only reads the strips, so several threads may transform disjoint ranges of MCUs
    // of one filled row at once.
    void Fill(std::int32_t McuRow, std::vector<std::int16_t>& Out)
    {
        FStrips.Fill(McuRow, FPlanes);
        if (Out.capacity() < FJob.RowValues) {
            Out.reserve(FJob.RowValues);
            PrefaultPages(Out.data(), Out.capacity() * sizeof(std::int16_t));
        }
        Out.resize(FJob.RowValues);
    }
    void Transform(std::int32_t First, std::int32_t Last, std::int16_t* Values) const
    {
        const std::ptrdiff_t PW = FJob.PlaneWidth;
        Values += std::size_t(First) * (FJob.RowValues / std::size_t(FJob.McusPerRow));
        for (std::int32_t M = First; M < Last; ++M)
            for (int C = 0; C < FJob.Components; ++C) {
                const std::int32_t HC = FJob.H[C], VC = FJob.V[C];
                const std::uint8_t* const Plane = FPlanes[std::size_t(C)].data();
                for (std::int32_t B = 0; B < HC * VC; ++B, Values += 64) {
                    const std::int32_t X0 = (B % HC) * 8 + HC * M * 8;
                    const std::int32_t Y0 = (B / HC) * 8;
                    ForwardAndQuantise(Plane + Y0 * PW + X0, PW, FJob.Steps[std::size_t(C)], Values);
                }
            }
    }

private:
    const TRowJob& FJob;
    TStripPlanes FStrips;
    TYccPlanes FPlanes;
};

}  // namespace monoka::detail
