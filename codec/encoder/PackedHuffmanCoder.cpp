// PackedHuffmanCoder.cpp: the encoder's packed Huffman coder (T.81 F.1.2): codes looked up once per run
// into tables by DC category and AC symbol byte, the pending bits of a block kept in a 64-bit
// register, eight coded bytes stored at a time with the stuffed 0x00 after every 0xFF.
// Equality with the plain coder: the tables hold, symbol for symbol, the codes the plain coder's
// lookups (LookUpDC, LookUpAC) find, a missing one as length 0 that raises the same error, and
// the additional bits are formed as the bit strings form them. The tests hold the two coders to
// the same bytes for every value and on whole pictures, and to the same refusal of a missing code
// (EncodeTest.cpp, EncodeFastPathsTest.cpp, EncodeLibjpegTest.cpp).
#include "codec/encoder/HuffmanCoder.h"

#include "codec/Tessel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

namespace monoka::detail {

namespace {

TPackedCode PackedCodeOf(const THaffmanTable& Table, std::int32_t Index)
{
    TPackedCode Code;
    if (Index < 0) return Code;
    const TBinaryValue& Bits = *Table.GetEntry(Index).Code;
    for (std::int32_t I = 0; I < Bits.Size(); ++I) Code.Bits = (Code.Bits << 1) | Bits.GetBit(I);
    Code.Length = std::uint8_t(Bits.Size());
    return Code;
}

}  // namespace

void PreparePackedCodes(TTessel& T, TEncodeRun& Run)
{
    const int Components = Run.Grey ? 1 : 3;
    for (int C = 0; C < Components; ++C) {
        const THaffmanTable& DC = T.FHuffmanTables->Tables(T.FComponents[C].DCIndex);
        const THaffmanTable& AC = T.FHuffmanTables->Tables(T.FComponents[C].ACIndex);
        for (int Category = 0; Category < 16; ++Category)
            Run.DCCodes[C][Category] = PackedCodeOf(DC, LookUpDC(DC, std::uint8_t(Category)));
        for (int Symbol = 0; Symbol < 256; ++Symbol)
            Run.ACCodes[C][Symbol] = PackedCodeOf(AC, LookUpAC(AC, std::uint8_t(Symbol)));
    }
    Run.PackedCodesReady = true;
}

namespace {

// The coded bytes of the row so far are Run.Output's first OutputSize bytes; the vector's own size
// is the room made for them, so that bytes are stored through a pointer, without a check or a
// zero-fill per byte.
inline void MakeRoom(TEncodeRun& Run, std::size_t Bytes)
{
    if (Run.Output.size() - Run.OutputSize < Bytes) Run.Output.resize(std::max(2 * Run.Output.size(), Run.OutputSize + Bytes + 65536));
}

// Every whole byte waiting goes to the output, a 0x00 after every 0xFF; fewer than 8 bits stay.
inline void DrainWholeBytes(TEncodeRun& Run)
{
    MakeRoom(Run, 16);
    while (Run.BitCount >= 8) {
        Run.BitCount -= 8;
        const auto Byte = std::uint8_t(Run.BitAccumulator >> Run.BitCount);
        Run.Output[Run.OutputSize++] = Byte;
        if (Byte == 0xFF) Run.Output[Run.OutputSize++] = 0x00;
    }
    Run.BitAccumulator &= (std::uint64_t(1) << Run.BitCount) - 1;
}

// The packed coder's bits on their way out, in registers while a block is coded: the Count bits
// not yet written are the low bits of Acc (the bits above them were written already), whole bytes
// go to Out.
struct TBitSink {
    std::uint64_t Acc;
    int Count;
    std::uint8_t* Out;
};

// Acc's 64 bits as 8 bytes, a 0x00 after every 0xFF; all 8 at once when none is 0xFF.
inline void EmitWord(TBitSink& S)
{
    const std::uint64_t Word = S.Acc;
    if (((~Word - 0x0101010101010101ull) & Word & 0x8080808080808080ull) == 0) {
        const std::uint64_t BigEndian = __builtin_bswap64(Word);
        std::memcpy(S.Out, &BigEndian, 8);
        S.Out += 8;
        return;
    }
    for (int Shift = 56; Shift >= 0; Shift -= 8) {
        const auto Byte = std::uint8_t(Word >> Shift);
        *S.Out++ = Byte;
        if (Byte == 0xFF) *S.Out++ = 0x00;
    }
}

// Sends Length bits (1 to 32; Bits below 2^Length): 64 bits leave together once they are there.
inline void PutBits(TBitSink& S, std::uint64_t Bits, int Length)
{
    const int Total = S.Count + Length;
    if (Total <= 64) {
        S.Acc = (S.Acc << Length) | Bits;
        S.Count = Total;
        return;
    }
    const int Fit = 64 - S.Count;  // 0 .. 31: Count is above 32
    S.Acc = (S.Acc << Fit) | (Bits >> (Length - Fit));
    EmitWord(S);
    S.Acc = Bits;
    S.Count = Total - 64;
}

// A code followed by Category additional bits, sent together (at most 16 + 15 bits).
inline void PutCode(TBitSink& S, const TPackedCode& Code, std::uint32_t Bits = 0, int Category = 0)
{
    if (Code.Length == 0) RaiseMissingCode();
    PutBits(S, std::uint64_t(Code.Bits) << Category | Bits, Code.Length + Category);
}

// The most bytes one block can add: 64 codes of at most 16 + 15 bits and three sixteen-zero codes,
// every byte 0xFF and stuffed, and the 8 bytes a word may carry beyond them.
constexpr std::size_t MaxBlockBytes = 2 * (64 * 31 + 3 * 16) / 8 + 16;

// The additional bits of a value v (T.81 F.1.2.1) exactly as the bit strings form them: v itself
// for v > 0, v - 1 (16-bit) otherwise, without the leading bits equal to its sign bit, and never
// fewer than one bit. Category is their number.
inline void AdditionalBits(std::int16_t Value, std::uint32_t& Bits, int& Category)
{
    // Without branches (the sign of a coefficient is as good as random): Below is all ones for
    // v <= 0, so A is v or v - 1 in 16 bits; Sign is all ones where A's bit 15 is set.
    const std::int32_t V = Value;
    const std::int32_t Below = (V - 1) >> 31;
    const std::uint32_t A = std::uint32_t(V + Below) & 0xFFFF;
    const std::uint32_t Sign = 0u - (A >> 15);
    const std::uint32_t Magnitude = (A ^ Sign) & 0x7FFF;
    Category = int(std::bit_width(Magnitude | 1));
    Bits = A & ((1u << Category) - 1);
}

// Bit k set for every non-zero value k of the block.
inline std::uint64_t NonZeroMask(const std::int16_t* Values)
{
#if defined(__SSE2__)
    std::uint64_t Mask = 0;
    const __m128i Zero = _mm_setzero_si128();
    for (int K = 0; K < 64; K += 16) {
        const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Values + K));
        const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Values + K + 8));
        const __m128i ZeroBytes = _mm_packs_epi16(_mm_cmpeq_epi16(A, Zero), _mm_cmpeq_epi16(B, Zero));
        Mask |= std::uint64_t(std::uint16_t(~_mm_movemask_epi8(ZeroBytes))) << K;
    }
    return Mask;
#else
    std::uint64_t Mask = 0;
    for (int K = 0; K < 64; ++K) Mask |= std::uint64_t(Values[K] != 0) << K;
    return Mask;
#endif
}

// The AC values are visited by the positions of the non-zero ones: a photograph's block at common
// qualities holds a few among 63. S must have room for MaxBlockBytes.
[[gnu::always_inline]] inline void PackedBlockInto(TBitSink& S, TEncodeRun& Run, int C, const std::int16_t* Values)
{
    const std::int16_t Diff = std::int16_t(Values[0] - Run.Pred[C]);
    Run.Pred[C] = Values[0];
    if (Diff == 0) {
        PutCode(S, Run.DCCodes[C][0]);
    } else {
        std::uint32_t Bits;
        int Category;
        AdditionalBits(Diff, Bits, Category);
        PutCode(S, Run.DCCodes[C][Category], Bits, Category);
    }
    const auto& AC = Run.ACCodes[C];
    std::uint64_t Mask = NonZeroMask(Values) & ~std::uint64_t(1);
    int Last = 0;  // the last non-zero position coded, or the DC
    while (Mask) {
        const int K = std::countr_zero(Mask);
        Mask &= Mask - 1;
        int Zeros = K - Last - 1;
        Last = K;
        std::uint32_t Bits;
        int Category;
        AdditionalBits(Values[K], Bits, Category);
        for (; Zeros > 15; Zeros -= 16) PutCode(S, AC[0xF0]);
        // A category above 15 cannot be a symbol's low half; no table holds it.
        if (Category > 15) RaiseMissingCode();
        PutCode(S, AC[(Zeros << 4) | Category], Bits, Category);
    }
    if (Last < 63) PutCode(S, AC[0x00]);
}

// The coder's state into a sink with room for Bytes more, and back.
inline TBitSink OpenSink(TEncodeRun& Run, std::size_t Bytes)
{
    MakeRoom(Run, Bytes);
    return TBitSink{Run.BitAccumulator, Run.BitCount, Run.Output.data() + Run.OutputSize};
}

inline void CloseSink(TEncodeRun& Run, const TBitSink& S)
{
    Run.BitAccumulator = S.Acc;
    Run.BitCount = S.Count;
    Run.OutputSize = std::size_t(S.Out - Run.Output.data());
}

}  // namespace

void PackedBlock(TEncodeRun& Run, int C, const std::int16_t* Values)
{
    TBitSink S = OpenSink(Run, MaxBlockBytes);
    PackedBlockInto(S, Run, C, Values);
    CloseSink(Run, S);
}

// An interleaved MCU row: the sink stays in registers across its blocks, with room made per MCU.
void PackedInterleavedRow(TEncodeRun& Run, const int (&Blocks)[3], const std::int16_t* Values)
{
    const std::size_t McuBytes = MaxBlockBytes * std::size_t(Blocks[0] + Blocks[1] + Blocks[2]);
    TBitSink S = OpenSink(Run, McuBytes);
    for (std::int32_t M = 0; M < Run.McusPerRow; ++M) {
        if (std::size_t(Run.Output.data() + Run.Output.size() - S.Out) < McuBytes) {
            CloseSink(Run, S);
            S = OpenSink(Run, McuBytes);
        }
        for (int C = 0; C < 3; ++C)
            for (int B = 0; B < Blocks[C]; ++B, Values += 64) PackedBlockInto(S, Run, C, Values);
    }
    CloseSink(Run, S);
}

// Writes the whole bytes; the bits of an incomplete last byte stay.
void WritePackedOutput(TTessel& T, TEncodeRun& Run)
{
    DrainWholeBytes(Run);
    if (Run.OutputSize > 0) T.FData->WriteBuffer(Run.Output.data(), std::int64_t(Run.OutputSize));
    Run.OutputSize = 0;
}

// Pads with 1 bits to a whole byte and writes everything pending.
void FlushPackedBits(TTessel& T, TEncodeRun& Run)
{
    DrainWholeBytes(Run);
    const int Pad = (8 - Run.BitCount % 8) % 8;
    if (Pad) {
        Run.BitAccumulator = (Run.BitAccumulator << Pad) | ((1u << Pad) - 1);
        Run.BitCount += Pad;
    }
    WritePackedOutput(T, Run);
}

}  // namespace monoka::detail
