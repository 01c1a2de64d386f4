// RowEncoder.cpp: the row encoder (TRowEncoder, RowEncoder.h): the strips (StripPlanes.h) driven
// over a picture that arrives a few rows at a time. The strips keep what later MCU rows read of the
// rows they have passed, and the MCU rows are made and coded in order by the steps Encode uses
// (EncodeSteps.h). Equality with the plain path: the strips hold, sample for sample, what
// ConvertToYcc leaves in those rows of its whole planes (the case analysis is at TStripPlanes), and
// ForwardAndQuantise gives what ForwardDCT and the division per coefficient give
// (ForwardTransform.cpp). The tests hold its bytes and notifications to the plain machinery's for
// every sampling, size and way of giving the rows (EncodeFastPathsTest.cpp), and convert's
// pipeline, which it serves, to the open, "Mono" and save steps on the corpus
// (ConvertPipelineTest.cpp).
#include "codec/RowEncoder.h"

#include "codec/common/SampleBuffer.h"
#include "codec/encoder/EncodeSteps.h"
#include "codec/encoder/RowMaker.h"

#include "platform/OrderedHandOver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>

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

    // Handed over: MCU row N made into slot N mod Slots, coded in order. The coding is done under
    // CodingMutex by the thread that finds rows to code: the constructing thread in its turns, or
    // the making thread when its next slot is still taken, so that neither ever waits for the
    // other to come round. A failure of either (the file's disk full, say) ends the hand-over:
    // every later step on either thread raises that first failure, and nothing is coded again.
    bool HandOver = false;
    TOrderedHandOver<std::vector<std::int16_t>> Made{Slots};
    std::int32_t NextToCode = 0;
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
        std::vector<std::int16_t>* Slot = Made.TryClaim(McuRow);
        if (!Slot) {
            // The slot's row and every one before it are made: coding them in order frees it.
            CodeReady(Jpeg, true);
            Slot = Made.Claim(McuRow);
        }
        Made.Guarded([&] { MakeShared(McuRow, *Slot); });
        Made.Publish(McuRow);
    }

    // ---- the transforms of a row shared with a thread that would otherwise wait ----
    // The making thread fills the row's strips, then it and any helper (Help, called by the
    // decoding thread instead of waiting for the making thread) take pieces of the row's MCUs by
    // ticket until none is left; the row is made once every piece taken is done. Each piece goes
    // to its own part of the slot, and the strips are only read meanwhile, so the slot's values do
    // not depend on who made which piece.
    static constexpr std::int32_t Pieces = 16;
    std::int32_t PieceMcus = 1;                   // MCUs of a piece (the last one may have fewer)
    std::int32_t PieceCount = 0;                  // pieces of a row: fixed for the run
    std::int16_t* Sharing = nullptr;              // the slot being made; valid for a ticket below PieceCount
    std::atomic<std::int32_t> NextPiece{1 << 30};  // the next ticket; PieceCount or more: nothing to take
    std::atomic<std::int32_t> PiecesDone{0};
    std::function<void()> WakeHelper;  // tells a waiting helper that pieces are there to take

    void MakeShared(std::int32_t McuRow, std::vector<std::int16_t>& Slot)
    {
        Maker->Fill(McuRow, Slot);
        Sharing = Slot.data();
        PiecesDone.store(0, std::memory_order_relaxed);
        NextPiece.store(0, std::memory_order_release);
        if (WakeHelper) WakeHelper();
        while (TakePiece()) {
        }
        // A helper may still be on its last piece: a few microseconds, unless the system has
        // taken its core away meanwhile, for which this thread sleeps rather than spin.
        for (int Spins = 0;; ++Spins) {
            const std::int32_t Done = PiecesDone.load(std::memory_order_acquire);
            if (Done >= PieceCount) break;
            if (Spins >= 200) PiecesDone.wait(Done, std::memory_order_acquire);
        }
    }

    // One piece of the row being made, if any is left.
    bool TakePiece()
    {
        const std::int32_t Ticket = NextPiece.fetch_add(1, std::memory_order_acq_rel);
        if (Ticket >= PieceCount) return false;
        const std::int32_t First = Ticket * PieceMcus;
        Maker->Transform(First, std::min(First + PieceMcus, Job.McusPerRow), Sharing);
        PiecesDone.fetch_add(1, std::memory_order_release);
        PiecesDone.notify_all();
        return true;
    }
    bool PiecesLeft() const { return NextPiece.load(std::memory_order_relaxed) < PieceCount; }

    // Codes the made rows that are next in order; Wait false passes when another thread is coding.
    void CodeReady(TTessel& Jpeg, bool Wait)
    {
        std::unique_lock<std::mutex> Coding(CodingMutex, std::defer_lock);
        if (Wait)
            Coding.lock();
        else if (!Coding.try_lock())
            return;
        while (std::vector<std::int16_t>* Row = Made.TryTake(NextToCode)) {
            Made.Guarded([&] {
                // The slot's coefficients become the run's row for the coding, and go back after
                // it whatever happens, so that no buffer is ever left half exchanged.
                Run.RowBuffer.swap(*Row);
                struct TSwapBack {
                    std::vector<std::int16_t>& A;
                    std::vector<std::int16_t>& B;
                    ~TSwapBack() { A.swap(B); }
                } SwapBack{Run.RowBuffer, *Row};
                Run.McuRow = NextToCode;
                Code(Jpeg);
            });
            Made.Release(NextToCode);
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
        State->PieceMcus = std::max<std::int32_t>(1, (State->Job.McusPerRow + TRowEncoderState::Pieces - 1) / TRowEncoderState::Pieces);
        State->PieceCount = (State->Job.McusPerRow + State->PieceMcus - 1) / State->PieceMcus;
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

bool TRowEncoder::Help()
{
    return FState->HandOver && FState->TakePiece();
}

bool TRowEncoder::CanHelp() const
{
    return FState->HandOver && FState->PiecesLeft();
}

void TRowEncoder::SetHelperWake(std::function<void()> Wake)
{
    FState->WakeHelper = std::move(Wake);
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
