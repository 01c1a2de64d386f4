// RowPipeline.cpp: the row pipeline (RowPipeline.h): a worker thread makes MCU rows ahead of the
// coder into a few circulating buffers, and the coder's thread makes any row nobody has taken up
// while it waits. Rows are made from the bitmap alone, so who made a row changes nothing written.
#include "codec/encoder/RowPipeline.h"

#include "codec/encoder/RowMaker.h"

#include <algorithm>

namespace monoka::detail {

TRowPipeline::TRowPipeline(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job, std::int32_t Rows, int Workers)
    : FRows(Rows), FMade(std::clamp<std::size_t>(AheadBytes / std::max<std::size_t>(1, 2 * Job.RowValues), 4, MaxAhead))
{
    for (int M = 0; M < (Workers > 0 ? 2 : 1); ++M) {
        FMakers.push_back(std::make_unique<TRowMaker>(T, L, Job, false));
        FMakers.back()->SetRows(Bitmap.ConstScanLine(0), std::ptrdiff_t(Bitmap.RowBytes()), 0);
    }
    if (Workers > 0) FWorker = std::thread([this] { WorkerLoop(); });
}

TRowPipeline::~TRowPipeline()
{
    FMade.Close();
    if (FWorker.joinable()) FWorker.join();
}

std::vector<std::int16_t>& TRowPipeline::Take(std::int32_t McuRow)
{
    return FMade.TakeHelping(McuRow, FRows, [this](std::int64_t Row, std::vector<std::int16_t>& Out) {
        FMakers[0]->Make(std::int32_t(Row), Out);
    });
}

void TRowPipeline::Release(std::int32_t McuRow) { FMade.Release(McuRow); }

void TRowPipeline::WorkerLoop()
{
    try {
        std::int64_t Row = 0;
        std::vector<std::int16_t>* Out = nullptr;
        while (FMade.ClaimNext(FRows, true, Row, Out)) {
            FMakers[1]->Make(std::int32_t(Row), *Out);
            FMade.Publish(Row);
        }
    } catch (...) {
        FMade.Fail(std::current_exception());
    }
}

}  // namespace monoka::detail
