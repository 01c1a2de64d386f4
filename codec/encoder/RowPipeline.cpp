// RowPipeline.cpp: the row pipeline (RowPipeline.h): a worker thread makes MCU rows ahead of the
// coder into a few circulating buffers, and the coder's thread makes any row nobody has taken up
// while it waits. Rows are made from the bitmap alone, so who made a row changes nothing written.
#include "codec/encoder/RowPipeline.h"

#include "codec/encoder/RowMaker.h"

#include <algorithm>

namespace monoka::detail {

TRowPipeline::TRowPipeline(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job, std::int32_t Rows, int Workers)
    : FRows(Rows), FAhead(std::int32_t(std::clamp<std::size_t>(AheadBytes / std::max<std::size_t>(1, 2 * Job.RowValues), 4, Slots)))
{
    for (int M = 0; M < (Workers > 0 ? 2 : 1); ++M) {
        FMakers.push_back(std::make_unique<TRowMaker>(T, L, Job, false));
        FMakers.back()->SetRows(Bitmap.ConstScanLine(0), std::ptrdiff_t(Bitmap.RowBytes()), 0);
    }
    for (auto& Row : FReady) Row = -1;
    if (Workers > 0) {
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
