// StripPlanes.h: the planes of one MCU row at a time, made from the picture's rows as the plain
// encoder's whole planes hold them (TStripPlanes), with the horizontal chroma averaging of the
// strips. Internal to the encoder; the row maker (RowMaker.h) fills them.
#pragma once

#include "codec/encoder/EncodeSteps.h"
#include "codec/encoder/YccConvert.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace monoka::detail {

// What ReduceRow leaves, for the strips of the faster machinery.
inline void ReduceRowFast(std::uint8_t* Row, std::int32_t W, std::int32_t Ratio)
{
    if (Ratio <= 1) return;
    std::int32_t K = 0;
    if (Ratio == 2) {
        // The usual ratio 16 pairs at a time. Step K reads positions 2K .. 2K + 31 before it writes
        // K .. K + 15, and no later step reads below 2K + 32: in place, as the plain loop.
        const std::int32_t Pairs = W / 2;
#if defined(__SSE2__)
        const __m128i LowBytes = _mm_set1_epi16(0x00FF);
        for (; K + 16 <= Pairs; K += 16) {
            const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + 2 * K));
            const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + 2 * K + 16));
            const __m128i MeanA = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(A, LowBytes), _mm_srli_epi16(A, 8)), 1);
            const __m128i MeanB = _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(B, LowBytes), _mm_srli_epi16(B, 8)), 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + K), _mm_packus_epi16(MeanA, MeanB));
        }
#endif
        for (; K < Pairs; ++K) Row[K] = std::uint8_t((Row[2 * K] + Row[2 * K + 1]) / 2);
    }
    for (; (K + 1) * Ratio <= W; ++K) Row[K] = std::uint8_t((Row[K * Ratio] + Row[K * Ratio + Ratio - 1]) / 2);
    if (K * Ratio < W) Row[K] = std::uint8_t((Row[K * Ratio] + Row[W - 1]) / 2);
}

// The planes of one MCU row at a time, sample for sample what ConvertToYcc leaves in those rows
// of its whole planes, in a few rows of memory instead of three pictures' worth.
//
// What ConvertToYcc leaves, with Hrow(y) for pixel row y converted and reduced horizontally
// (ReduceRow: the averages first, then the row's own full-resolution samples, then 128 beyond
// the picture), and the vertical ratio RV > 1 (with RV 1 chroma row j is Hrow(j)):
//   chroma row j below the averaged rows, j < H   Hrow(j)
//   chroma row j of the averaged rows             columns of averages: the mean of
//                                                 Hrow(j RV) and Hrow(min(j RV + RV - 1, H - 1));
//                                                 further columns: Hrow(j)
//   any row from H on                              128
// since every vertical step writes a row already read and reads rows no step has written yet.
// The averaged rows of an MCU row come from its own pixel rows; the rest of Hrow(j) is a few
// samples past the averaged columns (only pictures whose width is not whole MCUs have them), or
// the whole row for the rows below the averaged ones, which are converted where they are needed.
//
// Streamed, the strips see the pixel rows of one MCU row at a time (the row encoder's), so what
// they need of other rows is kept as those rows pass: the chroma of the few rows below the
// averaged ones whole (the last MCU row reads them), and of the rows above, the samples past the
// averaged columns. Both are the very bytes the strips made of those rows in their own MCU row,
// which are what converting them again would give.
class TStripPlanes {
public:
    TStripPlanes(const TTessel& T, const TYccLayout& L, std::int32_t McusPerRow, bool Grey, bool Streamed)
        : FL(L), FGrey(Grey), FStreamed(Streamed)
    {
        FRows = 8 * T.FComponents[0].VSampling;
        for (int C = 1; C < 3; ++C) {
            FChromaRows[C] = 8 * T.FComponents[C].VSampling;
            FExtent[C] = std::min(FL.PlaneWidth, McusPerRow * 8 * T.FComponents[C].HSampling);
            FAveragedRows[C] = FL.RV[C] > 1 ? (FL.Height + FL.RV[C] - 1) / FL.RV[C] : 0;
        }
        for (int C = 1; C < 3; ++C) FPixelRows[C].assign(std::size_t(FRows) * std::size_t(FL.PlaneWidth), 128);
        for (auto& Row : FScratch) Row.assign(std::size_t(FL.PlaneWidth), 128);
        if (FStreamed && !FGrey) {
            const std::int32_t McuRows = (FL.Height + FRows - 1) / FRows;
            for (int C = 1; C < 3; ++C) {
                if (FL.RV[C] <= 1) continue;  // every chroma row then comes from its own MCU row
                TKept& K = FKept[C];
                K.TailFirst = FAveragedRows[C];
                K.TailEnd = std::max(K.TailFirst, std::min(FL.Height, McuRows * FChromaRows[C]));
                K.Tail.resize(std::size_t(K.TailEnd - K.TailFirst) * std::size_t(FExtent[C]));
                K.OwnFrom = std::min(FL.Columns[C], FExtent[C]);
                K.OwnTo = std::max(K.OwnFrom, std::min(FL.Width, FExtent[C]));
                K.OwnRows = K.OwnTo > K.OwnFrom ? std::min(FAveragedRows[C], FL.Height) : 0;
                K.Own.resize(std::size_t(K.OwnRows) * std::size_t(K.OwnTo - K.OwnFrom));
            }
        }
    }

    // Where the pixel rows are: row y at Pixels + (y - Top) * Stride. A bitmap gives all of them at
    // once; streamed, the rows of the MCU row to be filled next.
    void SetRows(const std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Top)
    {
        FPixels = Pixels;
        FStride = Stride;
        FTop = Top;
    }

    // Planes[0] gets the MCU row's luminance rows, Planes[1] and [2] its chrominance rows, each row
    // PlaneWidth samples long. The planes are sized and set to 128 once; every later call writes
    // what differs from 128 (the samples of the picture) or sets rows beyond the picture again.
    void Fill(std::int32_t McuRow, TYccPlanes& Planes)
    {
        const std::int32_t PW = FL.PlaneWidth;
        const std::int32_t Base = McuRow * FRows;
        const std::size_t LumaSize = std::size_t(FRows) * std::size_t(PW);
        if (Planes[0].size() != LumaSize) Planes[0].assign(LumaSize, 128);
        for (std::int32_t T = 0; T < FRows; ++T) {
            const std::size_t Line = std::size_t(T) * std::size_t(PW);
            if (Base + T < FL.Height && FGrey)
                ConvertLumaRowFast(this->Line(Base + T), 0, FL.Width, Planes[0].data() + Line);  // no chroma is coded
            else if (Base + T < FL.Height)
                PixelRow(Base + T, Planes[0].data() + Line, FPixelRows[1].data() + Line, FPixelRows[2].data() + Line);
            else
                std::fill_n(Planes[0].data() + Line, PW, std::uint8_t(128));
        }
        if (FGrey) return;
        if (FStreamed) Keep(Base);
        for (int C = 1; C < 3; ++C) {
            const std::size_t ChromaSize = std::size_t(FChromaRows[C]) * std::size_t(PW);
            if (Planes[C].size() != ChromaSize) Planes[C].assign(ChromaSize, 128);
            for (std::int32_t T = 0; T < FChromaRows[C]; ++T) {
                std::uint8_t* const Out = Planes[C].data() + std::size_t(T) * PW;
                const std::int32_t J = McuRow * FChromaRows[C] + T;
                if (J >= FL.Height)
                    std::fill_n(Out, PW, std::uint8_t(128));
                else
                    ChromaRow(C, J, Base, Out);
            }
        }
    }

private:
    // What later MCU rows will read of the rows from Base on, which only this one sees.
    struct TKept {
        std::int32_t TailFirst = 0, TailEnd = 0;  // rows whose Hrow is kept, Extent samples each
        std::vector<std::uint8_t> Tail;
        std::int32_t OwnFrom = 0, OwnTo = 0;      // columns past the averaged ones, of rows 0 .. OwnRows - 1
        std::int32_t OwnRows = 0;
        std::vector<std::uint8_t> Own;
    };

    const std::uint8_t* Line(std::int32_t Y) const { return FPixels + (Y - FTop) * FStride; }

    void Keep(std::int32_t Base)
    {
        const std::size_t PW = std::size_t(FL.PlaneWidth);
        for (std::int32_t T = 0; T < FRows && Base + T < FL.Height; ++T) {
            const std::int32_t Y = Base + T;
            for (int C = 1; C < 3; ++C) {
                TKept& K = FKept[C];
                const std::uint8_t* const Row = FPixelRows[C].data() + std::size_t(T) * PW;
                if (Y >= K.TailFirst && Y < K.TailEnd)
                    std::copy_n(Row, FExtent[C], K.Tail.data() + std::size_t(Y - K.TailFirst) * std::size_t(FExtent[C]));
                if (Y < K.OwnRows) {
                    const std::size_t Count = std::size_t(K.OwnTo - K.OwnFrom);
                    std::copy_n(Row + K.OwnFrom, Count, K.Own.data() + std::size_t(Y) * Count);
                }
            }
        }
    }

    // Hrow(Y) of component C from position From on, for a streamed row outside the MCU row.
    const std::uint8_t* KeptRow(int C, std::int32_t Y, std::int32_t From)
    {
        const TKept& K = FKept[C];
        if (From == 0) return K.Tail.data() + std::size_t(Y - K.TailFirst) * std::size_t(FExtent[C]);
        const std::size_t Count = std::size_t(K.OwnTo - K.OwnFrom);
        if (Count > 0) std::copy_n(K.Own.data() + std::size_t(Y) * Count, Count, FScratch[C].data() + K.OwnFrom);
        return FScratch[C].data();
    }

    // Hrow(y) of all three components: converted, chroma reduced, 128 beyond the picture.
    void PixelRow(std::int32_t Y, std::uint8_t* Luma, std::uint8_t* Cb, std::uint8_t* Cr)
    {
        ConvertRowFast(Line(Y), 0, FL.Width, Luma, Cb, Cr);
        ReduceRowFast(Cb, FL.Width, FL.RH[1]);
        ReduceRowFast(Cr, FL.Width, FL.RH[2]);
    }

    // Hrow(Y) of component C from position From on (up to the extent the blocks read).
    const std::uint8_t* RowOf(int C, std::int32_t Y, std::int32_t Base, std::int32_t From)
    {
        if (Y >= Base && Y < Base + FRows) return FPixelRows[C].data() + std::size_t(Y - Base) * std::size_t(FL.PlaneWidth);
        if (FStreamed) return KeptRow(C, Y, From);
        if (From == 0) {
            PixelRow(Y, FScratch[0].data(), FScratch[1].data(), FScratch[2].data());
        } else if (From < FL.Width) {
            // Past the averaged columns a reduced row holds its own full-resolution samples.
            ConvertRowFast(Line(Y), From, std::min(FL.Width, FExtent[C]), FScratch[0].data(), FScratch[1].data(),
                           FScratch[2].data());
        }
        return FScratch[C].data();
    }

    void ChromaRow(int C, std::int32_t J, std::int32_t Base, std::uint8_t* Out)
    {
        const std::int32_t Extent = FExtent[C];
        if (J >= FL.Height) return;  // 128 already
        if (J >= FAveragedRows[C]) {
            const std::uint8_t* Row = RowOf(C, J, Base, 0);
            std::copy(Row, Row + Extent, Out);
            return;
        }
        const std::int32_t Columns = std::min(FL.Columns[C], Extent);
        const std::uint8_t* First = RowOf(C, J * FL.RV[C], Base, 0);
        const std::uint8_t* Last = RowOf(C, std::min(J * FL.RV[C] + FL.RV[C] - 1, FL.Height - 1), Base, 0);
        for (std::int32_t K = 0; K < Columns; ++K) Out[K] = std::uint8_t((First[K] + Last[K]) / 2);
        if (Columns < Extent) {
            const std::uint8_t* Own = RowOf(C, J, Base, Columns);
            std::copy(Own + Columns, Own + std::min(FL.Width, Extent), Out + Columns);
        }
    }

    TYccLayout FL;
    bool FGrey;
    bool FStreamed;
    const std::uint8_t* FPixels = nullptr;
    std::ptrdiff_t FStride = 0;
    std::int32_t FTop = 0;
    std::array<TKept, 3> FKept;
    std::int32_t FRows = 0;                      // pixel rows of an MCU row
    std::int32_t FChromaRows[3] = {0, 0, 0};     // chroma rows of an MCU row
    std::int32_t FExtent[3] = {0, 0, 0};         // chroma columns the blocks read
    std::int32_t FAveragedRows[3] = {0, 0, 0};   // chroma rows the vertical averaging writes
    std::array<std::vector<std::uint8_t>, 3> FPixelRows;  // Hrow of the MCU row's pixel rows (chroma; luma goes straight to the plane)
    std::array<std::vector<std::uint8_t>, 3> FScratch;    // Hrow of a row from elsewhere
};

}  // namespace monoka::detail
