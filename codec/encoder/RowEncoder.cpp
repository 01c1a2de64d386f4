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
//
// The row encoder (TRowEncoder, RowEncoder.h) drives the same strips over a picture that arrives a
// few rows at a time: the strips keep what later MCU rows read of the rows they have passed, and
// the MCU rows are made and coded in order by the steps Encode uses. The tests hold its bytes and
// notifications to the plain machinery's for every sampling, size and way of giving the rows
// (EncodeFastPathsTest.cpp), and convert's pipeline, which it serves, to the open, "Mono" and save
// steps on the corpus (ConvertPipelineTest.cpp).
#include "codec/encoder/EncodeSteps.h"

#include "codec/decoder/FastSamples.h"
#include "codec/RowEncoder.h"

#include "codec/encoder/YccConvert.h"
#include "platform/Pages.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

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
            if (Base + T < FL.Height)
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

}  // namespace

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
        FStrips.Fill(McuRow, FPlanes);
        if (Out.capacity() < FJob.RowValues) {
            Out.reserve(FJob.RowValues);
            PrefaultPages(Out.data(), Out.capacity() * sizeof(std::int16_t));
        }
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

namespace monoka {

// The row encoder's run: Encode's run state and one row maker over the strips, streamed.
//
// Made in place: every MCU row is made and coded as soon as its rows are in, on the thread that
// gives them; an MCU row whose rows come in pieces first gathers them in Pending. Handed over: the
// thread that gives the rows only makes them (colour conversion, transform, quantisation) into one
// of a few coefficient slots, and the thread that created the encoder codes the slots in order
// whenever it calls CodeReady or Finish, so that a decoder's two threads share the work: its
// entropy decoding thread codes, its sample thread makes. One thread makes all the rows in order
// and one codes them all in order, so nothing that is written depends on the threads.
struct TRowEncoderState {
    static constexpr int Slots = 3;

    TEncodeRun Run;
    detail::TRowJob Job;
    std::unique_ptr<detail::TRowMaker> Maker;
    std::int32_t McuHeight = 0;  // pixel rows of an MCU row
    std::size_t RowBytes = 0;
    std::int32_t Received = 0;   // rows given so far
    std::int32_t Filled = 0;     // rows of the MCU row being received that wait in Pending
    TSampleBuffer Pending;       // unfilled: every row is copied in before it is read
    bool Finished = false;
    TStream* Out = nullptr;  // where the coded bytes go (WriteTo), or null: they stay in FData

    // Handed over: the MCU row each slot holds made (-1: free), and the next row to code. The
    // coding is done under CodingMutex by the thread that finds rows to code: the constructing
    // thread in its turns, or the making thread when every slot is taken, so that neither ever
    // waits for the other to come round.
    bool HandOver = false;
    std::array<std::vector<std::int16_t>, Slots> Made;
    std::array<std::int32_t, Slots> Holds{-1, -1, -1};
    std::int32_t NextToCode = 0;
    std::mutex Mutex;        // Holds
    std::mutex CodingMutex;  // Run, NextToCode, FData and Out

    void Code(TTessel& Jpeg)
    {
        detail::CodeMcuRow(Jpeg, Run);
        Drain(Jpeg, false);
    }

    // MCU row McuRow from its pixel rows: made and coded, or made into its slot.
    void Take(TTessel& Jpeg, std::int32_t McuRow, const std::uint8_t* Rows, std::ptrdiff_t Stride)
    {
        Maker->SetRows(Rows, Stride, McuRow * McuHeight);
        if (!HandOver) {
            Maker->Make(McuRow, Run.RowBuffer);
            Run.McuRow = McuRow;
            Code(Jpeg);
            return;
        }
        const std::size_t K = std::size_t(McuRow % Slots);
        bool Taken;
        {
            std::lock_guard<std::mutex> Lock(Mutex);
            Taken = Holds[K] != -1;
        }
        // The slot's row and every one before it are made: coding them in order frees it.
        if (Taken) CodeReady(Jpeg, true);
        Maker->Make(McuRow, Made[K]);
        std::lock_guard<std::mutex> Lock(Mutex);
        Holds[K] = McuRow;
    }

    // Codes the made rows that are next in order; Wait false passes when another thread is coding.
    void CodeReady(TTessel& Jpeg, bool Wait)
    {
        std::unique_lock<std::mutex> Coding(CodingMutex, std::defer_lock);
        if (Wait)
            Coding.lock();
        else if (!Coding.try_lock())
            return;
        for (;;) {
            const std::size_t K = std::size_t(NextToCode % Slots);
            {
                std::lock_guard<std::mutex> Lock(Mutex);
                if (Holds[K] != NextToCode) return;
            }
            Run.RowBuffer.swap(Made[K]);
            Run.McuRow = NextToCode;
            Code(Jpeg);
            Run.RowBuffer.swap(Made[K]);
            {
                std::lock_guard<std::mutex> Lock(Mutex);
                Holds[K] = -1;
            }
            ++NextToCode;
        }
    }

    // FData's bytes to Out once there are enough of them to be worth a write (or all, at the end).
    void Drain(TTessel& Jpeg, bool All)
    {
        TMemoryStream& Data = *Jpeg.FData;
        if (!Out || Data.Size() == 0 || (!All && Data.Size() < WriteBytes)) return;
        Out->WriteBuffer(Data.Memory(), Data.Size());
        Data.Clear();
    }
    static constexpr std::int64_t WriteBytes = std::int64_t(64) << 10;
};

TRowEncoder::TRowEncoder(TTessel& Jpeg, std::int32_t Width, std::int32_t Height, int Threads) : FJpeg(Jpeg)
{
    if (Width <= 0 || Height <= 0) throw ETessel(TesselMessages::NoPixels);
    if (Width > MaxJpegFrameSide || Height > MaxJpegFrameSide) throw ETessel(TesselMessages::TooLargeToSave);
    auto State = std::make_unique<TRowEncoderState>();
    // The size the headers give, as a bitmap assigned to Jpeg sets it.
    FJpeg.FWidth = Width;
    FJpeg.FHeight = Height;
    // FData: the headers, then the bytes of a few MCU rows at a time once they go to a stream; it
    // grows when they stay (a block of megabytes reserved here would be mapped for nothing).
    FJpeg.FData = std::make_unique<TMemoryStream>();
    FJpeg.FData->Reserve(std::int64_t(256) << 10);
    try {
        FJpeg.PrepareHuffmanTables(true);
        FJpeg.MakeQuantTables();
        TEncodeRun& Run = State->Run;
        Run.Grey = FJpeg.FGrayscale;
        const std::size_t RowValues = detail::SetUpEncodeRun(FJpeg, Run, Width, Height);
        State->Job = detail::MakeRowJob(FJpeg, Run, RowValues);
        State->Maker = std::make_unique<detail::TRowMaker>(FJpeg, detail::YccLayout(FJpeg, Width, Height), State->Job, true);
        State->McuHeight = 8 * FJpeg.FComponents[0].VSampling;
        State->RowBytes = 3 * std::size_t(Width);
        State->HandOver = Threads != 1;
    } catch (...) {
        FJpeg.FData.reset();
        FJpeg.FBitBuffer->Resize(0);
        throw;
    }
    FState = std::move(State);
}

TRowEncoder::~TRowEncoder()
{
    if (FState && !FState->Finished) {
        FJpeg.FData.reset();
        FJpeg.FBitBuffer->Resize(0);
    }
}

void TRowEncoder::Rows(const std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Count)
{
    TRowEncoderState& S = *FState;
    Count = std::min(Count, S.Run.Height - S.Received);
    while (Count > 0) {
        const std::int32_t McuRow = S.Received / S.McuHeight;
        const std::int32_t Needed = std::min(S.Run.Height - McuRow * S.McuHeight, S.McuHeight);
        if (S.Filled == 0 && Count >= Needed) {
            // The whole MCU row is in the caller's rows: made from them where they are.
            S.Take(FJpeg, McuRow, Pixels, Stride);
            S.Received += Needed;
            Pixels += Stride * Needed;
            Count -= Needed;
            continue;
        }
        if (!S.Pending.Data()) S.Pending.Allocate(S.RowBytes * std::size_t(S.McuHeight));
        const std::int32_t Taken = std::min(Count, Needed - S.Filled);
        for (std::int32_t R = 0; R < Taken; ++R)
            std::memcpy(S.Pending.Data() + S.RowBytes * std::size_t(S.Filled + R), Pixels + Stride * R, S.RowBytes);
        S.Filled += Taken;
        S.Received += Taken;
        Pixels += Stride * Taken;
        Count -= Taken;
        if (S.Filled == Needed) {
            S.Filled = 0;
            S.Take(FJpeg, McuRow, S.Pending.Data(), std::ptrdiff_t(S.RowBytes));
        }
    }
}

void TRowEncoder::CodeReady()
{
    if (FState->HandOver) FState->CodeReady(FJpeg, false);
}

void TRowEncoder::Finish()
{
    TRowEncoderState& S = *FState;
    TEncodeRun& Run = S.Run;
    if (S.Received != Run.Height) throw ETessel(TesselMessages::NoPixels);
    if (S.HandOver) {
        S.CodeReady(FJpeg, true);  // every row was made before the last one was given
        if (S.NextToCode != Run.McuRows) throw ETessel(TesselMessages::NoPixels);
    }
    // Encode's reports, in its order: one per MCU, the rows' reports before each row is coded.
    FJpeg.Progress(TProgressStage::psStarting, 0, false, TRect{}, TesselMessages::StageStarting);
    const std::int64_t Total = std::int64_t(Run.McusPerRow) * Run.McuRows;
    const std::string Encoding = TesselMessages::StageEncoding;
    for (std::int64_t Q = 0; Q < Total; ++Q) FJpeg.Progress(TProgressStage::psRunning, int(Q * 100 / Total), false, TRect{}, Encoding);
    FJpeg.Progress(TProgressStage::psEnding, 100, false, TRect{}, "");
    detail::EndEncodeRun(FJpeg, Run);
    S.Drain(FJpeg, true);
    S.Finished = true;
}

void TRowEncoder::WriteTo(TStream& Out)
{
    TMemoryStream& Data = *FJpeg.FData;
    if (Data.Size() > 2) Out.WriteBuffer(Data.Memory() + 2, Data.Size() - 2);  // the headers after the SOI
    Data.Clear();
    FState->Out = &Out;
}

}  // namespace monoka
