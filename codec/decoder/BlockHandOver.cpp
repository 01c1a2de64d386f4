// BlockHandOver.cpp: the fast sample path's set-up, hand-over and conversion (TBlockSink, BlockHandOver.h):
// batches of decoded blocks queued to a second thread that transforms and places them, MCU rows
// turned into pixels as soon as a streaming scan has passed them, the bitmap's raster made on the
// worker meanwhile. Equality with the plain path: every block lands, in decoding order, on a tile
// of its own, which holds exactly what PlaceBlock would leave in the full-size planes; tiles no
// block reached are filled with the planes' initial 128, and everything handed over is placed
// before the planes are read, so a run stopped anywhere gives the plain pixels. The tests decode
// the corpus and damaged files on the plain planes and here, on one thread and on two, and
// require the same pixels and errors (DecodeTest.cpp; the fuzz target runs both as well).
#include "codec/decoder/BlockHandOver.h"

#include "platform/Pages.h"

#include <algorithm>

namespace monoka {

TBlockSink::~TBlockSink()
{
    StopWorker();
    if (FRows && FHelperWakeSet) FRows->SetHelperWake({});
}

bool TBlockSink::SetUp(std::int32_t Width, std::int32_t Height, const std::array<TFrameComponent, 3>& Components)
{
    Drain();
    FActive = false;
    FBitmapFailure = nullptr;
    const TFrameComponent &Y = Components[0], &Cb = Components[1], &Cr = Components[2];
    if (!TFastPlanes::Suits(Y.HSampling, Y.VSampling, Cb.HSampling, Cb.VSampling, Cr.HSampling, Cr.VSampling))
        return false;
    const bool Colour = Cb.HSampling * Cb.VSampling > 0 || Cr.HSampling * Cr.VSampling > 0;
    FPlanes.Shape(Width, Height, Y.HSampling, Y.VSampling, Colour);
    FStreaming = false;
    FToRows = false;
    FConverted = 0;
    FRasterMade = false;
    FActive = true;
    const unsigned Cores = std::thread::hardware_concurrency();
    const bool Large = std::int64_t(Width) * Height >= (std::int64_t(1) << 18);
    if (FThreads >= 2 || (FThreads == 0 && Cores > 1 && Large)) StartWorker();
    // The bitmap's raster is allocated (and cleared by the platform) meanwhile on the worker;
    // with a row sink, only once the first scan shows that the frame needs one.
    FFresh = std::make_unique<TBitmap>();
    if (FWorker.joinable() && !FRows) Submit(false, [this] { MakeRaster(); });
    return true;
}

void TBlockSink::Begin(bool Stream, std::int32_t McusPerRow, std::int32_t RowsPerMcuRow)
{
    if (FPlanes.RingRows != 0) {
        FStreaming = false;
        return;
    }
    FPlanes.Allocate(Stream ? 1 : FPlanes.McuRows);
    FStreaming = Stream && McusPerRow > 0 && RowsPerMcuRow > 0;
    FScanPerRow = std::int64_t(McusPerRow) * RowsPerMcuRow;
    if (FStreaming && FRows)
        StartRows();
    else if (FRows && FWorker.joinable())
        Submit(false, [this] { MakeRaster(); });
    else if (FStreaming && !FWorker.joinable())
        MakeRaster();
}

void TBlockSink::Reached(std::int32_t Mcu)
{
    const auto Row = std::int32_t(std::min<std::int64_t>(Mcu / FScanPerRow, FPlanes.McuRows));
    if (Row <= FConverted) return;
    const std::int32_t First = FConverted;
    FConverted = Row;
    if (!FWorker.joinable()) {
        ConvertMcuRows(First, Row);
        return;
    }
    Submit(true, [this, First, Row] { ConvertMcuRows(First, Row); });
    if (FToRows) FRows->Turn();
}

void TBlockSink::Drain()
{
    if (!FWorker.joinable()) return;
    Flush();
    FTasks.WaitReleased();
}

void TBlockSink::ToBitmap(TBitmap& Bitmap)
{
    Drain();
    if (FPlanes.RingRows == 0) {  // no scan came
        FPlanes.Allocate(1);
        FStreaming = true;
        if (FRows) StartRows();
    }
    if (!FRasterMade && !FToRows) MakeRaster();
    if (FBitmapFailure) {
        Bitmap.SetHandle(nullptr);
        std::rethrow_exception(FBitmapFailure);
    }
    if (FToRows || FPlanes.RingRows < FPlanes.McuRows) {
        // The MCU rows the scan did not finish, one after the other through the ring.
        ConvertMcuRows(FConverted, FPlanes.McuRows);
        FConverted = FPlanes.McuRows;
        if (!FToRows) Bitmap.SetHandle(FFresh->ReleaseHandle());
        return;
    }
    FPlanes.FillUnplaced();
    std::uint8_t* Pixels = FFresh->ScanLine(0);
    const std::size_t RowBytes = FFresh->RowBytes();
    const std::int32_t Height = FPlanes.Height, Split = FWorker.joinable() ? Height / 2 : 0;
    if (Split > 0) Submit(false, [this, Pixels, RowBytes, Split] { FastPlanesToRows(FPlanes, Pixels, RowBytes, 0, Split); });
    FastPlanesToRows(FPlanes, Pixels, RowBytes, Split, Height);
    Drain();
    Bitmap.SetHandle(FFresh->ReleaseHandle());
}

void TBlockSink::ConvertMcuRows(std::int32_t First, std::int32_t Last)
{
    const std::int32_t Band = 8 * FPlanes.V0;
    if (FToRows) {
        const std::size_t RowBytes = 3 * std::size_t(FPlanes.Width);
        for (std::int32_t R = First; R < Last; ++R) {
            FPlanes.FillUnplaced(R, R + 1);
            const std::int32_t Top = R * Band, End = std::min(FPlanes.Height, (R + 1) * Band);
            FastPlanesToBand(FPlanes, FBand.Data(), RowBytes, Top, End);
            FRows->Rows(FBand.Data(), std::ptrdiff_t(RowBytes), FPlanes.Width, Top, End - Top);
        }
        return;
    }
    if (FBitmapFailure) return;
    std::uint8_t* Pixels = FFresh->ScanLine(0);
    const std::size_t RowBytes = FFresh->RowBytes();
    for (std::int32_t R = First; R < Last; ++R) {
        FPlanes.FillUnplaced(R, R + 1);
        FastPlanesToRows(FPlanes, Pixels, RowBytes, R * Band, std::min(FPlanes.Height, (R + 1) * Band));
    }
}

void TBlockSink::StartRows()
{
    FToRows = true;
    if (FWorker.joinable() && !FHelperWakeSet) {
        FRows->SetHelperWake([this] { FTasks.Wake(); });
        FHelperWakeSet = true;
    }
    FBand.Allocate(std::size_t(8 * FPlanes.V0) * 3 * std::size_t(FPlanes.Width));
}

void TBlockSink::MakeRaster()
{
    FRasterMade = true;
    try {
        FFresh->SetSize(FPlanes.Width, FPlanes.Height);
    } catch (...) {
        FBitmapFailure = std::current_exception();
    }
}

void TBlockSink::Flush()
{
    if (FBatch.empty()) return;
    Submit(true, {});
}

void TBlockSink::Submit(bool WithBatch, std::function<void()> Call)
{
    TTask* Task = ClaimTask();
    if (!Task) return;  // the sample thread has stopped: only the destructor does that
    Task->Call = std::move(Call);
    if (WithBatch) {
        Task->Jobs.swap(FBatch);
        FBatch.clear();
        if (FBatch.capacity() < BatchBlocks) {
            FBatch.reserve(BatchBlocks);
            // A new batch is written at once by the decoding thread: its pages are mapped in one call.
            PrefaultPages(FBatch.data(), FBatch.capacity() * sizeof(TJob));
        }
    } else {
        Task->Jobs.clear();
    }
    FTasks.Publish(FSubmitted++);
}

TBlockSink::TTask* TBlockSink::ClaimTask()
{
    if (!FHelperWakeSet) return FTasks.Claim(FSubmitted);
    // While the sample thread is behind, this thread does pieces of the row sink's work (the
    // encoder's transforms in convert's pipeline) instead of only waiting for room.
    for (;;) {
        if (TTask* Task = FTasks.ClaimUnless(FSubmitted, [this] { return FRows->CanHelp(); })) return Task;
        if (!FRows->Help() && FTasks.Closed()) return nullptr;
    }
}

void TBlockSink::StartWorker()
{
    if (FWorker.joinable()) return;
    try {
        FWorker = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // No second thread: the caller's thread does the work.
    }
    FBatch.reserve(BatchBlocks);
}

void TBlockSink::StopWorker()
{
    if (!FWorker.joinable()) return;
    FTasks.Close();
    FWorker.join();
}

void TBlockSink::Work()
{
    try {
        for (std::int64_t N = 0;; ++N) {
            TTask* Task = FTasks.Take(N);
            if (!Task) return;
            // The blocks were written on the other core: ask for the next ones early.
            const std::size_t Count = Task->Jobs.size();
            for (std::size_t I = 0; I < Count; ++I) {
                if (I + 4 < Count) {
                    __builtin_prefetch(&Task->Jobs[I + 4]);
                    __builtin_prefetch(reinterpret_cast<const char*>(&Task->Jobs[I + 4]) + 64);
                    __builtin_prefetch(reinterpret_cast<const char*>(&Task->Jobs[I + 4]) + 128);
                }
                Place(Task->Jobs[I]);
            }
            if (Task->Call) Task->Call();
            FTasks.Release(N);
        }
    } catch (...) {
        FTasks.Fail(std::current_exception());
    }
}

}  // namespace monoka
