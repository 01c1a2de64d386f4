// Decoder.cpp: baseline sequential decoding (ITU T.81 Annex F.2) of the held JPEG data into the
// 24-bit bitmap: marker walk, Huffman decoding of the scans, restarts, progress.
//
// Two entropy decoders share one MCU loop. The plain one is the bit-string form: FBitBuffer takes
// one byte at a time when a lookup or a value needs more bits, and codes are found in the table's
// group of codes with the buffer's count of leading 1 bits. The fast one keeps the same bits in a
// 64-bit word, refilled up to 56 bits at once, and finds codes by a 9-bit lookup table with a
// second level for longer codes. Its reading ahead is invisible: a marker or the end of the data is
// acted on only when the plain decoder would have fetched it, and bytes it loaded but did not use
// are put back before the stream is read directly. The tests decode the corpus and damaged files
// both ways and require the same pixels and the same errors.
#include "codec/Tessel.h"

#include "codec/FastDecode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace monoka {

// The fast sample path of one run: blocks go, in the order they are decoded, to the inverse
// transform and onto the tiles of the fast planes, on a second thread when the picture is large
// enough to gain from it; the caller's thread meanwhile decodes the next blocks and sends every
// progress report itself. Everything handed over is placed before the planes are read or replaced,
// so a run that stops at any point (a marker, an error) leaves what the plain path leaves.
class TBlockSink {
public:
    TBlockSink(int Threads, bool AlwaysTransform) : FThreads(Threads), FAlwaysTransform(AlwaysTransform) {}
    ~TBlockSink() { StopWorker(); }
    TBlockSink(const TBlockSink&) = delete;
    TBlockSink& operator=(const TBlockSink&) = delete;

    bool Active() const { return FActive; }

    // A frame was set up: the fast planes when its factors suit them (false: the plain planes).
    bool SetUp(std::int32_t Width, std::int32_t Height, const std::array<TFrameComponent, 3>& Components)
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
        FConverted = 0;
        FRasterMade = false;
        FActive = true;
        const unsigned Cores = std::thread::hardware_concurrency();
        const bool Large = std::int64_t(Width) * Height >= (std::int64_t(1) << 18);
        if (FThreads >= 2 || (FThreads == 0 && Cores > 1 && Large)) StartWorker();
        // The bitmap's raster is allocated (and cleared by the platform) meanwhile on the worker.
        FFresh = std::make_unique<TBitmap>();
        if (FWorker.joinable()) Submit({{}, [this] { MakeRaster(); }});
        return true;
    }

    // A scan of the frame begins. The first one allocates the planes: when Stream says that no
    // block can come after this scan (it ends the data) and that its blocks arrive in the order of
    // the MCU rows they land in, McusPerRow blocks of the scan to a row of blocks and RowsPerMcuRow
    // rows of blocks to an MCU row, the planes hold a single MCU row, and each MCU row the scan has
    // passed becomes pixels at once (Reached). Otherwise they hold the whole picture.
    void Begin(bool Stream, std::int32_t McusPerRow, std::int32_t RowsPerMcuRow)
    {
        if (FPlanes.RingRows != 0) {
            FStreaming = false;
            return;
        }
        FPlanes.Allocate(Stream ? 1 : FPlanes.McuRows);
        FStreaming = Stream && McusPerRow > 0 && RowsPerMcuRow > 0;
        FScanPerRow = std::int64_t(McusPerRow) * RowsPerMcuRow;
        if (FStreaming && !FWorker.joinable()) MakeRaster();
    }
    bool Streaming() const { return FStreaming; }

    // The scan is at its MCU (or block) Mcu: every MCU row above the one it lands in is complete.
    void Reached(std::int32_t Mcu)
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
    }

    // The block in Coefficients (dequantised, natural order) as slot Slot of MCU Mcu.
    void Put(const TBlock& Coefficients, std::int32_t Mcu, int Slot)
    {
        if (!FWorker.joinable()) {
            Place(Coefficients, Mcu, Slot);
            return;
        }
        FBatch.emplace_back(Coefficients, Mcu, std::int16_t(Slot));
        if (FBatch.size() >= BatchBlocks) Flush();
    }

    struct TJob {
        TJob() {}  // uninitialised: Open's blocks are cleared by the entropy decoder that fills them
        TJob(const TBlock& C, std::int32_t M, std::int16_t S) : Coefficients(C), Mcu(M), Slot(S), Transformed(false) {}
        TBlock Coefficients;  // or, with Transformed, the block's 64 samples in its first bytes
        std::int32_t Mcu;
        std::int16_t Slot;
        bool Transformed;
    };

    // Room for Count blocks at the end of the batch, for the entropy decoder to clear and fill in
    // place (no copy of each block); Commit hands them over, Discard forgets them.
    TJob* Open(std::size_t Count)
    {
        FOpened = FBatch.size();
        FBatch.resize(FOpened + Count);
        return FBatch.data() + FOpened;
    }
    void Commit()
    {
        if (FWorker.joinable()) {
            // While the sample thread is behind, this thread transforms the blocks it has just
            // decoded instead of waiting for room in the queue; the sample thread only copies them.
            if (FAlwaysTransform || FPendingNow.load(std::memory_order_relaxed) >= HelpPending)
                for (std::size_t I = FOpened; I < FBatch.size(); ++I) Transform(FBatch[I]);
            if (FBatch.size() >= BatchBlocks) Flush();
            return;
        }
        for (const TJob& Job : FBatch) Place(Job);
        FBatch.clear();
    }
    void Discard() { FBatch.resize(FOpened); }

    // Every block handed over is placed.
    void Drain()
    {
        if (!FWorker.joinable()) return;
        Flush();
        std::unique_lock<std::mutex> Lock(FMutex);
        FDone.wait(Lock, [this] { return FPending == 0; });
    }

    // The picture into Bitmap, as YccToBitmap makes it from the full-size planes.
    void ToBitmap(TBitmap& Bitmap)
    {
        Drain();
        if (!FWorker.joinable() && !FRasterMade) MakeRaster();
        if (FBitmapFailure) {
            Bitmap.SetHandle(nullptr);
            std::rethrow_exception(FBitmapFailure);
        }
        if (FPlanes.RingRows == 0) {  // no scan came
            FPlanes.Allocate(1);
            FStreaming = true;
        }
        if (FPlanes.RingRows < FPlanes.McuRows) {
            // The MCU rows the scan did not finish, one after the other through the ring.
            ConvertMcuRows(FConverted, FPlanes.McuRows);
            FConverted = FPlanes.McuRows;
            if (FWorkerFailure) std::rethrow_exception(FWorkerFailure);
            Bitmap.SetHandle(FFresh->ReleaseHandle());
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

private:
    struct TTask {
        std::vector<TJob> Jobs;
        std::function<void()> Call;
    };
    static constexpr std::size_t BatchBlocks = 256;
    // Room to decode ahead while the sample thread is busy with something long (the raster cleared
    // at the start); a longer queue measured slower (more memory in flight between the cores).
    static constexpr int MaxPending = 16;
    // The caller's thread transforms blocks itself only when the queue is close to full: the two
    // threads' shares are about even, so helping sooner only makes the decoding thread the longer.
    static constexpr int HelpPending = MaxPending - 2;

    static void Transform(TJob& Job)
    {
        alignas(16) std::uint8_t Samples[64];
        InverseDctToSamples(Job.Coefficients, Samples, 8);
        std::memcpy(Job.Coefficients.data(), Samples, 64);
        Job.Transformed = true;
    }

    void Place(const TJob& Job)
    {
        if (!Job.Transformed) {
            Place(Job.Coefficients, Job.Mcu, Job.Slot);
            return;
        }
        std::ptrdiff_t Stride = 0;
        std::uint8_t* Tile = FPlanes.Tile(Job.Mcu, Job.Slot, Stride);
        if (!Tile) return;
        const auto* Samples = reinterpret_cast<const std::uint8_t*>(Job.Coefficients.data());
        for (int R = 0; R < 8; ++R) std::memcpy(Tile + R * Stride, Samples + 8 * R, 8);
        FPlanes.Placed[std::size_t(Job.Mcu)] |= std::uint32_t(1) << Job.Slot;
    }

    void Place(const TBlock& Coefficients, std::int32_t Mcu, int Slot)
    {
        std::ptrdiff_t Stride = 0;
        std::uint8_t* Tile = FPlanes.Tile(Mcu, Slot, Stride);
        if (!Tile) return;
        InverseDctToSamples(Coefficients, Tile, Stride);
        FPlanes.Placed[std::size_t(Mcu)] |= std::uint32_t(1) << Slot;
    }

    // MCU rows First .. Last - 1 of the planes, their unplaced tiles filled, into the raster.
    void ConvertMcuRows(std::int32_t First, std::int32_t Last)
    {
        if (FBitmapFailure) return;
        std::uint8_t* Pixels = FFresh->ScanLine(0);
        const std::size_t RowBytes = FFresh->RowBytes();
        const std::int32_t Band = 8 * FPlanes.V0;
        for (std::int32_t R = First; R < Last; ++R) {
            FPlanes.FillUnplaced(R, R + 1);
            FastPlanesToRows(FPlanes, Pixels, RowBytes, R * Band, std::min(FPlanes.Height, (R + 1) * Band));
        }
    }

    void MakeRaster()
    {
        FRasterMade = true;
        try {
            FFresh->SetSize(FPlanes.Width, FPlanes.Height);
        } catch (...) {
            FBitmapFailure = std::current_exception();
        }
    }

    void Flush()
    {
        if (FBatch.empty()) return;
        TTask Task{std::move(FBatch), {}};
        FBatch = TakeSpare();
        Submit(std::move(Task));
    }

    std::vector<TJob> TakeSpare()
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
        Batch.reserve(BatchBlocks);
        return Batch;
    }

    void Submit(TTask Task)
    {
        std::unique_lock<std::mutex> Lock(FMutex);
        FDone.wait(Lock, [this] { return FPending < MaxPending; });
        FTasks.push_back(std::move(Task));
        ++FPending;
        FPendingNow.store(FPending, std::memory_order_relaxed);
        FWake.notify_one();
    }

    void StartWorker()
    {
        if (FWorker.joinable()) return;
        try {
            FWorker = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // No second thread: the caller's thread does the work.
        }
        FBatch.reserve(BatchBlocks);
    }

    void StopWorker()
    {
        if (!FWorker.joinable()) return;
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            FStop = true;
        }
        FWake.notify_one();
        FWorker.join();
    }

    void Work()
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

    const int FThreads;
    const bool FAlwaysTransform;
    bool FActive = false;
    bool FStreaming = false;
    bool FRasterMade = false;
    std::int64_t FScanPerRow = 1;  // scan MCUs (or blocks) to an MCU row of the frame
    std::int32_t FConverted = 0;   // MCU rows before this one are pixels (streaming)
    TFastPlanes FPlanes;
    std::unique_ptr<TBitmap> FFresh;
    std::exception_ptr FBitmapFailure;
    std::exception_ptr FWorkerFailure;  // of a conversion task
    std::vector<TJob> FBatch;
    std::size_t FOpened = 0;
    std::thread FWorker;
    std::mutex FMutex;
    std::condition_variable FWake, FDone;
    std::deque<TTask> FTasks;
    std::vector<std::vector<TJob>> FSpare;
    int FPending = 0;
    std::atomic<int> FPendingNow{0};  // FPending, for a look without the lock
    bool FStop = false;
};

namespace {

constexpr std::uint16_t MarkerSOF0 = 0xFFC0;
constexpr std::uint16_t MarkerSOF1 = 0xFFC1;
constexpr std::uint16_t MarkerSOF2 = 0xFFC2;
constexpr std::uint16_t MarkerSOF9 = 0xFFC9;
constexpr std::uint16_t MarkerSOF10 = 0xFFCA;
constexpr std::uint16_t MarkerDHT = 0xFFC4;
constexpr std::uint16_t MarkerEOI = 0xFFD9;
constexpr std::uint16_t MarkerSOS = 0xFFDA;
constexpr std::uint16_t MarkerDQT = 0xFFDB;
constexpr std::uint16_t MarkerDRI = 0xFFDD;
constexpr std::uint16_t MarkerCOM = 0xFFFE;

bool IsRestartMarker(std::uint16_t W) { return W >= 0xFFD0 && W <= 0xFFD7; }

[[noreturn]] void Invalid() { throw ETessel(TesselMessages::InvalidJpeg); }

// Bytes of FData at Offset, without moving it; 0 past the end (the reader that follows then fails
// on the same bytes through the stream's own bounded reads).
std::uint8_t PeekByte(TMemoryStream& Data, std::int64_t Offset)
{
    return Offset >= 0 && Offset < Data.Size() ? Data.Memory()[Offset] : 0;
}

// The first offset from From on whose byte is not a fill byte 0xFF; Size when the data end first.
std::int64_t FillEnd(const std::uint8_t* Data, std::int64_t Size, std::int64_t From)
{
    while (From < Size && Data[From] == 0xFF) ++From;
    return From;
}

// For an 0xFF at Pos that is not followed by 0x00: the offset of the last FF of the fill bytes
// before a stuffed FF 00, which the plain decoder takes for one data byte 0xFF (as libjpeg does),
// or -1 when a marker (or the end of the data) follows instead.
std::int64_t StuffedAfterFill(const std::uint8_t* Data, std::int64_t Size, std::int64_t Pos)
{
    if (Pos + 1 >= Size || Data[Pos + 1] != 0xFF) return -1;
    const std::int64_t End = FillEnd(Data, Size, Pos + 1);
    return End < Size && Data[End] == 0x00 ? End - 1 : -1;
}

// A valid frame that neither our decoder nor this build of libjpeg-turbo decodes (12-bit samples,
// lossless and hierarchical processes). It passes the decoder's turning of every failure into the
// invalid-image error: the file is not damaged, and the user should hear that.
class EUnsupportedFrame : public ETessel {
public:
    EUnsupportedFrame() : ETessel(TesselMessages::Unsupported) {}
};

// Frames of the coding processes (T.81 B.1.1.3, Table B.1) that libjpeg-turbo does not decode: the
// lossless (SOF3, SOF11) and hierarchical (SOF5 .. SOF7, SOF13 .. SOF15) ones. Beside the baseline
// one it decodes extended sequential (SOF1), progressive (SOF2) and their arithmetic-coded forms
// (SOF9, SOF10).
bool IsUnsupportedFrame(std::uint16_t W)
{
    return W == 0xFFC3 || (W >= 0xFFC5 && W <= 0xFFC7) || W == 0xFFCB || (W >= 0xFFCD && W <= 0xFFCF);
}

// True when a three-component frame's samples are not YCbCr, by the rule libjpeg-turbo applies
// (jdapimin.c): a JFIF APP0 segment means YCbCr; otherwise an Adobe APP14 segment tells by its
// transform byte (0: RGB as stored); otherwise the component identifiers "R", "G", "B" mean RGB.
// Sof is the offset of the frame header's content. The header segments are walked by their lengths
// up to the first scan (fill bytes before a marker passed over); a walk that meets anything else
// stops with what it saw.
bool FrameIsNotYCbCr(TMemoryStream& Data, std::int64_t Sof)
{
    const auto* Bytes = static_cast<const std::uint8_t*>(Data.Memory());
    const std::int64_t Size = Data.Size();
    bool Jfif = false, Adobe = false;
    int Transform = -1;
    for (std::int64_t P = 2; P + 4 <= Size && Bytes[P] == 0xFF;) {
        const std::uint8_t Marker = Bytes[P + 1];
        if (Marker == 0xFF) {
            ++P;
            continue;
        }
        if (Marker == 0xDA) break;
        const std::int64_t Length = Bytes[P + 2] << 8 | Bytes[P + 3];
        const std::uint8_t* Content = Bytes + P + 4;
        const std::int64_t Available = std::min<std::int64_t>(Length - 2, Size - (P + 4));
        // JFIF: "JFIF\0" and at least 14 bytes; Adobe: "Adobe", the transform at byte 11 of 12.
        if (Marker == 0xE0 && Length - 2 >= 14 && Available >= 5 && std::memcmp(Content, "JFIF", 5) == 0) Jfif = true;
        if (Marker == 0xEE && Length - 2 >= 12 && Available >= 12 && std::memcmp(Content, "Adobe", 5) == 0) {
            Adobe = true;
            Transform = Content[11];
        }
        if (Length < 2) break;
        P += 2 + Length;
    }
    if (Jfif) return false;
    if (Adobe) return Transform == 0;
    return PeekByte(Data, Sof + 6) == 'R' && PeekByte(Data, Sof + 9) == 'G' && PeekByte(Data, Sof + 12) == 'B';
}

// Data of a restart file's scan holding a marker code that no encoder writes there (FF 01 .. FF BF):
// the interval is damaged. Its data up to the next restart marker are lost and decoding goes on
// there, as libjpeg-turbo resynchronises; a real marker before it ends the scan as any marker does.
// FData stands just after the bad marker; on return a flag is set (or the data ran out: read error).
void ResyncAfterBadMarker(TTessel& S, TDecodeRun& Run)
{
    Run.Damage |= DamageData;
    for (;;) {
        std::uint8_t B = 0;
        S.FData->ReadBuffer(&B, 1);
        if (B != 0xFF) continue;
        std::uint8_t C = 0;
        S.FData->ReadBuffer(&C, 1);
        if (C >= 0xD0 && C <= 0xD7) {
            S.HandleRestart(Run, C & 15, true);
            return;
        }
        if (C == 0xFF) {
            S.FData->Seek(-1, TSeekOrigin::soCurrent);
            continue;
        }
        if (C < 0xC0) continue;
        S.FData->Seek(-2, TSeekOrigin::soCurrent);
        Run.EndMarkerSeen = true;
        return;
    }
}

// Blocks of component C, in the component's own grid, that a non-interleaved scan codes (T.81
// A.2.2): the component is ceil(X * Hc / H0) x ceil(Y * Vc / V0) samples, rounded up to blocks.
// Component 0's factors set the MCU here, so they stand for Hmax and Vmax.
std::int64_t ComponentBlocks(std::int64_t Samples, int Factor, int Factor0)
{
    const std::int64_t Size = (Samples * Factor + Factor0 - 1) / Factor0;
    return (Size + 7) / 8;
}

// Element 0 of what InverseDCT makes of Coefficients.
std::int16_t TransformedFirst(TTessel& S, const TBlock& Coefficients)
{
    const TBlock Saved = S.FBlock;
    S.FBlock = Coefficients;
    S.InverseDCT();
    const std::int16_t First = S.FBlock[0];
    S.FBlock = Saved;
    return First;
}

// FBlock as the plain path would hold it after placing: transformed in place.
void SettleBlock(TTessel& S, TDecodeRun& Run)
{
    if (Run.FBlockUntransformed) S.InverseDCT();
    if (Run.StaleDc) S.FBlock[0] = TransformedFirst(S, Run.PlacedBlock);
    Run.FBlockUntransformed = Run.StaleDc = false;
}

// Puts FBlock into plane C as block BlocksLeft of MCU McuIndex. In a non-interleaved scan McuIndex
// counts the component's own blocks; they are placed where the interleaved MCU grid has them.
void PlaceOnPlanes(TTessel& S, TDecodeRun& Run, std::int32_t Mcu, std::uint8_t C, std::int32_t BlocksLeft)
{
    if (Run.Sink && Run.Sink->Active()) {
        const int Slot = C == 0 ? S.FComponents[0].HSampling * S.FComponents[0].VSampling - BlocksLeft
                                : C == 1 ? TFastPlanes::CbSlot : TFastPlanes::CrSlot;
        if (Run.StaleDc) S.FBlock[0] = TransformedFirst(S, Run.PlacedBlock);
        Run.Sink->Put(S.FBlock, Mcu, Slot);
        Run.FBlockUntransformed = true;
        Run.StaleDc = false;
        return;
    }
    S.InverseDCT();
    const std::int32_t Saved = Run.BlocksLeft;
    Run.BlocksLeft = BlocksLeft;
    S.PlaceBlock(Run, Mcu, C);
    Run.BlocksLeft = Saved;
}

void PlaceDecodedBlock(TTessel& S, TDecodeRun& Run, std::int32_t McuIndex, std::uint8_t C)
{
    if (!Run.ScanSingle) {
        PlaceOnPlanes(S, Run, McuIndex, C, Run.BlocksLeft);
        return;
    }
    const std::int64_t Hc = S.FComponents[C].HSampling, Vc = S.FComponents[C].VSampling;
    const std::int64_t Bx = McuIndex % Run.ScanMcusPerRow, By = McuIndex / Run.ScanMcusPerRow;
    const std::int64_t Mcu = (By / Vc) * Run.McusPerRow + Bx / Hc;
    if (Mcu > INT32_MAX) return;  // below the picture
    PlaceOnPlanes(S, Run, std::int32_t(Mcu), C, std::int32_t(Hc * Vc - ((By % Vc) * Hc + Bx % Hc)));
}

// McuIndex after RestartCount restarts. Past the end of the scan it only needs to stay there.
std::int32_t McuAfterRestarts(const TDecodeRun& Run, std::int32_t RestartInterval)
{
    return std::int32_t(std::min<std::int64_t>(std::int64_t(Run.RestartCount) * RestartInterval, Run.ScanMcus));
}

// A restart marker numbered N met where ExpectedRestart was due. Markers that were lost in between
// still count: RestartCount moves on by all of them, so that McuIndex lands where marker N belongs,
// and the cycle goes on from N + 1. In turn, this is the single step of one marker.
void CountRestart(TDecodeRun& Run, int N)
{
    const int Skipped = (N - Run.ExpectedRestart) & 7;
    if (Skipped != 0) Run.Damage |= DamageData;
    Run.RestartCount += Skipped + 1;
    Run.ExpectedRestart = std::uint8_t((N + 1) & 7);
}

// True when the first marker in the entropy-coded data from Data's position, paired as the
// decoders pair the bytes (FF 00 is a data byte, FF D0 .. FF D7 a restart), is EOI or there is none;
// without Restarts, a restart marker before it makes the answer false too (without a restart
// interval, a restart marker sends the scan back to its first MCU).
bool ScanEndsTheData(TMemoryStream& Data, bool Restarts)
{
    const auto* Bytes = static_cast<const std::uint8_t*>(Data.Memory());
    const std::int64_t Size = Data.Size();
    std::int64_t At = Data.Position();
    while (At < Size) {
        const void* Found = std::memchr(Bytes + At, 0xFF, std::size_t(Size - At));
        if (!Found) return true;
        At = static_cast<const std::uint8_t*>(Found) - Bytes;
        const std::int64_t Code = FillEnd(Bytes, Size, At + 1);
        if (Code >= Size) return true;
        const std::uint8_t C = Bytes[Code];
        if (C != 0x00 && (C < 0xD0 || C > 0xD7)) return C == 0xD9;
        if (C != 0x00 && !Restarts) return false;
        At = Code + 1;
    }
    return true;
}

// ---- entropy decoders ----

// One Huffman code found at the front of the bits, with what its entry says.
struct TCode {
    std::int32_t Index = -1;
    std::uint8_t Length = 0;
    std::uint8_t Run = 0;
    std::uint8_t Category = 0;
    const THaffmanTable* Table = nullptr;
};

// T.81 F.2.2.1 (EXTEND): s additional bits whose first bit is 0 stand for bits - (2^s - 1); the
// result is kept in 16 bits, as the bit-string conversion does.
inline std::int16_t Extend(std::uint32_t Bits, int S)
{
    if (Bits < (1u << (S - 1))) return std::int16_t(std::int32_t(Bits) - ((1 << S) - 1));
    return std::int16_t(std::uint16_t(Bits));
}

class TPlainEntropy {
public:
    using THandle = const THaffmanTable*;
    TPlainEntropy(TTessel& S, TDecodeRun& Run) : FS(S), FRun(Run) {}

    THandle Handle(const THaffmanTable& T) { return &T; }

    // The code at the front of the bits, fetching bytes while none matches; false when a marker
    // (or a restart) set a flag first.
    bool Find(THandle T, TCode& Out)
    {
        std::int32_t L = FS.FindCode(*T);
        while (L == -1 && !Flagged()) {
            FS.FetchByte(FRun);
            L = FS.FindCode(*T);
        }
        if (Flagged()) return false;
        const THaffmanEntry E = T->GetEntry(L);
        Out = {L, std::uint8_t(E.Code->Size()), E.Run, E.Category, T};
        return true;
    }
    std::int16_t Value(const TCode& C) { return FS.DecodeValue(FRun, *C.Table, C.Index); }
    void Drop(const TCode& C) { FS.FBitBuffer->Resize(FS.FBitBuffer->Size() - C.Length); }
    void SyncStream() {}
    void AfterStream() {}
    std::int64_t Position() { return FS.FData->Position(); }

private:
    bool Flagged() const { return FRun.EndMarkerSeen || FRun.RestartSeen; }
    TTessel& FS;
    TDecodeRun& FRun;
};

// A Huffman table prepared for the fast decoder: codes of up to 9 bits are found by one lookup of
// the next 9 bits, longer ones through a block of 128 slots for the 7 bits after those.
struct TFastHuffman {
    static constexpr std::uint16_t None = 0xFFFF;
    struct TSlot {
        std::uint16_t Index = None;  // entry number; with Length 0 the first slot of a second-level block
        std::uint8_t Length = 0;
        std::uint8_t Run = 0;       // the entry's, so that a lookup needs no second load
        std::uint8_t Category = 0;
    };
    const THaffmanTable* Table = nullptr;
    std::array<TSlot, 512> Primary{};
    std::vector<TSlot> Secondary;
    // By the next 10 bits: a code and its additional bits that fit in them together, with the
    // extended value (0 for a category 0) ready; Bits 0 where they do not fit.
    static constexpr int ValueBits = 10;
    struct TValueSlot {
        std::int16_t Value = 0;
        std::uint8_t Bits = 0;  // code and additional bits
        std::uint8_t Run = 0;
    };
    std::array<TValueSlot, 1u << ValueBits> WithValue{};
};

// Fills F from T. False when the table does not behave like a set of prefix-free codes of 1 to 16
// bits found by their own bits: then only the plain lookup gives the answers the table's groups
// give. (A code of all 1 bits shorter than 16 is filed in the group of its own length, so the
// plain lookup finds it only when the bit after it is 0; codes from a DHT segment are otherwise
// always prefix-free.)
bool BuildFastHuffman(const THaffmanTable& T, TFastHuffman& F)
{
    F = TFastHuffman{};
    F.Table = &T;
    for (const auto& Entry : T.FEntries) {
        const int L = Entry->Code->Size();
        if (L < 1 || L > 16 || Entry->Index < 0 || Entry->Index >= 0xFFFF) return false;
        std::uint32_t Code = 0;
        for (int I = 0; I < L; ++I) Code = Code << 1 | Entry->Code->Bits()[I];
        if (L < 16 && Code == (1u << L) - 1) return false;
        const std::uint32_t Left = Code << (16 - L);  // left-aligned in 16 bits
        const TFastHuffman::TSlot Mine{std::uint16_t(Entry->Index), std::uint8_t(L), Entry->Run, Entry->Category};
        if (L <= 9) {
            for (std::uint32_t P = Left >> 7, N = 0; N < (1u << (9 - L)); ++N, ++P) {
                if (F.Primary[P].Index != TFastHuffman::None) return false;
                F.Primary[P] = Mine;
            }
            continue;
        }
        TFastHuffman::TSlot& Head = F.Primary[Left >> 7];
        if (Head.Index == TFastHuffman::None) {
            Head = {std::uint16_t(F.Secondary.size()), 0, 0, 0};
            F.Secondary.resize(F.Secondary.size() + 128);
        } else if (Head.Length != 0) {
            return false;
        }
        for (std::uint32_t Q = Left & 127, N = 0; N < (1u << (16 - L)); ++N, ++Q) {
            TFastHuffman::TSlot& Slot = F.Secondary[Head.Index + Q];
            if (Slot.Index != TFastHuffman::None) return false;
            Slot = Mine;
        }
    }
    constexpr int W = TFastHuffman::ValueBits;
    for (std::uint32_t Window = 0; Window < (1u << W); ++Window) {
        const TFastHuffman::TSlot& Slot = F.Primary[Window >> (W - 9)];
        const int L = Slot.Length, S = Slot.Category;
        if (L == 0 || L + S > W) continue;
        const std::uint32_t Extra = S == 0 ? 0 : (Window >> (W - L - S)) & ((1u << S) - 1);
        F.WithValue[Window] = {S == 0 ? std::int16_t(0) : Extend(Extra, S), std::uint8_t(L + S), Slot.Run};
    }
    return true;
}

// The blocks of one interleaved MCU in decoding order, with everything each needs, prepared once
// per scan for TFastEntropy::DecodeMcu.
struct TMcuPlan {
    struct TEntry {
        const TFastHuffman* Dc = nullptr;
        const TFastHuffman* Ac = nullptr;
        const TQuantTable* Quant = nullptr;
        std::uint8_t Component = 0;
        std::uint8_t Slot = 0;
    };
    static constexpr int MaxBlocks = TFastPlanes::CrSlot + 1;
    std::array<TEntry, MaxBlocks> Blocks{};
    int Count = 0;
    bool Ready = false;
};

class TFastEntropy {
public:
    using THandle = const TFastHuffman*;
    TFastEntropy(TTessel& S, TDecodeRun& Run, const std::vector<TFastHuffman>& Tables)
        : FS(S), FRun(Run), FTables(Tables), FData(S.FData->Memory()), FSize(S.FData->Size()), FPos(S.FData->Position())
    {
    }

    // Every table a scan can reach was prepared at the scan's set-up.
    THandle Handle(const THaffmanTable& T)
    {
        for (const TFastHuffman& F : FTables)
            if (F.Table == &T) return &F;
        Invalid();
    }

    bool Find(THandle T, TCode& Out)
    {
        if (Flagged()) return false;
        if (FRun.BitCount < 16) Refill();
        const std::uint32_t Window = std::uint32_t(FRun.BitWord >> 48);
        TFastHuffman::TSlot Slot = T->Primary[Window >> 7];
        if (Slot.Length == 0 && Slot.Index != TFastHuffman::None) Slot = T->Secondary[Slot.Index + (Window & 127)];
        if (Slot.Index != TFastHuffman::None && Slot.Length <= FRun.BitCount) {
            Out = {Slot.Index, Slot.Length, Slot.Run, Slot.Category, T->Table};
            return true;
        }
        // No code fits the bits before the next marker (or a code that can never match is at the
        // front: the plain decoder then reads on to the next marker, where it stops).
        if (Slot.Index == TFastHuffman::None && FRun.BitCount >= 16) SkipToBoundary();
        Boundary();
        return false;
    }

    std::int16_t Value(const TCode& C)
    {
        Drop(C);
        const int S = C.Category;
        if (S == 0) return 0;
        if (FRun.BitCount < S && !Flagged()) {
            Refill();
            if (FRun.BitCount < S) Boundary();
        }
        // Missing bits after a marker are the zero bits already in the word.
        const std::uint32_t Bits = std::uint32_t(FRun.BitWord >> (64 - S));
        if (FRun.BitCount >= S) {
            FRun.BitWord <<= S;
            FRun.BitCount -= S;
        } else {
            FRun.BitWord = 0;
            FRun.BitCount = 0;
        }
        return Extend(Bits, S);
    }

    void Drop(const TCode& C)
    {
        FRun.BitWord <<= C.Length;
        FRun.BitCount -= C.Length;
    }

    // Puts back the whole bytes loaded ahead, so that FData stands where the plain decoder's
    // fetching would have left it. After a marker stopped the scan, FData already stands at it.
    void SyncStream()
    {
        if (!FRun.EndMarkerSeen) {
            const int Extra = FRun.BitCount / 8;
            for (int I = 0; I < Extra; ++I) FPos -= ((FRun.StuffMask >> I) & 1) ? 2 : 1;
            FRun.StuffMask >>= Extra;
            FRun.BitCount -= 8 * Extra;
            FRun.BitWord = FRun.BitCount == 0 ? 0 : FRun.BitWord & ~(~std::uint64_t(0) >> FRun.BitCount);
        }
        FS.FData->SetPosition(FPos);
    }
    void AfterStream() { FPos = FS.FData->Position(); }
    // Where the plain decoder's fetching stands: it never holds a whole byte it has not begun to
    // use, so the whole bytes still unused in the word (a stuffed FF 00 counting two) are not yet
    // read for it. The progress reports take their percentages from here.
    std::int64_t Position() const
    {
        if (FRun.EndMarkerSeen) return FPos;
        std::int64_t At = FPos;
        for (int I = 0; I < FRun.BitCount / 8; ++I) At -= ((FRun.StuffMask >> I) & 1) ? 2 : 1;
        return At;
    }

    // One whole MCU of an interleaved scan, decoded straight into the sink's batch with the bit
    // buffer in registers. It stands in for the MCU loop only where that loop would meet nothing
    // but codes and their bits: when the data before the next marker runs short, or a code is not
    // in the tables, it returns false having changed nothing, and the MCU loop decodes the MCU.
    // Otherwise the run ends as the MCU loop leaves it: predictions, bits, position and FBlock.
    bool DecodeMcu(TTessel& S, const TMcuPlan& Plan, TBlockSink& Sink)
    {
        // The bit state lives in locals passed by value (never by address), so that it stays in
        // registers across the whole MCU.
        TBits B{FRun.BitWord, FRun.StuffMask, FPos, FRun.BitCount};
        std::array<std::int16_t, 3> Pred = FRun.Pred;
        TBlockSink::TJob* Jobs = Sink.Open(std::size_t(Plan.Count));
        for (int Block = 0; Block < Plan.Count; ++Block) {
            const TMcuPlan::TEntry& P = Plan.Blocks[std::size_t(Block)];
            TBlockSink::TJob& Job = Jobs[Block];
            Job.Mcu = FRun.McuIndex;
            Job.Slot = P.Slot;
            Job.Transformed = false;
            std::int16_t* Out = Job.Coefficients.data();
#if defined(__x86_64__)
            // Cleared by eight 16-byte stores (a memset of this size became a slow rep stos).
            for (int I = 0; I < 8; ++I) _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 8 * I), _mm_setzero_si128());
#else
            Job.Coefficients.fill(0);
#endif
            const TQuantTable& Q = *P.Quant;

            if (B.Count < 32) B = Fill(B, FData, FSize);
            const TFastHuffman::TSlot* Dc = Code(P.Dc, B);
            if (!Dc) return Fail(Sink);
            std::int16_t Difference = 0;
            if (const int Size = Dc->Category; Size > 0) {
                if (Size > 16 || Size > B.Count) return Fail(Sink);
                Difference = Extend(std::uint32_t(B.Word >> (64 - Size)), Size);
                B.Word <<= Size;
                B.Count -= Size;
            }
            const auto V = std::int16_t(Difference + Pred[P.Component]);
            Out[0] = std::int16_t(Q[0] * V);
            Pred[P.Component] = V;

            const TFastHuffman& Ac = *P.Ac;
            for (int K = 1; K <= 63;) {
                if (B.Count < 32) B = Fill(B, FData, FSize);
                // Most codes come with their value from one lookup.
                const TFastHuffman::TValueSlot Quick = Ac.WithValue[B.Word >> (64 - TFastHuffman::ValueBits)];
                if (Quick.Bits != 0 && Quick.Bits <= B.Count) {
                    B.Word <<= Quick.Bits;
                    B.Count -= Quick.Bits;
                    K += Quick.Run;
                    if (Quick.Run >= ZeroRunRun) continue;
                    if (K < 64) Out[ZigZag[std::size_t(K)]] = std::int16_t(Quick.Value * Q[std::size_t(K)]);
                    ++K;
                    continue;
                }
                const TFastHuffman::TSlot* Slot = Code(&Ac, B);
                if (!Slot) return Fail(Sink);
                K += Slot->Run;
                if (Slot->Run >= ZeroRunRun) continue;
                std::int16_t Value = 0;
                if (const int Size = Slot->Category; Size > 0) {
                    if (Size > 16 || Size > B.Count) return Fail(Sink);
                    Value = Extend(std::uint32_t(B.Word >> (64 - Size)), Size);
                    B.Word <<= Size;
                    B.Count -= Size;
                }
                if (K < 64) Out[ZigZag[std::size_t(K)]] = std::int16_t(Value * Q[std::size_t(K)]);
                ++K;
            }
        }
        if (Plan.Count > 0) {
            S.FBlock = Jobs[Plan.Count - 1].Coefficients;
            FRun.FBlockUntransformed = true;
            FRun.StaleDc = false;
        }
        Sink.Commit();
        FRun.BitWord = B.Word;
        FRun.BitCount = B.Count;
        FRun.StuffMask = B.Stuff;
        FRun.Pred = Pred;
        FPos = B.Pos;
        return true;
    }

private:
    struct TBits {
        std::uint64_t Word;
        std::uint64_t Stuff;
        std::int64_t Pos;
        int Count;
    };

    // Refill on a TBits: whole bytes while the word has room, stopping before any marker. Eight
    // bytes without an FF among them go in at once.
    static TBits Fill(TBits B, const std::uint8_t* Data, std::int64_t Size)
    {
        if (B.Pos + 8 <= Size) {
            std::uint64_t Raw;
            std::memcpy(&Raw, Data + B.Pos, 8);
            const std::uint64_t Inverted = ~Raw;
            if (((Inverted - 0x0101010101010101u) & ~Inverted & 0x8080808080808080u) == 0) {
                const int Bytes = (64 - B.Count) / 8;
                const std::uint64_t Next = __builtin_bswap64(Raw) & (~std::uint64_t(0) << (64 - 8 * Bytes));
                B.Word |= Next >> B.Count;
                B.Count += 8 * Bytes;
                B.Stuff <<= Bytes;
                B.Pos += Bytes;
                return B;
            }
        }
        return FillBytes(B, Data, Size);
    }
    [[gnu::noinline]] static TBits FillBytes(TBits B, const std::uint8_t* Data, std::int64_t Size)
    {
        while (B.Count <= 56 && B.Pos < Size) {
            const std::uint8_t Byte = Data[B.Pos];
            bool Stuffed = false;
            if (Byte == 0xFF) {
                if (B.Pos + 1 >= Size || Data[B.Pos + 1] != 0x00) {
                    const std::int64_t Last = StuffedAfterFill(Data, Size, B.Pos);
                    if (Last < 0) break;
                    B.Pos = Last;
                }
                Stuffed = true;
            }
            B.Word |= std::uint64_t(Byte) << (56 - B.Count);
            B.Count += 8;
            B.Stuff = B.Stuff << 1 | (Stuffed ? 1 : 0);
            B.Pos += Stuffed ? 2 : 1;
        }
        return B;
    }
    // The code at the front of B (filled beforehand), taken off; null when the MCU loop must decide.
    static const TFastHuffman::TSlot* Code(const TFastHuffman* T, TBits& B)
    {
        const std::uint32_t Window = std::uint32_t(B.Word >> 48);
        const TFastHuffman::TSlot* Slot = &T->Primary[Window >> 7];
        if (Slot->Length == 0) {
            if (Slot->Index == TFastHuffman::None) return nullptr;
            Slot = &T->Secondary[Slot->Index + (Window & 127)];
            if (Slot->Index == TFastHuffman::None) return nullptr;
        }
        if (Slot->Length > B.Count) return nullptr;
        B.Word <<= Slot->Length;
        B.Count -= Slot->Length;
        return Slot;
    }

    bool Flagged() const { return FRun.EndMarkerSeen || FRun.RestartSeen; }

    static bool Fail(TBlockSink& Sink)
    {
        Sink.Discard();
        return false;
    }

    // Loads whole data bytes while the word has room, stopping before any marker.
    void Refill()
    {
        // Eight bytes without an FF among them (the common case) go in at once.
        if (FRun.BitCount <= 56 && FPos + 8 <= FSize) {
            std::uint64_t Raw;
            std::memcpy(&Raw, FData + FPos, 8);
            const std::uint64_t Inverted = ~Raw;
            if (((Inverted - 0x0101010101010101u) & ~Inverted & 0x8080808080808080u) == 0) {
                const int Bytes = (64 - FRun.BitCount) / 8;
                const std::uint64_t Next = __builtin_bswap64(Raw) & (~std::uint64_t(0) << (64 - 8 * Bytes));
                FRun.BitWord |= Next >> FRun.BitCount;
                FRun.BitCount += 8 * Bytes;
                FRun.StuffMask <<= Bytes;
                FPos += Bytes;
                return;
            }
        }
        while (FRun.BitCount <= 56 && FPos < FSize) {
            const std::uint8_t B = FData[FPos];
            bool Stuffed = false;
            if (B == 0xFF) {
                if (FPos + 1 >= FSize || FData[FPos + 1] != 0x00) {
                    const std::int64_t Last = StuffedAfterFill(FData, FSize, FPos);
                    if (Last < 0) break;
                    FPos = Last;
                }
                Stuffed = true;
            }
            FRun.BitWord |= std::uint64_t(B) << (56 - FRun.BitCount);
            FRun.BitCount += 8;
            FRun.StuffMask = FRun.StuffMask << 1 | (Stuffed ? 1 : 0);
            FPos += Stuffed ? 2 : 1;
        }
    }

    // Passes over the data bytes up to the next marker, as the plain decoder appends them to its
    // buffer looking for a code that is not there.
    void SkipToBoundary()
    {
        FRun.BitWord = 0;
        FRun.BitCount = 0;
        FRun.StuffMask = 0;
        while (FPos < FSize) {
            if (FData[FPos] != 0xFF) {
                ++FPos;
            } else if (FPos + 1 < FSize && FData[FPos + 1] == 0x00) {
                FPos += 2;
            } else if (const std::int64_t Last = StuffedAfterFill(FData, FSize, FPos); Last >= 0) {
                FPos = Last + 2;
            } else {
                break;
            }
        }
    }

    // The plain decoder fetches the next byte here, and it is not data: the end of FData (a stream
    // read error), a restart marker, a marker code that is damage in a restart file, or another
    // marker that ends the scan. Fill bytes before the marker are passed over; FData is left at
    // the marker's last FF. Kept out of line: inlined into the scan loop, this rarely taken path
    // cost the loop about 1.5 % more instructions on a 12-megapixel photo.
    [[gnu::noinline]] void Boundary()
    {
        const std::int64_t Code = FillEnd(FData, FSize, FPos + 1);
        if (Code >= FSize) throw EReadError(PlatformMessages::StreamRead);
        const std::uint8_t C = FData[Code];
        if (C >= 0xD0 && C <= 0xD7) {
            FPos = Code + 1;
            FS.FData->SetPosition(FPos);
            FS.HandleRestart(FRun, C & 15, true);
            return;
        }
        if (C < 0xC0 && FS.FRestartInterval > 0) {
            FS.FData->SetPosition(Code + 1);
            ResyncAfterBadMarker(FS, FRun);
            FPos = FS.FData->Position();
            return;
        }
        FRun.EndMarkerSeen = true;
        FPos = Code - 1;
        FS.FData->SetPosition(FPos);
    }

    TTessel& FS;
    TDecodeRun& FRun;
    const std::vector<TFastHuffman>& FTables;
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPos;
};

// One 8 x 8 block of component record C (T.81 F.2.2): the DC difference added to the record's
// prediction, then AC coefficients by run and size until end of block, dequantised into FBlock in
// natural order, transformed and placed. False when a marker or a restart ended the block: the
// block in progress has been placed then (by the restart, or here) and the MCU's pass ends.
template <class TEntropy>
bool DecodeBlock(TTessel& S, TDecodeRun& Run, TEntropy& E, std::uint8_t C, const TQuantTable& Q,
                 typename TEntropy::THandle& Dc, typename TEntropy::THandle& Ac)
{
    const TFrameComponent& Comp = S.FComponents[C];
    if (Run.FBlockUntransformed) {
        // The plain path's FBlock[0] would now be element 0 of this block's transform; worked
        // out only if a block is placed before its own DC value is known.
        Run.PlacedBlock = S.FBlock;
        Run.FBlockUntransformed = false;
        Run.StaleDc = true;
    }
    S.ClearBlock();
    if (!Dc) Dc = E.Handle(S.FHuffmanTables->Tables(Comp.DCIndex));
    TCode Code;
    if (!E.Find(Dc, Code)) return false;
    const std::int16_t Difference = E.Value(Code);
    // A restart met inside the difference's bits has placed the block and reset the predictions;
    // the interrupted difference must not become the next interval's prediction.
    if (Run.RestartSeen) return false;
    const auto V = std::int16_t(Difference + Run.Pred[C]);
    S.FBlock[0] = std::int16_t(Q[0] * V);
    Run.StaleDc = false;
    Run.Pred[C] = V;

    if (!Ac) Ac = E.Handle(S.FHuffmanTables->Tables(Comp.ACIndex));
    for (int K = 1; K <= 63;) {
        if (!E.Find(Ac, Code)) break;
        K += Code.Run;
        if (Code.Run >= ZeroRunRun) {  // sixteen zeros, or end of block
            E.Drop(Code);
            continue;
        }
        const std::int16_t Value = E.Value(Code);
        if (K < 64) S.FBlock[ZigZag[K]] = std::int16_t(Value * Q[K]);
        ++K;
    }
    if (!Run.RestartSeen) PlaceDecodedBlock(S, Run, Run.McuIndex, C);
    --Run.BlocksLeft;
    return !Run.EndMarkerSeen && !Run.RestartSeen;
}

// The plan of a scan's MCU (an interleaved one's, or the single block of a scan whose blocks are
// the frame's MCUs) from the tables the MCU loop looked up; not Ready when a block lacks one or the
// MCU holds more blocks than the fast planes have slots.
TMcuPlan MakePlan(const TTessel& S, const TDecodeRun& Run, const std::array<const TQuantTable*, 3>& Quant,
                  const std::array<const TFastHuffman*, 3>& Dc, const std::array<const TFastHuffman*, 3>& Ac)
{
    TMcuPlan Plan;
    for (int C = 0; C < 3; ++C) {
        if (!Run.ScanHas[C]) continue;
        const TFrameComponent& Comp = S.FComponents[C];
        const int Blocks = Run.ScanSingle ? 1 : Comp.HSampling * Comp.VSampling;
        if (Blocks <= 0) continue;
        if (!Quant[C] || !Dc[C] || !Ac[C] || Plan.Count + Blocks > TMcuPlan::MaxBlocks) return TMcuPlan{};
        const int Luma = S.FComponents[0].HSampling * S.FComponents[0].VSampling;
        for (int B = 0; B < Blocks; ++B) {
            // As PlaceOnPlanes numbers the slots, with BlocksLeft = Blocks - B.
            const int Slot = C == 0 ? Luma - (Blocks - B) : C == 1 ? TFastPlanes::CbSlot : TFastPlanes::CrSlot;
            if (Slot < 0) return TMcuPlan{};
            Plan.Blocks[std::size_t(Plan.Count++)] = {Dc[C], Ac[C], Quant[C], std::uint8_t(C), std::uint8_t(Slot)};
        }
    }
    Plan.Ready = Plan.Count > 0;
    return Plan;
}

// The MCU loop over one scan (T.81 F.2.2, E.2.4 for the restart intervals).
template <class TEntropy, class TReport>
void DecodeScan(TTessel& S, TDecodeRun& Run, TEntropy& E, TReport&& Report)
{
    std::array<const TQuantTable*, 3> Quant{};
    std::array<typename TEntropy::THandle, 3> Dc{}, Ac{};
    constexpr bool Fast = std::is_same_v<TEntropy, TFastEntropy>;
    // Whole MCUs decoded at once need the fast sample path and an interleaved scan (or one whose
    // blocks are the MCUs). The plan is
    // made after the first MCU the loop below decoded in full: by then it has looked up every
    // table the scan uses (and failed where a lookup fails).
    TMcuPlan Plan;
    // A scan of the first component alone qualifies when its blocks are the frame's MCUs (one block
    // each, in the same grid): a grey picture's scan.
    const TFrameComponent& First = S.FComponents[0];
    const bool LumaAlone = Run.ScanSingle && Run.ScanHas[0] && First.HSampling == 1 && First.VSampling == 1 &&
                           Run.ScanMcusPerRow == Run.McusPerRow;
    const bool Planned = Fast && Run.Sink && Run.Sink->Active() && (!Run.ScanSingle || LumaAlone);
    const bool Streaming = Run.Sink && Run.Sink->Active() && Run.Sink->Streaming();
    do {
        if (Streaming) Run.Sink->Reached(Run.McuIndex);
        Report(E.Position());
        Run.RestartSeen = false;
        bool Whole = false;
        if constexpr (Fast) Whole = Plan.Ready && !Run.EndMarkerSeen && E.DecodeMcu(S, Plan, *Run.Sink);
        Run.ComponentIndex = Whole ? 3 : 0;
        if (Whole) Run.BlocksLeft = 0;
        while (Run.ComponentIndex < 3 && !Run.EndMarkerSeen && !Run.RestartSeen) {
            const std::uint8_t C = Run.ComponentIndex;
            if (Run.ScanHas[C]) {
                const TFrameComponent& Comp = S.FComponents[C];
                Run.BlocksLeft = Run.ScanSingle ? 1 : Comp.HSampling * Comp.VSampling;
                if (Run.BlocksLeft > 0 && !Quant[C]) Quant[C] = &S.QuantTable(Comp.QuantIndex);
                while (Run.BlocksLeft > 0)
                    if (!DecodeBlock(S, Run, E, C, *Quant[C], Dc[C], Ac[C])) break;
            }
            ++Run.ComponentIndex;
        }
        if (Run.EndMarkerSeen || Run.RestartSeen) continue;
        if constexpr (Fast) {
            if (Planned && !Plan.Ready) Plan = MakePlan(S, Run, Quant, Dc, Ac);
        }
        ++Run.McuIndex;
        ++Run.McusSinceRestart;
        if (Run.McusSinceRestart < Run.Interval) continue;
        // The end of a restart interval: its marker should follow at once. After the scan's last
        // one the data may also end (a file without EOI).
        E.SyncStream();
        if (Run.McuIndex >= Run.ScanMcus && S.FData->Size() - S.FData->Position() < 2) {
            E.AfterStream();
            break;
        }
        const std::uint16_t W = TTessel::ReadMarker(*S.FData);
        if (IsRestartMarker(W)) {
            S.ResetInterval(Run, false);
            const int Before = Run.ExpectedRestart;
            CountRestart(Run, W & 15);
            if ((W & 15) != Before && S.FRestartInterval > 0) Run.McuIndex = McuAfterRestarts(Run, S.FRestartInterval);
        } else {
            S.FData->Seek(-2, TSeekOrigin::soCurrent);
            S.HandleRestart(Run, RestartSearch, false);
        }
        E.AfterStream();
    } while (Run.McuIndex < Run.ScanMcus && !Run.EndMarkerSeen);
    E.SyncStream();
    if (Streaming) Run.Sink->Reached(Run.McuIndex);
}

}  // namespace

// ---- the steps of the plain decoder ----

void TTessel::ClearBlock() { std::fill(FBlock.begin() + 1, FBlock.end(), std::int16_t(0)); }

std::int32_t TTessel::FindCode(const THaffmanTable& T) const { return T.FindCode(*FBitBuffer); }

void TTessel::FetchByte(TDecodeRun& Run)
{
    std::uint8_t B = 0;
    FData->ReadBuffer(&B, 1);
    if (B != 0xFF) {
        FBitBuffer->AppendByte(B);
        return;
    }
    std::uint8_t C = 0;
    FData->ReadBuffer(&C, 1);
    while (C == 0xFF) FData->ReadBuffer(&C, 1);  // fill bytes (T.81 B.1.1.2)
    if (C == 0x00) {
        FBitBuffer->AppendByte(0xFF);
    } else if (C >= 0xD0 && C <= 0xD7) {
        HandleRestart(Run, C & 15, true);
    } else if (C < 0xC0 && FRestartInterval > 0) {
        ResyncAfterBadMarker(*this, Run);
    } else {
        Run.EndMarkerSeen = true;
        FData->Seek(-2, TSeekOrigin::soCurrent);
    }
}

std::int16_t TTessel::DecodeValue(TDecodeRun& Run, const THaffmanTable& T, std::int32_t L)
{
    const THaffmanEntry E = T.GetEntry(L);
    FBitBuffer->Resize(FBitBuffer->Size() - E.Code->Size());
    const int S = E.Category;
    if (S == 0) return 0;
    while (FBitBuffer->Size() < S && !Run.EndMarkerSeen && !Run.RestartSeen) FetchByte(Run);
    // No bit after a marker belongs to the MCU it interrupted: missing bits are zeros.
    while (FBitBuffer->Size() < S) FBitBuffer->AppendBit(0);
    Run.Scratch.CopyLeading(*FBitBuffer, S);
    ConvertAdditionalBits(Run.Scratch, false);
    const auto Value = std::int16_t(Run.Scratch.ToWord());
    FBitBuffer->Resize(FBitBuffer->Size() - S);
    return Value;
}

// A restart marker met inside an MCU, or anything but a restart marker where an interval ends,
// means the interval's data were damaged: what was left of it is lost, and decoding goes on at the
// restart marker (T.81 E.2.4, as libjpeg-turbo resynchronises). Where the scan's last interval
// ends, whatever stands before the next marker is only noted, and the data may end there.
void TTessel::HandleRestart(TDecodeRun& Run, int N, bool ProcessBlock)
{
    if (ProcessBlock) Run.Damage |= DamageData;
    if (N == RestartSearch) {
        const bool ScanDone = Run.McuIndex >= Run.ScanMcus;
        bool Skipped = false;
        for (;;) {
            if (ScanDone && FData->Size() - FData->Position() < 2) {
                Run.Damage |= DamageExtraData;
                FData->SetPosition(FData->Size());
                return;
            }
            std::uint8_t B = 0;
            FData->ReadBuffer(&B, 1);
            if (B != 0xFF) {
                Skipped = true;
                continue;
            }
            std::uint8_t C = 0;
            FData->ReadBuffer(&C, 1);
            while (C == 0xFF) FData->ReadBuffer(&C, 1);  // fill bytes
            if (C == 0x00 || (C < 0xC0 && FRestartInterval > 0)) {
                Skipped = true;
                continue;
            }
            if (C >= 0xD0 && C <= 0xD7) {
                N = C & 15;
                break;
            }
            FData->Seek(-2, TSeekOrigin::soCurrent);
            Run.EndMarkerSeen = true;
            if (Skipped && ScanDone) Run.Damage |= DamageExtraData;
            return;
        }
        Run.Damage |= ScanDone ? DamageExtraData : DamageData;
    }
    ResetInterval(Run, ProcessBlock);
    CountRestart(Run, N);
    Run.McuIndex = McuAfterRestarts(Run, FRestartInterval);
    Run.RestartSeen = true;
}

void TTessel::ResetInterval(TDecodeRun& Run, bool ProcessBlock)
{
    if (ProcessBlock) PlaceDecodedBlock(*this, Run, Run.McuIndex, Run.ComponentIndex);
    FBitBuffer->Resize(0);
    Run.BitWord = 0;
    Run.BitCount = 0;
    Run.StuffMask = 0;
    Run.ComponentIndex = 0;
    Run.Pred = {0, 0, 0};
    Run.McusSinceRestart = 0;
}

// The MCU grid of the frame (MCU = 8 H0 x 8 V0 pixels) and three planes of whole MCUs, all 128.
// The size is checked here, before anything is allocated.
void TTessel::SetUpFrame(TDecodeRun& Run)
{
    Run.FrameSetUp = false;
    Run.Planes = {};
    const int H0 = FComponents[0].HSampling, V0 = FComponents[0].VSampling;
    if (H0 == 0 || V0 == 0 || FWidth <= 0 || FHeight <= 0) Invalid();
    const std::int64_t McusPerRow = (FWidth + 8 * H0 - 1) / (8 * H0);
    const std::int64_t McuRows = (FHeight + 8 * V0 - 1) / (8 * V0);
    const std::int64_t PlaneWidth = 8 * H0 * McusPerRow, PlaneHeight = 8 * V0 * McuRows;
    if (PlaneWidth * PlaneHeight > Run.MaxPixels) Invalid();
    Run.McusPerRow = std::int32_t(McusPerRow);
    Run.McuRows = std::int32_t(McuRows);
    Run.PlaneWidth = std::int32_t(PlaneWidth);
    Run.PlaneHeight = std::int32_t(PlaneHeight);
    if (!Run.Sink || !Run.Sink->SetUp(FWidth, FHeight, FComponents))
        for (TYccImage& Plane : Run.Planes) Plane.assign(std::size_t(PlaneWidth * PlaneHeight), 128);
    Run.TotalMcus = std::int32_t(McusPerRow * McuRows);
    Run.FrameSetUp = true;
}

void TTessel::Decode() { Decode(TDecodeOptions{}); }

void TTessel::Decode(const TDecodeOptions& Options)
{
    if (!FData) throw ETessel(TesselMessages::NoJpegImage);
    FWarnings.clear();
    FRestartInterval = 0;
    FData->SetPosition(0);
    if (FData->Size() < 4 || ReadWord(*FData) != 0xFFD8) Invalid();
    std::uint16_t First = 0;
    try {
        First = ReadMarker(*FData);
        if (!BeginsHeader(First)) Invalid();
        // Only an application segment that comes first is looked at for JFIF fields; any other
        // first segment is read by the marker walk below.
        if (First >= 0xFFE0 && First <= 0xFFEF) {
            ReadJfifHeader(*FData, First, ReadWord(*FData));
            First = 0;
        }
    } catch (const Exception&) {
        Invalid();
    }

    FWidth = FHeight = 0;
    FRestartRows = 0;
    TDecodeRun Run;
    Run.MaxPixels = Options.MaxPixels;
    std::unique_ptr<TBlockSink> Sink;
    if (!Options.PlainSamples) {
        Sink = std::make_unique<TBlockSink>(Options.Threads, Options.DecodingThreadTransforms);
        Run.Sink = Sink.get();
    }
    const auto Report = [this](TProgressStage Stage, std::int64_t Position, bool Redraw, const char* Message) {
        const std::int64_t Size = FData->Size();
        const int Percent = Size > 0 ? int(std::clamp<std::int64_t>(Position, 0, Size) * 100 / Size) : 100;
        Progress(Stage, Percent, Redraw, Rect(0, 0, FWidth, FHeight), Message);
    };

    bool Complete = false, Unsupported = false;
    try {
        Report(TProgressStage::psStarting, FData->Position(), false, TesselMessages::StageStarting);
        NewBitmap();
        PrepareHuffmanTables(false);
        Run.Scratch = TBinaryValue();
        std::vector<TFastHuffman> FastTables;
        std::uint16_t W = First;
        // A frame libjpeg-turbo decodes whole, held to our size limit first; the walk then takes
        // it as decoded, as after the last scan.
        const auto LibjpegFrame = [&](std::int64_t At) {
            if (PeekByte(*FData, At) != 8) throw EUnsupportedFrame();  // this build decodes 8-bit samples only
            const std::int64_t Height = PeekByte(*FData, At + 1) << 8 | PeekByte(*FData, At + 2);
            const std::int64_t Width = PeekByte(*FData, At + 3) << 8 | PeekByte(*FData, At + 4);
            if (Width * Height > Run.MaxPixels) Invalid();
            Run.FrameSetUp = false;
            Run.Planes = {};
            ReadProgressiveFrame(*FData);
            Run.Progressive = true;
            W = MarkerSOS;
        };
        for (;;) {
            // The segments up to the next scan.
            bool Partial = false;
            for (;;) {
                Report(TProgressStage::psRunning, FData->Position(), false, TesselMessages::StageParsing);
                if (W == 0) W = ReadMarker(*FData);
                const std::uint16_t Length = ReadWord(*FData);
                const std::int64_t At = FData->Position();
                switch (W) {
                case MarkerSOF0:
                    if (PeekByte(*FData, At) != 8) throw EUnsupportedFrame();
                    // Four components (CMYK, YCCK) and RGB frames are not converted as YCbCr.
                    if (const int Count = PeekByte(*FData, At + 5); Count == 4 || (Count == 3 && FrameIsNotYCbCr(*FData, At))) {
                        LibjpegFrame(At);
                        break;
                    }
                    Run.FrameSetUp = false;
                    Run.Planes = {};
                    Run.FrameComponents = PeekByte(*FData, At + 5);
                    ReadFrameHeader(*FData);
                    SetUpFrame(Run);
                    break;
                case MarkerSOF1:
                case MarkerSOF2:
                case MarkerSOF9:
                case MarkerSOF10: LibjpegFrame(At); break;
                case MarkerDHT: ReadHuffmanTables(*FData); break;
                case MarkerSOS: {
                    Run.ScanHas = {};
                    const int Count = PeekByte(*FData, At);
                    for (int I = 0; I < Count; ++I) {
                        const int Record = ComponentOfId(PeekByte(*FData, At + 1 + 2 * I));
                        if (Record >= 0) Run.ScanHas[std::size_t(Record)] = true;
                    }
                    Run.ScanSingle = Count == 1;
                    ReadScanHeader(*FData);
                    const int Distinct = int(std::count(Run.ScanHas.begin(), Run.ScanHas.end(), true));
                    if (Distinct == 0) Invalid();
                    Partial = Distinct < Run.FrameComponents;
                    break;
                }
                case MarkerDQT: ReadQuantTables(*FData); break;
                case MarkerDRI:
                    ReadRestartInterval(*FData, Run.FrameSetUp ? Run.McusPerRow : 0);
                    Run.Interval = FRestartInterval;
                    break;
                case MarkerCOM: ReadComment(*FData); break;
                default:
                    if (IsUnsupportedFrame(W)) throw EUnsupportedFrame();
                    FData->Seek(std::int64_t(Length) - 2, TSeekOrigin::soCurrent);
                    break;
                }
                if (W == MarkerSOS) break;
                W = 0;
            }

            // The scan.
            if (!Run.FrameSetUp && !Run.Progressive) Invalid();
            FBitBuffer->Resize(0);
            Run.BitWord = 0;
            Run.BitCount = 0;
            Run.StuffMask = 0;
            Run.Pred = {0, 0, 0};
            Run.McusSinceRestart = 0;
            if (Run.Progressive) {
                Run.Interval = FRestartInterval != 0 ? FRestartInterval : Run.TotalMcus;
                FData->Seek(-2, TSeekOrigin::soEnd);
            } else {
                if (Run.ScanSingle) {
                    int C = 0;
                    while (!Run.ScanHas[C]) ++C;
                    const int Hc = FComponents[C].HSampling, Vc = FComponents[C].VSampling;
                    if (Hc == 0 || Vc == 0) Invalid();
                    const int H0 = FComponents[0].HSampling, V0 = FComponents[0].VSampling;
                    const std::int64_t PerRow = ComponentBlocks(FWidth, Hc, H0);
                    Run.ScanMcusPerRow = std::int32_t(PerRow);
                    Run.ScanMcus = std::int32_t(PerRow * ComponentBlocks(FHeight, Vc, V0));
                } else {
                    int Blocks = 0;
                    for (int C = 0; C < 3; ++C)
                        if (Run.ScanHas[C]) Blocks += FComponents[C].HSampling * FComponents[C].VSampling;
                    if (Blocks == 0) Invalid();
                    Run.ScanMcusPerRow = Run.McusPerRow;
                    Run.ScanMcus = Run.TotalMcus;
                }
                // A scan of some of the components (sequential files with a scan per component)
                // starts its own count; a scan of all of them goes on from where an earlier one
                // was stopped by a marker.
                if (Partial) {
                    Run.EndMarkerSeen = false;
                    Run.McuIndex = 0;
                    Run.RestartCount = 0;
                    Run.ExpectedRestart = 0;
                }
                Run.Interval = FRestartInterval != 0 ? FRestartInterval : Run.ScanMcus;
                if (Run.Sink && Run.Sink->Active()) {
                    // Nothing can follow a scan from MCU 0 whose data end at EOI (or the end of
                    // the file) and whose restart interval ends within it: whatever stops it,
                    // the walk then ends there. Its MCUs only move forward, restarts included,
                    // unless a restart marker comes without a restart interval.
                    // A scan of some of the components only is left out: after it the walk goes
                    // on to further scans unless the very next word is EOI.
                    const bool Last = !Partial && Run.McuIndex == 0 && Run.RestartCount == 0 &&
                                      Run.Interval <= Run.ScanMcus && ScanEndsTheData(*FData, FRestartInterval > 0);
                    int C = 0;
                    while (!Run.ScanHas[C]) ++C;
                    Run.Sink->Begin(Last, Run.ScanMcusPerRow, Run.ScanSingle ? FComponents[C].VSampling : 1);
                }

                // The fast decoder when every table the scan can reach suits it.
                bool Fast = !Options.PlainEntropyDecoder;
                FastTables.clear();
                FastTables.reserve(6);
                for (int C = 0; C < 3 && Fast; ++C) {
                    if (!Run.ScanHas[C]) continue;
                    for (const std::int32_t Index : {FComponents[C].DCIndex, FComponents[C].ACIndex}) {
                        if (Index < 0 || Index >= FHuffmanTables->Count()) continue;
                        const THaffmanTable& T = FHuffmanTables->Tables(Index);
                        if (std::any_of(FastTables.begin(), FastTables.end(), [&](const TFastHuffman& F) { return F.Table == &T; }))
                            continue;
                        FastTables.emplace_back();
                        if (!BuildFastHuffman(T, FastTables.back())) Fast = false;
                    }
                }
                Run.FastEntropy = Fast;
                const auto McuReport = [&](std::int64_t Position) {
                    Report(TProgressStage::psRunning, Position, false, TesselMessages::StageDecoding);
                };
                if (Fast) {
                    TFastEntropy Entropy(*this, Run, FastTables);
                    DecodeScan(*this, Run, Entropy, McuReport);
                } else {
                    TPlainEntropy Entropy(*this, Run);
                    DecodeScan(*this, Run, Entropy, McuReport);
                }
            }

            // After the scan: the next marker, or the end of the data standing for EOI. A scan
            // cut short by a marker is damage whether EOI or another segment follows: when
            // another scan follows, the picture goes on, with a warning; when none does, the
            // picture is incomplete and the file an invalid image, as when the data end inside it.
            const bool Short = !Run.Progressive && Run.McuIndex < Run.ScanMcus;
            if (!Run.Progressive && !Short)
                for (int C = 0; C < 3; ++C) Run.Completed[C] = Run.Completed[C] || Run.ScanHas[C];
            if (FData->Size() - FData->Position() >= 2) {
                W = ReadMarker(*FData);
                if (!Run.Progressive && !Short && (W >> 8) != 0xFF) Run.Damage |= DamageExtraData;
            } else {
                W = MarkerEOI;
                if (!Run.Progressive) Run.Damage |= DamageNoEnd;
                if (!Run.Progressive && !Short && FData->Position() < FData->Size()) Run.Damage |= DamageExtraData;
            }
            if (W != MarkerEOI && (Partial || Run.Interval > Run.McuIndex)) {
                if (Short) Run.Damage |= DamageScanShort;
                continue;
            }
            if (Short) Invalid();
            break;
        }
        if (!Run.Progressive) {
            for (int C = 0; C < 3; ++C) {
                const TFrameComponent& Comp = FComponents[C];
                if (Comp.HSampling * Comp.VSampling > 0 && !Run.Completed[C]) Run.Damage |= DamageScanShort;
            }
        }
        Complete = true;
    } catch (const EUnsupportedFrame&) {
        Unsupported = true;
    } catch (const Exception&) {
        // Every other failure inside decoding is the invalid-image error; the planes decoded so
        // far still become the bitmap.
    }

    SettleBlock(*this, Run);
    if (!Run.Progressive && Run.FrameSetUp) {
        try {
            if (Sink && Sink->Active())
                Sink->ToBitmap(*FBitmap);
            else
                YccToBitmap(Run.Planes, *FBitmap, Run.PlaneWidth);
        } catch (const Exception&) {
            Complete = false;
        }
    }
    Report(TProgressStage::psEnding, FData->Size(), true, "");
    if (!Complete) {
        if (Unsupported) throw ETessel(TesselMessages::Unsupported);
        Invalid();
    }
    const std::pair<std::uint8_t, const char*> Texts[] = {{DamageData, TesselMessages::WarnDamagedData},
                                                          {DamageScanShort, TesselMessages::WarnScanCutShort},
                                                          {DamageExtraData, TesselMessages::WarnExtraData},
                                                          {DamageNoEnd, TesselMessages::WarnNoEndMarker}};
    for (const auto& [Bit, Text] : Texts)
        if (Run.Damage & Bit) AddWarning(Text);
    Changed();
}

}  // namespace monoka
