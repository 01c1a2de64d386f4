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

TBlockSink::~TBlockSink() { StopWorker(); }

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
    if (FWorker.joinable() && !FRows) Submit({{}, [this] { MakeRaster(); }});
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
        Submit({{}, [this] { MakeRaster(); }});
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
    TTask Task{std::move(FBatch), [this, First, Row] { ConvertMcuRows(First, Row); }};
    FBatch = TakeSpare();
    Submit(std::move(Task));
    if (FToRows) FRows->Turn();
}

void TBlockSink::Drain()
{
    if (!FWorker.joinable()) return;
    Flush();
    std::unique_lock<std::mutex> Lock(FMutex);
    FDone.wait(Lock, [this] { return FPending == 0; });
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
        if (FWorkerFailure) std::rethrow_exception(FWorkerFailure);
        if (!FToRows) Bitmap.SetHandle(FFresh->ReleaseHandle());
        return;
    }
    FPlanes.FillUnplaced();
    std::uint8_t* Pixels = FFresh->ScanLine(0);
    const std::size_t RowBytes = FFresh->RowBytes();
    const std::int32_t Height = FPlanes.Height, Split = FWorker.joinable() ? Height / 2 : 0;
    if (Split > 0) Submit({{}, [this, Pixels, RowBytes, Split] { FastPlanesToRows(FPlanes, Pixels, RowBytes, 0, Split); }});
    FastPlanesToRows(FPlanes, Pixels, RowBytes, Split, Height);
    Drain();
    if (FWorkerFailure) std::rethrow_exception(FWorkerFailure);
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
    TTask Task{std::move(FBatch), {}};
    FBatch = TakeSpare();
    Submit(std::move(Task));
}

std::vector<TBlockSink::TJob> TBlockSink::TakeSpare()
{
    std::vector<TJob> Batch;
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (!FSpare.empty()) {
            Batch = std::move(FSpare.back());
            FSpare.pop_back();
        }
    }
    Batch.clear();
    if (Batch.capacity() < BatchBlocks) {
        Batch.reserve(BatchBlocks);
        // A new batch is written at once by the decoding thread: its pages are mapped in one call.
        PrefaultPages(Batch.data(), Batch.capacity() * sizeof(TJob));
    }
    return Batch;
}

void TBlockSink::Submit(TTask Task)
{
    std::unique_lock<std::mutex> Lock(FMutex);
    FDone.wait(Lock, [this] { return FPending < MaxPending; });
    FTasks.push_back(std::move(Task));
    ++FPending;
    FPendingNow.store(FPending, std::memory_order_relaxed);
    FWake.notify_one();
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
    {
        std::lock_guard<std::mutex> Lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    FWorker.join();
}

void TBlockSink::Work()
{
    std::unique_lock<std::mutex> Lock(FMutex);
    for (;;) {
        FWake.wait(Lock, [this] { return FStop || !FTasks.empty(); });
        if (FTasks.empty()) return;
        TTask Task = std::move(FTasks.front());
        FTasks.pop_front();
        Lock.unlock();
        // The blocks were written on the other core: ask for the next ones early.
        const std::size_t Count = Task.Jobs.size();
        for (std::size_t I = 0; I < Count; ++I) {
            if (I + 4 < Count) {
                __builtin_prefetch(&Task.Jobs[I + 4]);
                __builtin_prefetch(reinterpret_cast<const char*>(&Task.Jobs[I + 4]) + 64);
                __builtin_prefetch(reinterpret_cast<const char*>(&Task.Jobs[I + 4]) + 128);
            }
            Place(Task.Jobs[I]);
        }
        try {
            if (Task.Call) Task.Call();
        } catch (...) {
            FWorkerFailure = std::current_exception();
        }
        Lock.lock();
        if (Task.Jobs.capacity() > 0) FSpare.push_back(std::move(Task.Jobs));
        --FPending;
        FPendingNow.store(FPending, std::memory_order_relaxed);
        FDone.notify_all();
    }
}

}  // namespace monoka
