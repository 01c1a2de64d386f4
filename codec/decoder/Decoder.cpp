// Decoder.cpp: baseline sequential decoding (ITU T.81 Annex F.2) of the held JPEG data into the
// 24-bit bitmap: marker walk, Huffman decoding of the scans, restarts, progress.
//
// Two entropy decoders share one MCU loop (DecodeScan). The plain one, here, is the bit-string
// form and the oracle: FBitBuffer takes one byte at a time when a lookup or a value needs more
// bits, and codes are found in the table's group of codes with the buffer's count of leading 1
// bits. The fast one (FastEntropyDecode.h) keeps the same bits in a 64-bit word and finds codes by
// lookup tables; its reading ahead is invisible to everything here. Blocks go to the plain planes
// through InverseDCT and PlaceBlock, or to the fast sample path (BlockHandOver.h, FastSamples.h). Decode
// chooses per run and per scan; the tests decode the corpus and damaged files every way and
// require the same pixels, the same errors and the same progress reports.
#include "codec/Tessel.h"

#include "codec/decoder/BlockHandOver.h"
#include "codec/decoder/EntropyDecode.h"
#include "codec/decoder/FastSamples.h"
#include "codec/decoder/FastEntropyDecode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

namespace monoka {

using detail::BuildFastHuffman;
using detail::FillEnd;
using detail::Invalid;
using detail::MakePlan;
using detail::ResyncAfterBadMarker;
using detail::TCode;
using detail::TFastEntropy;
using detail::TFastHuffman;
using detail::TMcuPlan;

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

}  // namespace

namespace detail {

[[noreturn]] void Invalid() { throw ETessel(TesselMessages::InvalidJpeg); }

}  // namespace detail

namespace {

// Bytes of FData at Offset, without moving it; 0 past the end (the reader that follows then fails
// on the same bytes through the stream's own bounded reads).
std::uint8_t PeekByte(TMemoryStream& Data, std::int64_t Offset)
{
    return Offset >= 0 && Offset < Data.Size() ? Data.Memory()[Offset] : 0;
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
// up to the first scan (fill bytes before a marker and stray bytes between segments passed over, as
// the decoder's walk passes them); a walk that meets anything else stops with what it saw.
bool FrameIsNotYCbCr(TMemoryStream& Data, std::int64_t Sof)
{
    const auto* Bytes = static_cast<const std::uint8_t*>(Data.Memory());
    const std::int64_t Size = Data.Size();
    bool Jfif = false, Adobe = false;
    int Transform = -1;
    for (std::int64_t P = 2; P + 4 <= Size;) {
        if (Bytes[P] != 0xFF) {
            if (P == 2) break;  // SOI followed by anything but a marker is no JPEG data
            const std::int64_t Here = Data.Position();
            Data.SetPosition(P);
            TTessel::SkipToMarker(Data);
            P = Data.Position();
            Data.SetPosition(Here);
            if (P + 4 > Size || Bytes[P] != 0xFF) break;
        }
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

}  // namespace

namespace detail {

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

}  // namespace detail

namespace {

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

// ---- the plain entropy decoder and the MCU loop both decoders share ----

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
    if (FSkippedBytes > 0) AddWarning(FormatMessage(TesselMessages::WarnBytesBeforeData, {std::to_string(FSkippedBytes)}));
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
        Sink = std::make_unique<TBlockSink>(Options.Threads, Options.DecodingThreadTransforms, Options.Rows);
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
                if (W == 0) {
                    // Bytes where the next segment's marker should be: passed over as libjpeg-turbo
                    // does, and said.
                    if (PeekByte(*FData, FData->Position()) != 0xFF && SkipToMarker(*FData) > 0) Run.Damage |= DamageStrayBytes;
                    W = ReadMarker(*FData);
                }
                const std::uint16_t Length = ReadWord(*FData);
                const std::int64_t At = FData->Position();
                const std::int64_t End = At + Length - 2;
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
                case MarkerDHT: ReadHuffmanTables(*FData, End); break;
                case MarkerSOS: {
                    Run.ScanHas = {};
                    const int Count = PeekByte(*FData, At);
                    for (int I = 0; I < Count; ++I) {
                        const int Record = ComponentOfId(PeekByte(*FData, At + 1 + 2 * I));
                        if (Record >= 0) Run.ScanHas[std::size_t(Record)] = true;
                    }
                    Run.ScanSingle = Count == 1;
                    if (!ReadScanHeader(*FData)) Run.Damage |= DamageScanParameters;
                    const int Distinct = int(std::count(Run.ScanHas.begin(), Run.ScanHas.end(), true));
                    if (Distinct == 0) Invalid();
                    Partial = Distinct < Run.FrameComponents;
                    break;
                }
                case MarkerDQT: ReadQuantTables(*FData, End); break;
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
    const std::pair<std::uint8_t, const char*> Texts[] = {{DamageStrayBytes, TesselMessages::WarnBytesBeforeMarker},
                                                          {DamageScanParameters, TesselMessages::WarnScanParameters},
                                                          {DamageData, TesselMessages::WarnDamagedData},
                                                          {DamageScanShort, TesselMessages::WarnScanCutShort},
                                                          {DamageExtraData, TesselMessages::WarnExtraData},
                                                          {DamageNoEnd, TesselMessages::WarnNoEndMarker}};
    for (const auto& [Bit, Text] : Texts)
        if (Run.Damage & Bit) AddWarning(Text);
    Changed();
}

}  // namespace monoka
