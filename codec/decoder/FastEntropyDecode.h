// FastEntropyDecode.h: the decoder's fast entropy decoder (T.81 F.2.2 on a packed 64-bit bit
// buffer): Huffman tables prepared once per scan for lookups of the next bits (TFastHuffman), whole
// MCUs decoded straight into the fast sample path (TMcuPlan, TFastEntropy::DecodeMcu). The class is
// defined here so that the MCU loop (Decoder.cpp) inlines its per-code steps; its rarely taken
// paths and the preparation are in FastEntropyDecode.cpp. Internal to the codec.
#pragma once

#include "codec/decoder/BlockHandOver.h"
#include "codec/decoder/EntropyDecode.h"
#include "codec/decoder/FastSamples.h"
#include "codec/Tessel.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace monoka::detail {

// For an 0xFF at Pos that is not followed by 0x00: the offset of the last FF of the fill bytes
// before a stuffed FF 00, which the plain decoder takes for one data byte 0xFF (as libjpeg does),
// or -1 when a marker (or the end of the data) follows instead.
inline std::int64_t StuffedAfterFill(const std::uint8_t* Data, std::int64_t Size, std::int64_t Pos)
{
    if (Pos + 1 >= Size || Data[Pos + 1] != 0xFF) return -1;
    const std::int64_t End = FillEnd(Data, Size, Pos + 1);
    return End < Size && Data[End] == 0x00 ? End - 1 : -1;
}

// T.81 F.2.2.1 (EXTEND): s additional bits whose first bit is 0 stand for bits - (2^s - 1); the
// result is kept in 16 bits, as the bit-string conversion does.
inline std::int16_t Extend(std::uint32_t Bits, int S)
{
    if (Bits < (1u << (S - 1))) return std::int16_t(std::int32_t(Bits) - ((1 << S) - 1));
    return std::int16_t(std::uint16_t(Bits));
}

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
bool BuildFastHuffman(const THaffmanTable& T, TFastHuffman& F);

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

// The plan of a scan's MCU (an interleaved one's, or the single block of a scan whose blocks are
// the frame's MCUs) from the tables the MCU loop looked up; not Ready when a block lacks one or the
// MCU holds more blocks than the fast planes have slots.
TMcuPlan MakePlan(const TTessel& S, const TDecodeRun& Run, const std::array<const TQuantTable*, 3>& Quant,
                  const std::array<const TFastHuffman*, 3>& Dc, const std::array<const TFastHuffman*, 3>& Ac);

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
    // Built into its one caller, the MCU loop (Decoder.cpp): GCC inlines a function this large on
    // its own only when it is local to the file that calls it.
    [[gnu::always_inline]] bool DecodeMcu(TTessel& S, const TMcuPlan& Plan, TBlockSink& Sink)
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
    [[gnu::noinline]] static TBits FillBytes(TBits B, const std::uint8_t* Data, std::int64_t Size);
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
    void SkipToBoundary();

    // The plain decoder fetches the next byte here, and it is not data: the end of FData (a stream
    // read error), a restart marker, a marker code that is damage in a restart file, or another
    // marker that ends the scan. Fill bytes before the marker are passed over; FData is left at
    // the marker's last FF. Kept out of line: inlined into the scan loop, this rarely taken path
    // cost the loop about 1.5 % more instructions on a 12-megapixel photo.
    [[gnu::noinline]] void Boundary();

    TTessel& FS;
    TDecodeRun& FRun;
    const std::vector<TFastHuffman>& FTables;
    const std::uint8_t* FData;
    std::int64_t FSize;
    std::int64_t FPos;
};

}  // namespace monoka::detail
