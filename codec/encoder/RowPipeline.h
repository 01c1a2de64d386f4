// RowPipeline.h: MCU rows of a whole bitmap made ahead of the coder on a second core (TRowPipeline),
// as Encode drives them. Internal to the encoder.
#pragma once

#include "codec/encoder/EncodeSteps.h"

#include "platform/OrderedHandOver.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace monoka::detail {

class TRowMaker;

// MCU rows made ahead of the coder: the caller takes them in order; a worker thread, when there is
// one, makes rows ahead of it, and the caller makes any row nobody has taken up while it waits.
// A few rows' buffers circulate through the hand-over, so the rows made ahead stay few; a failure
// of either thread ends it, and the caller meets the first one. Rows are made from the bitmap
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
    // half speed, and with only four the other soon waits for its row (bench/README.md). Very
    // wide pictures keep fewer, down to four, so that the rows' coefficients take at most about
    // 16 MB (a 12-megapixel photograph's row takes 192 KB).
    static constexpr std::size_t MaxAhead = 16;
    static constexpr std::size_t AheadBytes = std::size_t(16) << 20;

    void WorkerLoop();

    const std::int32_t FRows;
    std::vector<std::unique_ptr<TRowMaker>> FMakers;  // 0: the caller's, 1: the worker's
    TOrderedHandOver<std::vector<std::int16_t>> FMade;  // MCU row N's coefficients in slot N mod K
    std::thread FWorker;
};

}  // namespace monoka::detail
