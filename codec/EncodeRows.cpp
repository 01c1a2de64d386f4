// EncodeRows.cpp: the encoder's faster machinery for the coefficients: one MCU row's planes at a
// time from strips of the bitmap (TStripPlanes), transformed and quantised by the separable forward
// DCT (TRowMaker), and MCU rows made ahead of the coder on a second core (TRowPipeline).
// Equality with the plain path: the strips hold, sample for sample, what ConvertToYcc leaves in
// those rows of its whole planes (the case analysis is at TStripPlanes), and ForwardAndQuantise
// gives what ForwardDCT and the division per coefficient give (ForwardTransform.cpp); rows are
// coded in order on the caller's thread whoever made them. The tests hold the strips to the whole
// planes (EncodeTest.cpp) and the bytes, notifications and failures of both machineries, on one
// thread and on two, equal over the corpus and random pictures of every sampling
// (EncodeFastPathsTest.cpp).
#include "codec/EncodeRows.h"

#include "codec/YccConvert.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace monoka::detail {

namespace {

// What ReduceRow leaves, for the strips of the faster machinery.
void ReduceRowFast(std::uint8_t* Row, std::int32_t W, std::int32_t Ratio)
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
class TStripPlanes {
public:
    TStripPlanes(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, std::int32_t McusPerRow, bool Grey)
        : FBitmap(Bitmap), FL(L), FGrey(Grey)
    {
        FRows = 8 * T.FComponents[0].VSampling;
        for (int C = 1; C < 3; ++C) {
            FChromaRows[C] = 8 * T.FComponents[C].VSampling;
            FExtent[C] = std::min(FL.PlaneWidth, McusPerRow * 8 * T.FComponents[C].HSampling);
            FAveragedRows[C] = FL.RV[C] > 1 ? (FL.Height + FL.RV[C] - 1) / FL.RV[C] : 0;
        }
        for (int C = 1; C < 3; ++C) FPixelRows[C].assign(std::size_t(FRows) * std::size_t(FL.PlaneWidth), 128);
        for (auto& Row : FScratch) Row.assign(std::size_t(FL.PlaneWidth), 128);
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
            if (Base + T < FL.Height)
                PixelRow(Base + T, Planes[0].data() + Line, FPixelRows[1].data() + Line, FPixelRows[2].data() + Line);
            else
                std::fill_n(Planes[0].data() + Line, PW, std::uint8_t(128));
        }
        if (FGrey) return;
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
    // Hrow(y) of all three components: converted, chroma reduced, 128 beyond the picture.
    void PixelRow(std::int32_t Y, std::uint8_t* Luma, std::uint8_t* Cb, std::uint8_t* Cr)
    {
        ConvertRowFast(FBitmap.ConstScanLine(Y), 0, FL.Width, Luma, Cb, Cr);
        ReduceRowFast(Cb, FL.Width, FL.RH[1]);
        ReduceRowFast(Cr, FL.Width, FL.RH[2]);
    }

    // Hrow(Y) of component C from position From on (up to the extent the blocks read).
    const std::uint8_t* RowOf(int C, std::int32_t Y, std::int32_t Base, std::int32_t From)
    {
        if (Y >= Base && Y < Base + FRows) return FPixelRows[C].data() + std::size_t(Y - Base) * std::size_t(FL.PlaneWidth);
        if (From == 0) {
            PixelRow(Y, FScratch[0].data(), FScratch[1].data(), FScratch[2].data());
        } else if (From < FL.Width) {
            // Past the averaged columns a reduced row holds its own full-resolution samples.
            ConvertRowFast(FBitmap.ConstScanLine(Y), From, std::min(FL.Width, FExtent[C]), FScratch[0].data(), FScratch[1].data(),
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

    const TBitmap& FBitmap;
    TYccLayout FL;
    bool FGrey;
    std::int32_t FRows = 0;                      // pixel rows of an MCU row
    std::int32_t FChromaRows[3] = {0, 0, 0};     // chroma rows of an MCU row
    std::int32_t FExtent[3] = {0, 0, 0};         // chroma columns the blocks read
    std::int32_t FAveragedRows[3] = {0, 0, 0};   // chroma rows the vertical averaging writes
    std::array<std::vector<std::uint8_t>, 3> FPixelRows;  // Hrow of the MCU row's pixel rows (chroma; luma goes straight to the plane)
    std::array<std::vector<std::uint8_t>, 3> FScratch;    // Hrow of a row from elsewhere
};

}  // namespace

// One thread's planes: fills an MCU row's strips and turns them into the row buffer's quantised
// coefficients, in coding order.
class TRowMaker {
public:
    TRowMaker(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job)
        : FJob(Job), FStrips(T, Bitmap, L, Job.McusPerRow, Job.Components == 1)
    {
    }

    void Make(std::int32_t McuRow, std::vector<std::int16_t>& Out)
    {
        FStrips.Fill(McuRow, FPlanes);
        Out.resize(FJob.RowValues);
        std::int16_t* Values = Out.data();
        const std::ptrdiff_t PW = FJob.PlaneWidth;
        for (std::int32_t M = 0; M < FJob.McusPerRow; ++M)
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

TRowPipeline::TRowPipeline(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job, std::int32_t Rows, int Workers)
    : FRows(Rows), FAhead(std::int32_t(std::clamp<std::size_t>(AheadBytes / std::max<std::size_t>(1, 2 * Job.RowValues), 4, Slots)))
{
    FMakers.push_back(std::make_unique<TRowMaker>(T, Bitmap, L, Job));
    for (auto& Row : FReady) Row = -1;
    if (Workers > 0) {
        FMakers.push_back(std::make_unique<TRowMaker>(T, Bitmap, L, Job));
        FWorker = std::thread([this] { WorkerLoop(); });
    }
}

TRowPipeline::~TRowPipeline()
{
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    if (FWorker.joinable()) FWorker.join();
}

std::vector<std::int16_t>& TRowPipeline::Take(std::int32_t McuRow)
{
    std::unique_lock<std::mutex> Lock(FMutex);
    while (FReady[Slot(McuRow)] != McuRow) {
        if (FFailure) std::rethrow_exception(FFailure);
        if (Claimable()) {
            const std::int32_t Row = FNextClaim++;
            Lock.unlock();
            FMakers[0]->Make(Row, FBuffers[Slot(Row)]);
            Lock.lock();
            FReady[Slot(Row)] = Row;
            continue;
        }
        FChanged.wait(Lock);
    }
    return FBuffers[Slot(McuRow)];
}

void TRowPipeline::Release(std::int32_t McuRow)
{
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        FReady[Slot(McuRow)] = -1;
        FReleased = McuRow + 1;
    }
    FChanged.notify_all();
}

void TRowPipeline::WorkerLoop()
{
    std::unique_lock<std::mutex> Lock(FMutex);
    for (;;) {
        FChanged.wait(Lock, [this] { return FStop || FNextClaim >= FRows || Claimable(); });
        if (FStop || FNextClaim >= FRows) return;
        const std::int32_t Row = FNextClaim++;
        Lock.unlock();
        try {
            FMakers[1]->Make(Row, FBuffers[Slot(Row)]);
        } catch (...) {
            Lock.lock();
            FFailure = std::current_exception();
            FChanged.notify_all();
            return;
        }
        Lock.lock();
        FReady[Slot(Row)] = Row;
        FChanged.notify_all();
    }
}

}  // namespace monoka::detail
