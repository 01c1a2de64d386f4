// Encoder.cpp: baseline sequential encoding (ITU T.81 Annex F.1) of the 24-bit bitmap: JFIF colour
// conversion with chroma averaged in place, forward DCT, quantisation, and Huffman coding of one
// scan (interleaved Y, Cb, Cr; or Y alone, non-interleaved, for a grey picture).
//
// Two entropy coders give the same bytes. The plain one appends every code to the bit string
// FBitBuffer after a lookup by run and category (T.81 F.1.2), and writes the whole bytes after
// each MCU row; it is the oracle. The packed one looks codes up once per run into tables, keeps
// the pending bits of a block in a 64-bit register and stores eight coded bytes at a time. Both
// check every code they send: a table read from a file may lack a symbol, and the lookup would
// then answer with another symbol's code.
//
// Two machineries give the same coefficients. The plain one converts the whole picture into
// planes (ConvertToYcc) and transforms each block through FBlock; it is the oracle. The faster
// one converts one MCU row's strips with the integer colour sums (chunks of the near-grey pixels
// ConvertToGrey writes through a table of ConvertPixel's own results; AVX2 or AVX-512 builds
// where the processor has them), transforms and quantises with the separable DCT
// (ForwardTransform.cpp), and makes MCU rows ahead on a second core while the caller codes them
// in order. Measured on the 12-megapixel photograph (CPU time, loaded 2-core machine): see
// bench/EncodeBench.cpp.
#include "codec/ForwardTransform.h"
#include "codec/Rounding.h"
#include "codec/Tessel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace monoka {

namespace {

constexpr std::uint16_t MarkerRST0 = 0xFFD0;
constexpr std::uint16_t MarkerEOI = 0xFFD9;

// ExpectedRun below is the run a lookup expects to find in the entry it gets: 99 for end of block
// (and a DC table's category 0), 16 for the sixteen-zero symbol, the run itself otherwise.

// The entry coding (Run, Category), or -1 when the table has none. It asks FindEntry first, as
// the coder always has; its answer counts only when the entry really is that symbol. When the
// category's group is shorter than Run, FindEntry cannot answer at all, and the group is searched.
std::int32_t LookUpSymbol(const THaffmanTable& Table, std::uint8_t Run, std::uint8_t Category, std::uint8_t ExpectedRun)
{
    if (Category >= HuffmanGroupCount) return -1;
    const auto& Group = Table.FByCategory[Category];
    if (Group.empty()) return -1;
    if (Run < Group.size()) {
        const std::int32_t Index = Table.FindEntry(Run, Category);
        if (Index >= 0 && Table.GetEntry(Index).Run == ExpectedRun) return Index;
    }
    for (const THaffmanEntry* Entry : Group)
        if (Entry->Run == ExpectedRun) return Entry->Index;
    return -1;
}

// End of block and sixteen zeros are found by the indexes the table keeps; a table whose file
// had no such symbol keeps a stale index, which the run check catches.
std::int32_t LookUpSpecial(const THaffmanTable& Table, std::int32_t Index, std::uint8_t ExpectedRun)
{
    if (Index >= 0 && Index < Table.Count() && Table.GetEntry(Index).Run == ExpectedRun) return Index;
    return -1;
}

std::int32_t LookUpDC(const THaffmanTable& Table, std::uint8_t Category)
{
    return LookUpSymbol(Table, 0, Category, Category == 0 ? EndOfBlockRun : 0);
}

std::int32_t LookUpAC(const THaffmanTable& Table, std::uint8_t Symbol)
{
    if (Symbol == 0x00) return LookUpSpecial(Table, Table.FEobIndex, EndOfBlockRun);
    if (Symbol == 0xF0) return LookUpSpecial(Table, Table.FZrlIndex, ZeroRunRun);
    if ((Symbol & 15) == 0) return -1;  // no other symbol of category 0 exists
    return LookUpSymbol(Table, std::uint8_t(Symbol >> 4), std::uint8_t(Symbol & 15), std::uint8_t(Symbol >> 4));
}

[[noreturn]] void RaiseMissingCode() { throw ETessel(TesselMessages::HuffmanCodeMissing); }

// ---- colour conversion ----

// JFIF's RGB to YCbCr (T.871 section 7) as the sums of extended-precision products in the order
// written, each rounded to the nearest integer, ties to even. The products depend on one byte
// each, so they are formed once per byte value: the same long double a product per pixel would
// give. The same products rounded to double serve a faster first try (ConvertPixel).
struct TYccProducts {
    std::array<long double, 256> YR, YG, YB, CbR, CbG, CbB, CrR, CrG, CrB;
    std::array<double, 256> YRd, YGd, YBd, CbRd, CbGd, CbBd, CrRd, CrGd, CrBd;
};

const TYccProducts& YccProducts()
{
    static const TYccProducts Table = [] {
        TYccProducts P{};
        for (int V = 0; V < 256; ++V) {
            const long double X = V;
            P.YR[V] = 0.299L * X;
            P.YG[V] = 0.587L * X;
            P.YB[V] = 0.114L * X;
            P.CbR[V] = -0.16874L * X;
            P.CbG[V] = 0.33126L * X;
            P.CbB[V] = 0.5L * X;
            P.CrR[V] = 0.5L * X;
            P.CrG[V] = 0.41869L * X;
            P.CrB[V] = 0.08131L * X;
            P.YRd[V] = double(P.YR[V]);
            P.YGd[V] = double(P.YG[V]);
            P.YBd[V] = double(P.YB[V]);
            P.CbRd[V] = double(P.CbR[V]);
            P.CbGd[V] = double(P.CbG[V]);
            P.CbBd[V] = double(P.CbB[V]);
            P.CrRd[V] = double(P.CrR[V]);
            P.CrGd[V] = double(P.CrG[V]);
            P.CrBd[V] = double(P.CrB[V]);
        }
        return P;
    }();
    return Table;
}

inline std::uint8_t ClampByte(long long Value) { return std::uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

// The nearest integer of an extended-precision value, ties to even, for |Value| < 2^62: adding
// 1.5 * 2^63 leaves no fraction bit in the 64-bit significand, so the addition itself rounds (by
// the default mode, to nearest with ties to even), and taking the constant off again is exact.
// std::llrint gives the same through a library call that costs more than the colour sums. The
// whole number then goes to an integer by way of double (exact below 2^53): converting from
// extended precision directly switches the x87 rounding mode twice per value.
inline long long RoundExtended(long double Value)
{
    constexpr long double Shift = 0x1.8p63L;
    return static_cast<long long>(static_cast<double>((Value + Shift) - Shift));
}

// The nearest integer of a double, ties to even, for |Value| < 2^51, by the same addition.
inline double RoundDouble(double Value)
{
    constexpr double Shift = 0x1.8p52;
    return (Value + Shift) - Shift;
}

// One pixel's Y, Cb + 128 and Cr + 128, each clamped to 0 .. 255.
//
// The sums in extended precision are what count. The same sums in double differ from them by
// less than 2^-42 (products below 256, three roundings of at most 2^-46 each, and the extended
// ones' own below 2^-56), so the two round to the same integer unless the double sum lies within
// 2^-42 of a half. That happens for about one colour in a thousand (299 R + 587 G + 114 B ending
// in 500 puts Y on a decimal half, where only the constants' binary forms decide); those pixels,
// and any within 2^-30 of a half, take the extended sums.
inline void ConvertPixel(const TYccProducts& P, std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t* Out)
{
    const double Y = (P.YRd[R] + P.YGd[G]) + P.YBd[B];
    const double Cb = (P.CbRd[R] - P.CbGd[G]) + P.CbBd[B];
    const double Cr = (P.CrRd[R] - P.CrGd[G]) - P.CrBd[B];
    const double RY = RoundDouble(Y), RCb = RoundDouble(Cb), RCr = RoundDouble(Cr);
    constexpr double NearHalf = 0.5 - 0x1p-30;
    if (std::fabs(Y - RY) < NearHalf && std::fabs(Cb - RCb) < NearHalf && std::fabs(Cr - RCr) < NearHalf) {
        Out[0] = ClampByte(static_cast<long long>(RY));
        Out[1] = ClampByte(static_cast<long long>(RCb) + 128);
        Out[2] = ClampByte(static_cast<long long>(RCr) + 128);
        return;
    }
    Out[0] = ClampByte(RoundExtended((P.YR[R] + P.YG[G]) + P.YB[B]));
    Out[1] = ClampByte(RoundExtended((P.CbR[R] - P.CbG[G]) + P.CbB[B]) + 128);
    Out[2] = ClampByte(RoundExtended((P.CrR[R] - P.CrG[G]) - P.CrB[B]) + 128);
}

// The quantised coefficient: the nearest integer to Coefficient / Step, ties to even. The
// quotient is formed in double rather than extended precision with the same result: a
// coefficient below 2^15 over a step of 1 to 2^15 - 1 is either exactly a half (then both
// divisions are exact) or at least 1 / (2 Step) > 2^-17 from one, while a double quotient is
// within 2^15 * 2^-53 = 2^-38 of the true one.
inline std::int16_t Quantise(std::int16_t Coefficient, std::int16_t Step)
{
    return static_cast<std::int16_t>(RoundHalfEven(double(Coefficient) / double(Step)));
}

}  // namespace

std::int16_t QuantiseCoefficient(std::int16_t Coefficient, std::int16_t Step) { return Quantise(Coefficient, Step); }

namespace {

// ---- the packed coder ----

TPackedCode PackedCodeOf(const THaffmanTable& Table, std::int32_t Index)
{
    TPackedCode Code;
    if (Index < 0) return Code;
    const TBinaryValue& Bits = *Table.GetEntry(Index).Code;
    for (std::int32_t I = 0; I < Bits.Size(); ++I) Code.Bits = (Code.Bits << 1) | Bits.GetBit(I);
    Code.Length = std::uint8_t(Bits.Size());
    return Code;
}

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

// ---- the plain coder ----

// The whole bytes of FBitBuffer to FData with a 0x00 after every 0xFF; the bits of an incomplete
// last byte stay in the buffer.
void WriteWholeBytes(TTessel& T)
{
    TBinaryValue& Buffer = *T.FBitBuffer;
    const std::int32_t Bytes = Buffer.Size() / 8;
    std::vector<std::uint8_t> Out;
    Out.reserve(std::size_t(Bytes) + Bytes / 64 + 1);
    for (std::int32_t J = 0; J < Bytes; ++J) {
        const std::uint8_t Byte = Buffer.ByteAt(8 * J);
        Out.push_back(Byte);
        if (Byte == 0xFF) Out.push_back(0x00);
    }
    if (!Out.empty()) T.FData->WriteBuffer(Out.data(), std::int64_t(Out.size()));
    Buffer.Resize(Buffer.Size() - 8 * Bytes);
}

void AppendCode(TTessel& T, const THaffmanTable& Table, std::int32_t Index)
{
    if (Index < 0) RaiseMissingCode();
    T.FBitBuffer->AppendBits(*Table.GetEntry(Index).Code, 0);
}

// The additional bits of V through the bit strings; S becomes their number.
void PlainAdditionalBits(TBinaryValue& A, std::int16_t V, std::int32_t& S)
{
    A.FromWord(V > 0 ? V : std::int16_t(V - 1));
    TTessel::ConvertAdditionalBits(A, true);
    S = A.Size();
}

void PlainBlock(TTessel& T, TEncodeRun& Run, int C, const std::int16_t* Values, TBinaryValue& A)
{
    const THaffmanTable& DC = T.FHuffmanTables->Tables(T.FComponents[C].DCIndex);
    const THaffmanTable& AC = T.FHuffmanTables->Tables(T.FComponents[C].ACIndex);
    const std::int16_t D = std::int16_t(Values[0] - Run.Pred[C]);
    Run.Pred[C] = Values[0];
    if (D == 0) {
        AppendCode(T, DC, LookUpDC(DC, 0));
    } else {
        std::int32_t S;
        PlainAdditionalBits(A, D, S);
        AppendCode(T, DC, LookUpDC(DC, std::uint8_t(S)));
        T.FBitBuffer->AppendBits(A, 0);
    }
    std::int32_t Zeros = 0;
    for (int K = 1; K < 64; ++K) {
        const std::int16_t V = Values[K];
        if (V == 0) {
            ++Zeros;
            continue;
        }
        std::int32_t S;
        PlainAdditionalBits(A, V, S);
        for (; Zeros > 15; Zeros -= 16) AppendCode(T, AC, LookUpAC(AC, 0xF0));
        if (S > 15) RaiseMissingCode();
        AppendCode(T, AC, LookUpAC(AC, std::uint8_t((Zeros << 4) | S)));
        T.FBitBuffer->AppendBits(A, 0);
        Zeros = 0;
    }
    if (Zeros > 0) AppendCode(T, AC, LookUpAC(AC, 0x00));
}

// ---- both coders ----

void CodeBlock(TTessel& T, TEncodeRun& Run, int C, const std::int16_t* Values, TBinaryValue& A)
{
    if (Run.PlainEntropyCoder)
        PlainBlock(T, Run, C, Values, A);
    else
        PackedBlock(Run, C, Values);
}

void Flush(TTessel& T, TEncodeRun& Run)
{
    if (Run.PlainEntropyCoder)
        T.FlushBits();
    else
        FlushPackedBits(T, Run);
}

void WriteRestartMarker(TTessel& T, TEncodeRun& Run)
{
    Flush(T, Run);
    TTessel::WriteWord(*T.FData, std::uint16_t(MarkerRST0 + Run.RestartNumber));
    Run.RestartNumber = std::uint8_t((Run.RestartNumber + 1) % 8);
    Run.Pred = {0, 0, 0};
}

// Sampling factors the scan can be built from: 1 to 4 each, chroma dividing luma, at most ten
// blocks in an interleaved MCU (T.81 B.2.2, B.2.3). Only a file read before can bring others.
void CheckSampling(const TTessel& T, bool Grey)
{
    const auto InRange = [](std::uint8_t F) { return F >= 1 && F <= 4; };
    const TFrameComponent& Y = T.FComponents[0];
    bool Good = InRange(Y.HSampling) && InRange(Y.VSampling);
    if (!Grey) {
        int Blocks = Y.HSampling * Y.VSampling;
        for (int C = 1; C < 3 && Good; ++C) {
            const TFrameComponent& Chroma = T.FComponents[C];
            Good = InRange(Chroma.HSampling) && InRange(Chroma.VSampling) &&
                   Y.HSampling % Chroma.HSampling == 0 && Y.VSampling % Chroma.VSampling == 0;
            Blocks += Chroma.HSampling * Chroma.VSampling;
        }
        Good = Good && Blocks <= 10;
    }
    if (!Good) throw ETessel(TesselMessages::Unsupported);
}

// The planes' layout: the picture rounded up to whole MCUs, the chroma subsampling ratios (1 for
// a zero factor), and per chroma component the columns the averaging produces.
struct TYccLayout {
    std::int32_t Width = 0, Height = 0;
    std::int32_t PlaneWidth = 0, PlaneHeight = 0;
    std::int32_t RH[3] = {1, 1, 1}, RV[3] = {1, 1, 1};
    std::int32_t Columns[3] = {0, 0, 0};
};

TYccLayout YccLayout(const TTessel& T, std::int32_t W, std::int32_t H)
{
    const std::int32_t McuWidth = 8 * T.FComponents[0].HSampling;
    const std::int32_t McuHeight = 8 * T.FComponents[0].VSampling;
    if (McuWidth == 0 || McuHeight == 0) throw ETessel(TesselMessages::Unsupported);
    TYccLayout L;
    L.Width = W;
    L.Height = H;
    L.PlaneWidth = (W + McuWidth - 1) / McuWidth * McuWidth;
    L.PlaneHeight = (H + McuHeight - 1) / McuHeight * McuHeight;
    for (int C = 1; C < 3; ++C) {
        if (T.FComponents[C].HSampling != 0 && T.FComponents[C].VSampling != 0) {
            L.RH[C] = T.FComponents[0].HSampling / T.FComponents[C].HSampling;
            L.RV[C] = T.FComponents[0].VSampling / T.FComponents[C].VSampling;
        }
        L.Columns[C] = L.RH[C] > 1 ? (W + L.RH[C] - 1) / L.RH[C] : W;
    }
    return L;
}

// Pixels From .. To - 1 of a bitmap row into the three samples at the same positions.
void ConvertRow(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    const TYccProducts& P = YccProducts();
    const std::uint8_t* Pixel = Bgr + 3 * std::size_t(From);
    for (std::int32_t X = From; X < To; ++X, Pixel += 3) {
        std::uint8_t Sample[3];
        ConvertPixel(P, Pixel[2], Pixel[1], Pixel[0], Sample);
        Y[X] = Sample[0];
        Cb[X] = Sample[1];
        Cr[X] = Sample[2];
    }
}

// The same conversion in integers, which run as vectors. The JFIF sums with their decimal
// constants are N / 1000 for Y with N = 299 R + 587 G + 114 B, and N / 100000 for Cb and Cr with
// N = -16874 R - 33126 G + 50000 B and N = 50000 R - 41869 G - 8131 B. The extended-precision sums
// differ from these exact quotients by less than 2^-50 (each constant and each product within
// 2^-64 of its value relative, every value below 2^8), and a quotient that is not exactly a half
// lies at least 1/100000 from one: both then round to the same integer, which the integer
// division gives (the half added first; 128 whole steps added for Cb and Cr keep the dividend
// positive and give the + 128). An exact decimal half, about one pixel in a thousand, is left to
// ConvertPixel, where the constants' binary forms decide. Ties[i] marks those pixels.
[[gnu::always_inline]] inline void ConvertExactly(const std::uint8_t* __restrict Bgr, std::int32_t Count, std::uint8_t* __restrict Y,
                                                  std::uint8_t* __restrict Cb, std::uint8_t* __restrict Cr, std::uint8_t* __restrict Ties)
{
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t B = Bgr[3 * I], G = Bgr[3 * I + 1], R = Bgr[3 * I + 2];
        const std::uint32_t NY = 299 * R + 587 * G + 114 * B + 500;
        const std::uint32_t NCb = 50000 * B - 16874 * R - 33126 * G + 12850000;
        const std::uint32_t NCr = 50000 * R - 41869 * G - 8131 * B + 12850000;
        const std::uint32_t QY = NY / 1000, QCb = NCb / 100000, QCr = NCr / 100000;
        Ties[I] = std::uint8_t((QY * 1000 == NY) | (QCb * 100000 == NCb) | (QCr * 100000 == NCr));
        Y[I] = std::uint8_t(QY);
        Cb[I] = std::uint8_t(std::min<std::uint32_t>(QCb, 255));
        Cr[I] = std::uint8_t(std::min<std::uint32_t>(QCr, 255));
    }
}

// The samples of a colour on a decimal half, by ConvertPixel, remembered per thread: the tied
// colours are few (about 17,000 of the 16.7 million) and a picture that meets one meets it often:
// the grey pictures ConvertToGrey writes are mostly B = G = R + 1, whose Cr sum is exactly -0.5.
const std::uint8_t* TiedColour(std::uint8_t R, std::uint8_t G, std::uint8_t B)
{
    struct TTiedColours {
        std::array<std::uint32_t, 4096> Colour{};  // R G B and a bit that marks the entry used
        std::array<std::array<std::uint8_t, 3>, 4096> Samples{};
    };
    thread_local TTiedColours Memory;
    const std::uint32_t Colour = (std::uint32_t(R) << 16 | std::uint32_t(G) << 8 | B) | 0x1000000u;
    const std::size_t Slot = (Colour * 2654435761u) >> 20;
    if (Memory.Colour[Slot] != Colour) {
        ConvertPixel(YccProducts(), R, G, B, Memory.Samples[Slot].data());
        Memory.Colour[Slot] = Colour;
    }
    return Memory.Samples[Slot].data();
}

// The samples of the pixels ConvertToGrey writes, found by index 2 G + R + 1: blue = green and red
// within one of green (R = G - 1, G, G + 1 give 3 G, 3 G + 1, 3 G + 2; one index per pixel, 768 in
// all). Each entry is ConvertPixel's own result for that colour, Y | Cb << 8 | Cr << 16, so the
// table is exact by construction. A grey picture is all such pixels, and most of them are
// B = G = R + 1, whose Cr sum is an exact decimal half that the integer form cannot settle.
struct TNearGreyTable {
    std::array<std::uint32_t, 768> Samples{};
};

const TNearGreyTable& NearGreyTable()
{
    static const TNearGreyTable Table = [] {
        TNearGreyTable T;
        const TYccProducts& P = YccProducts();
        for (int G = 0; G < 256; ++G)
            for (int R = std::max(0, G - 1); R <= std::min(255, G + 1); ++R) {
                std::uint8_t Sample[3];
                ConvertPixel(P, std::uint8_t(R), std::uint8_t(G), std::uint8_t(G), Sample);
                T.Samples[std::size_t(2 * G + R + 1)] = std::uint32_t(Sample[0]) | std::uint32_t(Sample[1]) << 8 | std::uint32_t(Sample[2]) << 16;
            }
        return T;
    }();
    return Table;
}

// True when every one of the Count pixels has blue = green and red within one of green.
inline bool NearGreyPixels(const std::uint8_t* Pixels, std::int32_t Count)
{
    std::uint32_t Far = 0;
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t B = Pixels[3 * I], G = Pixels[3 * I + 1], R = Pixels[3 * I + 2];
        Far |= (B ^ G) | std::uint32_t(R - G + 1 > 2);
    }
    return Far == 0;
}

#if defined(__x86_64__)
// The largest difference allowed between a byte and the next, by the byte's place in a pixel;
// 96 bytes (three vectors) repeat the pattern.
alignas(32) constexpr std::array<std::uint8_t, 96> NearGreyAllowed = [] {
    std::array<std::uint8_t, 96> A{};
    for (std::size_t I = 0; I < 96; ++I) A[I] = I % 3 == 0 ? 0 : I % 3 == 1 ? 1 : 255;
    return A;
}();

// The same test of 64 pixels (192 bytes, six vectors) at once. Each byte is compared with the one
// after it: blue with green (their difference may be 0), green with red (at most 1), red with the
// next pixel's blue (anything). The byte after a vector comes from the next vector (none after the
// last, whose last byte is a red), so nothing beyond the 64 pixels is read.
__attribute__((target("avx2"))) inline bool Avx2NearGreyChunk(const std::uint8_t* Pixels)
{
    __m256i V[7];
    for (int K = 0; K < 6; ++K) V[K] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Pixels + 32 * K));
    V[6] = _mm256_setzero_si256();
    __m256i Beyond = _mm256_setzero_si256();
    for (int K = 0; K < 6; ++K) {
        const __m256i Next = _mm256_alignr_epi8(_mm256_permute2x128_si256(V[K], V[K + 1], 0x21), V[K], 1);
        const __m256i Difference = _mm256_or_si256(_mm256_subs_epu8(V[K], Next), _mm256_subs_epu8(Next, V[K]));
        const __m256i Limit = _mm256_load_si256(reinterpret_cast<const __m256i*>(NearGreyAllowed.data() + 32 * (K % 3)));
        Beyond = _mm256_or_si256(Beyond, _mm256_subs_epu8(Difference, Limit));
    }
    return _mm256_testz_si256(Beyond, Beyond) != 0;
}
#endif

#if defined(__x86_64__)
// GCC 12 warns of the undefined upper lanes its own AVX-512 conversion intrinsics start from.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The quotient of each lane's N (0 <= N < 2^26) by D, from a single-precision estimate that is
// off by at most one (relative errors of 2^-24 on values below 2^9), corrected by the exact
// remainder; Exact marks the lanes whose remainder is 0.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline __m512i Avx512Quotient(__m512i N, std::int32_t D, float Inverse,
                                                                                                      __mmask16& Exact)
{
    const __m512i Divisor = _mm512_set1_epi32(D), One = _mm512_set1_epi32(1), Zero = _mm512_setzero_si512();
    __m512i Q = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(N), _mm512_set1_ps(Inverse)));
    __m512i R = _mm512_sub_epi32(N, _mm512_mullo_epi32(Q, Divisor));
    const __mmask16 Under = _mm512_cmplt_epi32_mask(R, Zero);
    Q = _mm512_mask_sub_epi32(Q, Under, Q, One);
    R = _mm512_mask_add_epi32(R, Under, R, Divisor);
    const __mmask16 Over = _mm512_cmpge_epi32_mask(R, Divisor);
    Q = _mm512_mask_add_epi32(Q, Over, Q, One);
    R = _mm512_mask_sub_epi32(R, Over, R, Divisor);
    Exact = _mm512_cmpeq_epi32_mask(R, Zero);
    return Q;
}

// Byte 4 i of each index is the place of pixel i's blue, green or red among 48 bytes (sixteen
// pixels); permuted with LowBytes, the other bytes of each lane come out 0.
// Index 3 puts red in byte 4 i and green in byte 4 i + 2 (WordLowBytes keeps both).
alignas(64) constexpr auto Places = [] {
    std::array<std::array<std::uint8_t, 64>, 4> P{};
    for (int C = 0; C < 3; ++C)
        for (int I = 0; I < 16; ++I) P[std::size_t(C)][std::size_t(4 * I)] = std::uint8_t(3 * I + C);
    for (int I = 0; I < 16; ++I) {
        P[3][std::size_t(4 * I)] = std::uint8_t(3 * I + 2);
        P[3][std::size_t(4 * I + 2)] = std::uint8_t(3 * I + 1);
    }
    return P;
}();
constexpr __mmask64 LowBytes = 0x1111111111111111ull;
constexpr __mmask64 WordLowBytes = 0x5555555555555555ull;
constexpr __mmask64 SixteenPixels = 0xFFFFFFFFFFFFull;

// NearGreySamples for 64 pixels, sixteen table entries gathered at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline void Avx512NearGreyChunk(const std::uint8_t* Pixels,
                                                                                                       std::uint8_t* Y, std::uint8_t* Cb,
                                                                                                       std::uint8_t* Cr)
{
    const std::uint32_t* const Table = NearGreyTable().Samples.data();
    const __m512i PlaceG = _mm512_load_si512(Places[1].data()), PlaceR = _mm512_load_si512(Places[2].data());
    for (int Group = 0; Group < 4; ++Group) {
        const __m512i V = _mm512_maskz_loadu_epi8(SixteenPixels, Pixels + 48 * Group);
        const __m512i G = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceG, V);
        const __m512i R = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceR, V);
        const __m512i Index = _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(G, G), R), _mm512_set1_epi32(1));
        const __m512i Entry = _mm512_i32gather_epi32(Index, Table, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 16 * Group), _mm512_cvtepi32_epi8(Entry));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cb + 16 * Group), _mm512_cvtepi32_epi8(_mm512_srli_epi32(Entry, 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cr + 16 * Group), _mm512_cvtepi32_epi8(_mm512_srli_epi32(Entry, 16)));
    }
}

// ConvertExactly for 64 pixels, sixteen at a time in 32-bit lanes: the same whole-number sums,
// quotients and clamps. Returns the tie marks as bits (bit i for pixel i).
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) inline std::uint64_t Avx512ConvertChunk(const std::uint8_t* Pixels,
                                                                                                              std::uint8_t* Y, std::uint8_t* Cb,
                                                                                                              std::uint8_t* Cr)
{
    // Each 32-bit lane holds red and green as two 16-bit words, or blue and 0, so that one
    // multiply-add of words forms two of a sum's products (all below 2^23, exact).
    const __m512i PlaceB = _mm512_load_si512(Places[0].data()), PlaceRG = _mm512_load_si512(Places[3].data());
    const auto Words = [](std::int32_t Low, std::int32_t High) { return std::int32_t(std::uint32_t(High) << 16 | (std::uint32_t(Low) & 0xFFFF)); };
    const __m512i YRG = _mm512_set1_epi32(Words(299, 587)), YB = _mm512_set1_epi32(114);
    const __m512i CbRG = _mm512_set1_epi32(Words(-8437, -16563)), CbB = _mm512_set1_epi32(25000);
    const __m512i CrRG1 = _mm512_set1_epi32(Words(25000, -20935)), CrRG2 = _mm512_set1_epi32(Words(25000, -20934)),
                  CrB = _mm512_set1_epi32(Words(-8131, 0));
    std::uint64_t Ties = 0;
    for (int Group = 0; Group < 4; ++Group) {
        const __m512i V = _mm512_maskz_loadu_epi8(SixteenPixels, Pixels + 48 * Group);
        const __m512i B = _mm512_maskz_permutexvar_epi8(LowBytes, PlaceB, V);
        const __m512i RG = _mm512_maskz_permutexvar_epi8(WordLowBytes, PlaceRG, V);
        const __m512i NY = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, YRG), _mm512_madd_epi16(B, YB)), _mm512_set1_epi32(500));
        // Cb's sum halved (every constant of it is even): 25000 B - 8437 R - 16563 G + 6425000,
        // whose quotient by 50000 and remainder 0 are the whole sum's by 100000.
        const __m512i NCb = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, CbRG), _mm512_madd_epi16(B, CbB)), _mm512_set1_epi32(6425000));
        // Cr: 50000 R - 41869 G in two multiply-adds (neither constant fits a word).
        const __m512i NCr = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(RG, CrRG1), _mm512_madd_epi16(RG, CrRG2)),
                                             _mm512_add_epi32(_mm512_madd_epi16(B, CrB), _mm512_set1_epi32(12850000)));
        __mmask16 TieY, TieCb, TieCr;
        // NY is below 2^18, so NY + 1/2 is exact in single precision and its product with the
        // rounded 1/1000 lies within 2^-16 of (NY + 1/2) / 1000, whose fraction is at least
        // 1/2000 from a whole number: truncating gives the quotient without a correction.
        const __m512i QY = _mm512_cvttps_epi32(
            _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepi32_ps(NY), _mm512_set1_ps(0.5f)), _mm512_set1_ps(1.0f / 1000)));
        TieY = _mm512_cmpeq_epi32_mask(NY, _mm512_mullo_epi32(QY, _mm512_set1_epi32(1000)));
        const __m512i QCb = Avx512Quotient(NCb, 50000, 1.0f / 50000, TieCb);
        const __m512i QCr = Avx512Quotient(NCr, 100000, 1.0f / 100000, TieCr);
        // Unsigned saturation to a byte: the clamp to 255 (no quotient is negative).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Y + 16 * Group), _mm512_cvtusepi32_epi8(QY));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cb + 16 * Group), _mm512_cvtusepi32_epi8(QCb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Cr + 16 * Group), _mm512_cvtusepi32_epi8(QCr));
        Ties |= std::uint64_t(std::uint16_t(TieY | TieCb | TieCr)) << (16 * Group);
    }
    return Ties;
}
#pragma GCC diagnostic pop
#endif

// Count near-grey pixels through the table.
[[gnu::always_inline]] inline void NearGreySamples(const std::uint8_t* __restrict Pixels, std::int32_t Count, std::uint8_t* __restrict Y,
                                                   std::uint8_t* __restrict Cb, std::uint8_t* __restrict Cr)
{
    const std::uint32_t* const Table = NearGreyTable().Samples.data();
    for (std::int32_t I = 0; I < Count; ++I) {
        const std::uint32_t Entry = Table[2 * std::uint32_t(Pixels[3 * I + 1]) + Pixels[3 * I + 2] + 1];
        Y[I] = std::uint8_t(Entry);
        Cb[I] = std::uint8_t(Entry >> 8);
        Cr[I] = std::uint8_t(Entry >> 16);
    }
}

// The builds of the colour conversion: plain C++ (which the compiler may still run as vectors),
// AVX2, AVX-512 (with VBMI's byte permutations).
enum class TConvertBuild { Scalar, Avx2, Avx512 };

// Pixels From .. To - 1 in chunks of 64: a chunk of near-grey pixels through their table; any
// other chunk by the integer form for all and ConvertPixel for the marked ones.
template <TConvertBuild Build>
[[gnu::always_inline]] inline void ConvertRowInChunks(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y,
                                                      std::uint8_t* Cb, std::uint8_t* Cr)
{
    constexpr std::int32_t Chunk = 64;
    alignas(64) std::uint8_t Ties[Chunk];
    for (std::int32_t X = From; X < To; X += Chunk) {
        const std::int32_t Count = std::min(Chunk, To - X);
        const std::uint8_t* Pixels = Bgr + 3 * std::size_t(X);
        // The first pixel decides whether the whole chunk is worth testing.
        if (Pixels[0] == Pixels[1] && std::uint32_t(Pixels[2] - Pixels[1] + 1) <= 2) {
            bool NearGrey;
#if defined(__x86_64__)
            if constexpr (Build != TConvertBuild::Scalar)
                NearGrey = Count == Chunk ? Avx2NearGreyChunk(Pixels) : NearGreyPixels(Pixels, Count);
            else
#endif
                NearGrey = NearGreyPixels(Pixels, Count);
            if (NearGrey) {
#if defined(__x86_64__)
                if constexpr (Build == TConvertBuild::Avx512)
                    if (Count == Chunk) {
                        Avx512NearGreyChunk(Pixels, Y + X, Cb + X, Cr + X);
                        continue;
                    }
#endif
                NearGreySamples(Pixels, Count, Y + X, Cb + X, Cr + X);
                continue;
            }
        }
        std::uint64_t Marked = 0;  // bit i for a tie at pixel X + i
#if defined(__x86_64__)
        if constexpr (Build == TConvertBuild::Avx512) {
            if (Count == Chunk) {
                Marked = Avx512ConvertChunk(Pixels, Y + X, Cb + X, Cr + X);
            } else {
                ConvertExactly(Pixels, Count, Y + X, Cb + X, Cr + X, Ties);
                for (std::int32_t I = 0; I < Count; ++I) Marked |= std::uint64_t(Ties[I] != 0) << I;
            }
        } else
#endif
        {
            ConvertExactly(Pixels, Count, Y + X, Cb + X, Cr + X, Ties);
            std::uint64_t Any = 0;
            for (std::int32_t I = 0; I < Chunk; I += 8) {
                std::uint64_t Word;
                std::memcpy(&Word, Ties + I, 8);
                Any |= I < Count ? Word : 0;
            }
            if (Any == 0) continue;
            for (std::int32_t I = 0; I < Count; ++I) Marked |= std::uint64_t(Ties[I] != 0) << I;
        }
        std::uint32_t LastColour = 0xFFFFFFFFu;  // runs of one colour look it up once
        const std::uint8_t* Sample = nullptr;
        for (; Marked; Marked &= Marked - 1) {
            const int I = std::countr_zero(Marked);
            const std::uint32_t Colour = std::uint32_t(Pixels[3 * I + 2]) << 16 | std::uint32_t(Pixels[3 * I + 1]) << 8 | Pixels[3 * I];
            if (Colour != LastColour) {
                Sample = TiedColour(Pixels[3 * I + 2], Pixels[3 * I + 1], Pixels[3 * I]);
                LastColour = Colour;
            }
            Y[X + I] = Sample[0];
            Cb[X + I] = Sample[1];
            Cr[X + I] = Sample[2];
        }
    }
}

void ScalarConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Scalar>(Bgr, From, To, Y, Cb, Cr);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void Avx2ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y,
                                                        std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Avx2>(Bgr, From, To, Y, Cb, Cr);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vl,avx512dq"))) void Avx512ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From,
                                                                                                   std::int32_t To, std::uint8_t* Y,
                                                                                                   std::uint8_t* Cb, std::uint8_t* Cr)
{
    ConvertRowInChunks<TConvertBuild::Avx512>(Bgr, From, To, Y, Cb, Cr);
}

bool Avx512ConvertSupported() { return Avx512Supported() && __builtin_cpu_supports("avx512vbmi"); }
#else
bool Avx512ConvertSupported() { return false; }
#endif

using TConvertRow = void (*)(const std::uint8_t*, std::int32_t, std::int32_t, std::uint8_t*, std::uint8_t*, std::uint8_t*);

// What ConvertRow gives, by the integer form (AVX2 or AVX-512 where the transforms use AVX2).
void ConvertRowFast(const std::uint8_t* Bgr, std::int32_t From, std::int32_t To, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr)
{
    static const TConvertRow Chosen = [] {
#if defined(__x86_64__)
        if (EncoderUsesAvx512() && Avx512ConvertSupported()) return TConvertRow(&Avx512ConvertRowFast);
        if (TransformsUseAvx2()) return TConvertRow(&Avx2ConvertRowFast);
#endif
        return TConvertRow(&ScalarConvertRowFast);
    }();
    Chosen(Bgr, From, To, Y, Cb, Cr);
}

// The first and the last pixel of each group of Ratio pixels are averaged into the group's place.
// A group cut short by the right edge takes the row's last pixel for its missing last pixel, as
// if the last column were repeated. Group k writes position k and reads positions k * Ratio and
// up, which no earlier group wrote: going through the groups in order after the row is converted
// gives what averaging pixel by pixel would. Positions from the number of groups on keep the
// full-resolution samples.
void ReduceRow(std::uint8_t* Row, std::int32_t W, std::int32_t Ratio)
{
    if (Ratio <= 1) return;
    std::int32_t K = 0;
    for (; (K + 1) * Ratio <= W; ++K) Row[K] = std::uint8_t((Row[K * Ratio] + Row[K * Ratio + Ratio - 1]) / 2);
    if (K * Ratio < W) Row[K] = std::uint8_t((Row[K * Ratio] + Row[W - 1]) / 2);
}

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
class TStripPlanes {
public:
    TStripPlanes(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, std::int32_t McusPerRow, bool Grey)
        : FBitmap(Bitmap), FL(L), FGrey(Grey)
    {
        FRows = 8 * T.FComponents[0].VSampling;
        for (int C = 1; C < 3; ++C) {
            FChromaRows[C] = 8 * T.FComponents[C].VSampling;
            FExtent[C] = std::min(FL.PlaneWidth, McusPerRow * 8 * T.FComponents[C].HSampling);
            FAveragedRows[C] = FL.RV[C] > 1 ? (FL.Height + FL.RV[C] - 1) / FL.RV[C] : 0;
        }
        for (int C = 1; C < 3; ++C) FPixelRows[C].assign(std::size_t(FRows) * std::size_t(FL.PlaneWidth), 128);
        for (auto& Row : FScratch) Row.assign(std::size_t(FL.PlaneWidth), 128);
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
    // Hrow(y) of all three components: converted, chroma reduced, 128 beyond the picture.
    void PixelRow(std::int32_t Y, std::uint8_t* Luma, std::uint8_t* Cb, std::uint8_t* Cr)
    {
        ConvertRowFast(FBitmap.ConstScanLine(Y), 0, FL.Width, Luma, Cb, Cr);
        ReduceRowFast(Cb, FL.Width, FL.RH[1]);
        ReduceRowFast(Cr, FL.Width, FL.RH[2]);
    }

    // Hrow(Y) of component C from position From on (up to the extent the blocks read).
    const std::uint8_t* RowOf(int C, std::int32_t Y, std::int32_t Base, std::int32_t From)
    {
        if (Y >= Base && Y < Base + FRows) return FPixelRows[C].data() + std::size_t(Y - Base) * std::size_t(FL.PlaneWidth);
        if (From == 0) {
            PixelRow(Y, FScratch[0].data(), FScratch[1].data(), FScratch[2].data());
        } else if (From < FL.Width) {
            // Past the averaged columns a reduced row holds its own full-resolution samples.
            ConvertRowFast(FBitmap.ConstScanLine(Y), From, std::min(FL.Width, FExtent[C]), FScratch[0].data(), FScratch[1].data(),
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

    const TBitmap& FBitmap;
    TYccLayout FL;
    bool FGrey;
    std::int32_t FRows = 0;                      // pixel rows of an MCU row
    std::int32_t FChromaRows[3] = {0, 0, 0};     // chroma rows of an MCU row
    std::int32_t FExtent[3] = {0, 0, 0};         // chroma columns the blocks read
    std::int32_t FAveragedRows[3] = {0, 0, 0};   // chroma rows the vertical averaging writes
    std::array<std::vector<std::uint8_t>, 3> FPixelRows;  // Hrow of the MCU row's pixel rows (chroma; luma goes straight to the plane)
    std::array<std::vector<std::uint8_t>, 3> FScratch;    // Hrow of a row from elsewhere
};

// What every producer of MCU rows shares: the grid, the blocks per component and their steps.
struct TRowJob {
    int Components = 3;
    std::int32_t H[3] = {1, 1, 1}, V[3] = {1, 1, 1};
    std::array<TQuantSteps, 3> Steps{};
    std::int32_t McusPerRow = 0;
    std::int32_t PlaneWidth = 0;
    std::size_t RowValues = 0;  // coefficients of one MCU row
};

// One thread's planes: fills an MCU row's strips and turns them into the row buffer's quantised
// coefficients, in coding order.
class TRowMaker {
public:
    TRowMaker(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job)
        : FJob(Job), FStrips(T, Bitmap, L, Job.McusPerRow, Job.Components == 1)
    {
    }

    void Make(std::int32_t McuRow, std::vector<std::int16_t>& Out)
    {
        FStrips.Fill(McuRow, FPlanes);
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

// MCU rows made ahead of the coder: the caller takes them in order; a worker thread, when there is
// one, makes rows ahead of it, and the caller makes any row nobody has taken up while it waits.
// A few rows' buffers circulate, so the rows made ahead stay few. Rows are made from the bitmap
// alone, so the order in which they are made changes nothing that is written; the coding, the
// progress notifications and every failure of the coder stay on the caller's thread, in order.
class TRowPipeline {
public:
    TRowPipeline(const TTessel& T, const TBitmap& Bitmap, const TYccLayout& L, const TRowJob& Job, std::int32_t Rows, int Workers)
        : FRows(Rows), FAhead(std::int32_t(std::clamp<std::size_t>(AheadBytes / std::max<std::size_t>(1, 2 * Job.RowValues), 4, Slots)))
    {
        FMakers.push_back(std::make_unique<TRowMaker>(T, Bitmap, L, Job));
        for (auto& Row : FReady) Row = -1;
        if (Workers > 0) {
            FMakers.push_back(std::make_unique<TRowMaker>(T, Bitmap, L, Job));
            FWorker = std::thread([this] { WorkerLoop(); });
        }
    }

    ~TRowPipeline()
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
        if (FWorker.joinable()) FWorker.join();
    }

    // The coefficients of McuRow, the row after the one released last.
    std::vector<std::int16_t>& Take(std::int32_t McuRow)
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

    // McuRow is coded; its buffer may take another row.
    void Release(std::int32_t McuRow)
    {
        {
            std::lock_guard<std::mutex> Lock(FMutex);
            FReady[Slot(McuRow)] = -1;
            FReleased = McuRow + 1;
        }
        FChanged.notify_all();
    }

private:
    // Up to sixteen rows may be made ahead of the coder: on a busy machine one thread may run at
    // half speed, and with only four the other soon waits for its row (measured under a load of
    // 2.7: the grey picture on two threads took 1.29 times one thread's wall time with four, 0.87
    // with sixteen). Very wide pictures keep fewer, down to four, so that the rows' coefficients
    // take at most about 16 MB (a 12-megapixel photograph's row takes 192 KB).
    static constexpr std::int32_t Slots = 16;
    static constexpr std::size_t AheadBytes = std::size_t(16) << 20;
    std::size_t Slot(std::int32_t Row) const { return std::size_t(Row % FAhead); }
    // The next row may be made: it exists and its buffer is free.
    bool Claimable() const { return FNextClaim < FRows && FNextClaim < FReleased + FAhead; }

    void WorkerLoop()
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

    const std::int32_t FRows;
    const std::int32_t FAhead;  // rows that may be made ahead, each in its own buffer
    std::vector<std::unique_ptr<TRowMaker>> FMakers;  // 0: the caller's, 1: the worker's
    std::array<std::vector<std::int16_t>, Slots> FBuffers;
    std::array<std::int32_t, Slots> FReady{};  // the row each buffer holds complete, or -1
    std::int32_t FNextClaim = 0;               // rows from here on are not being made yet
    std::int32_t FReleased = 0;                // rows before this one are coded
    bool FStop = false;
    std::exception_ptr FFailure;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FWorker;
};

}  // namespace

void TTessel::ConvertToYcc(TBitmap& Bitmap, TYccPlanes& Planes)
{
    const TYccLayout L = YccLayout(*this, Bitmap.GetWidth(), Bitmap.GetHeight());
    const std::int32_t W = L.Width, H = L.Height, PW = L.PlaneWidth;
    for (auto& Plane : Planes) Plane.assign(std::size_t(PW) * std::size_t(L.PlaneHeight), 128);

    std::uint8_t* const Chroma[3] = {nullptr, Planes[1].data(), Planes[2].data()};
    for (std::int32_t Row = 0; Row < H; ++Row) {
        const std::size_t Line = std::size_t(Row) * std::size_t(PW);
        ConvertRow(Bitmap.ConstScanLine(Row), 0, W, Planes[0].data() + Line, Chroma[1] + Line, Chroma[2] + Line);
        for (int C = 1; C < 3; ++C) ReduceRow(Chroma[C] + Line, W, L.RH[C]);
        // The first and the last row of each group of rows, both reduced already, are averaged
        // into the group's row; every chroma column takes part, the one cut short included. A
        // group cut short by the bottom edge takes the last row, this one, for its missing last
        // row.
        for (int C = 1; C < 3; ++C) {
            const std::int32_t Ratio = L.RV[C];
            if (Ratio <= 1) continue;
            std::int32_t First, Target;
            if ((Row + 1) % Ratio == 0) {
                First = Row + 1 - Ratio;
                Target = (Row + 1) / Ratio - 1;
            } else if (Row == H - 1) {
                First = Row / Ratio * Ratio;
                Target = Row / Ratio;
            } else {
                continue;
            }
            std::uint8_t* const Plane = Chroma[C];
            const std::uint8_t* const FirstRow = Plane + std::size_t(First) * std::size_t(PW);
            const std::uint8_t* const LastRow = Plane + Line;
            std::uint8_t* const TargetRow = Plane + std::size_t(Target) * std::size_t(PW);
            for (std::int32_t K = 0; K < L.Columns[C]; ++K) TargetRow[K] = std::uint8_t((FirstRow[K] + LastRow[K]) / 2);
        }
    }
}

bool YccBuildSupported(TYccBuild Build)
{
    switch (Build) {
        case TYccBuild::Scalar: return true;
        case TYccBuild::Avx2: return Avx2Supported();
        case TYccBuild::Avx512: return Avx512ConvertSupported();
    }
    return false;
}

void IntegerYccRow(const std::uint8_t* Bgr, std::int32_t Count, std::uint8_t* Y, std::uint8_t* Cb, std::uint8_t* Cr, TYccBuild Build)
{
#if defined(__x86_64__)
    if (Build == TYccBuild::Avx2) {
        Avx2ConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
        return;
    }
    if (Build == TYccBuild::Avx512) {
        Avx512ConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
        return;
    }
#endif
    (void)Build;
    ScalarConvertRowFast(Bgr, 0, Count, Y, Cb, Cr);
}

void TTessel::FlushBits()
{
    TBinaryValue& Buffer = *FBitBuffer;
    if (Buffer.Size() == 0) return;
    while (Buffer.Size() % 8 != 0) Buffer.AppendBit(1);
    WriteWholeBytes(*this);
    Buffer.Resize(0);
}

void TTessel::EncodeMcuRow(TEncodeRun& Run)
{
    TBinaryValue A;
    if (!Run.PlainEntropyCoder && !Run.PackedCodesReady) PreparePackedCodes(*this, Run);
    const std::int16_t* const Values = Run.RowBuffer.data();
    if (!Run.Grey && !Run.PlainEntropyCoder) {
        const int Blocks[3] = {FComponents[0].HSampling * FComponents[0].VSampling, FComponents[1].HSampling * FComponents[1].VSampling,
                               FComponents[2].HSampling * FComponents[2].VSampling};
        PackedInterleavedRow(Run, Blocks, Values);
    } else if (!Run.Grey) {
        // Interleaved: MCU by MCU, each component's blocks in order, as the row buffer holds them.
        std::size_t Offset = 0;
        for (std::int32_t M = 0; M < Run.McusPerRow; ++M)
            for (int C = 0; C < 3; ++C) {
                const int Blocks = FComponents[C].HSampling * FComponents[C].VSampling;
                for (int B = 0; B < Blocks; ++B, Offset += 64) CodeBlock(*this, Run, C, Values + Offset, A);
            }
    } else {
        // One component: its blocks row by row over its own grid, which ends at the picture's
        // last block column and row, within the MCU row that the buffer holds.
        const std::int32_t H0 = FComponents[0].HSampling;
        const std::int32_t V0 = FComponents[0].VSampling;
        for (std::int32_t J = 0; J < V0; ++J) {
            const std::int32_t BlockRow = Run.McuRow * V0 + J;
            if (BlockRow >= Run.BlocksHigh) break;
            for (std::int32_t BlockColumn = 0; BlockColumn < Run.BlocksWide; ++BlockColumn) {
                const std::int32_t Mcu = BlockColumn / H0;
                const std::int32_t Block = J * H0 + BlockColumn % H0;
                CodeBlock(*this, Run, 0, Values + (std::size_t(Mcu) * std::size_t(H0 * V0) + std::size_t(Block)) * 64, A);
                --Run.ScanMcusLeft;
                if (Run.RestartInterval > 0 && ++Run.ScanMcusSinceRestart == Run.RestartInterval &&
                    Run.ScanMcusLeft > 0) {
                    WriteRestartMarker(*this, Run);
                    Run.ScanMcusSinceRestart = 0;
                }
            }
        }
    }
    if (Run.PlainEntropyCoder)
        WriteWholeBytes(*this);
    else
        WritePackedOutput(*this, Run);
}

void TTessel::Encode() { Encode(TEncodeOptions{}); }

void TTessel::Encode(const TEncodeOptions& Options)
{
    if (!FBitmap) return;
    // Refused before anything is touched: a picture without pixels has no MCU to code, and a
    // side beyond 16 bits does not fit the frame header.
    const std::int32_t W = FBitmap->GetWidth();
    const std::int32_t H = FBitmap->GetHeight();
    if (W <= 0 || H <= 0) throw ETessel(TesselMessages::NoPixels);
    if (W > MaxJpegFrameSide || H > MaxJpegFrameSide) throw ETessel(TesselMessages::TooLargeToSave);

    Progress(TProgressStage::psStarting, 0, false, TRect{}, TesselMessages::StageStarting);
    FData = std::make_unique<TMemoryStream>();
    // Room for the coded picture at up to 2 bits a pixel (a photograph at quality 80 takes under
    // 1), reserved (not touched) at once: grown step by step, the stream would copy and fault in
    // twice what it holds. More still grows. At most 32 MB, so that a huge picture asks for no
    // large block it may not need.
    FData->Reserve(std::min<std::int64_t>(std::int64_t(W) * H / 4 + 65536, std::int64_t(32) << 20));
    // A failed run leaves no encoded bytes behind: a partial stream kept in FData would be
    // written as the picture by the next save.
    try {
        PrepareHuffmanTables(true);
        MakeQuantTables();

        TEncodeRun Run;
        Run.PlainEntropyCoder = Options.PlainEntropyCoder;
        Run.Grey = FGrayscale;
        try {
            CheckSampling(*this, Run.Grey);
            FBitBuffer->Resize(0);
            Run.WholePlanes = Options.WholePlanes;
            if (Run.WholePlanes) ConvertToYcc(*FBitmap, Run.Planes);
            WriteHeaders(*FData);

            const std::int32_t H0 = FComponents[0].HSampling, V0 = FComponents[0].VSampling;
            Run.Width = W;
            Run.Height = H;
            Run.McusPerRow = (W + 8 * H0 - 1) / (8 * H0);
            Run.McuRows = (H + 8 * V0 - 1) / (8 * V0);
            Run.PlaneWidth = Run.McusPerRow * 8 * H0;
            Run.PlaneHeight = Run.McuRows * 8 * V0;
            const std::int64_t Total = std::int64_t(Run.McusPerRow) * Run.McuRows;
            Run.Pred = {0, 0, 0};
            Run.RestartNumber = 0;
            Run.RowsSinceRestart = 0;
            // The DRI segment holds FRestartRows MCU rows in 16 bits; markers placed by a count
            // it cannot hold would not be where a decoder looks for them.
            if (FRestartRows > 0 && std::int64_t(Run.McusPerRow) * FRestartRows != FRestartInterval)
                throw ETessel(TesselMessages::RestartIntervalTooLarge);
            if (Run.Grey) {
                Run.BlocksWide = (W + 7) / 8;
                Run.BlocksHigh = (H + 7) / 8;
                Run.ScanMcusLeft = std::int64_t(Run.BlocksWide) * Run.BlocksHigh;
                Run.RestartInterval = FRestartRows > 0 ? FRestartInterval : 0;
            }

            const int Components = Run.Grey ? 1 : 3;
            std::int32_t BlocksPerMcu = 0;
            for (int C = 0; C < Components; ++C) BlocksPerMcu += FComponents[C].HSampling * FComponents[C].VSampling;
            const std::size_t RowValues = std::size_t(Run.McusPerRow) * std::size_t(BlocksPerMcu) * 64;

            // Codes the row buffer once an MCU row is complete, with a restart marker after it when due.
            const auto CodeRow = [&](std::int32_t McuRow) {
                Run.McuRow = McuRow;
                if (Options.OnMcuRow) Options.OnMcuRow(Run, Run.McuRow);
                EncodeMcuRow(Run);
                ++Run.RowsSinceRestart;
                if (!Run.Grey && FRestartRows == Run.RowsSinceRestart && McuRow + 1 < Run.McuRows) {
                    WriteRestartMarker(*this, Run);
                    Run.RowsSinceRestart = 0;
                }
            };
            // One text for all the running notifications, not one per MCU.
            const std::string Encoding = TesselMessages::StageEncoding;

            if (Run.WholePlanes) {
                // The plain machinery: MCU by MCU from the whole planes through FBlock.
                Run.RowBuffer.reserve(RowValues);
                for (std::int64_t Q = 0; Q < Total; ++Q) {
                    Progress(TProgressStage::psRunning, int(Q * 100 / Total), false, TRect{}, Encoding);
                    const std::int32_t OX = std::int32_t(Q % Run.McusPerRow) * 8;
                    const std::int32_t OY = std::int32_t(Q / Run.McusPerRow) * 8;
                    for (int C = 0; C < Components; ++C) {
                        const std::int32_t HC = FComponents[C].HSampling, VC = FComponents[C].VSampling;
                        const TQuantTable& Table = QuantTable(FComponents[C].QuantIndex);
                        const std::uint8_t* const Plane = Run.Planes[std::size_t(C)].data();
                        for (std::int32_t B = 0; B < HC * VC; ++B) {
                            const std::int32_t X0 = (B % HC) * 8 + HC * OX;
                            const std::int32_t Y0 = (B / HC) * 8 + VC * OY;
                            for (int R = 0; R < 8; ++R) {
                                const std::uint8_t* Samples = Plane + std::size_t(Y0 + R) * std::size_t(Run.PlaneWidth) + X0;
                                for (int K = 0; K < 8; ++K) FBlock[std::size_t(R * 8 + K)] = Samples[K];
                            }
                            ForwardDCT();
                            for (std::size_t I = 0; I < 64; ++I) Run.RowBuffer.push_back(Quantise(FBlock[ZigZag[I]], Table[I]));
                        }
                    }
                    if ((Q + 1) % Run.McusPerRow == 0) {
                        CodeRow(std::int32_t(Q / Run.McusPerRow));
                        Run.RowBuffer.clear();
                    }
                }
            } else {
                // MCU rows from strips of the planes, made ahead on the machine's cores.
                TRowJob Job;
                Job.Components = Components;
                for (int C = 0; C < Components; ++C) {
                    Job.H[C] = FComponents[C].HSampling;
                    Job.V[C] = FComponents[C].VSampling;
                    Job.Steps[std::size_t(C)] = QuantStepsOf(QuantTable(FComponents[C].QuantIndex));
                }
                Job.McusPerRow = Run.McusPerRow;
                Job.PlaneWidth = Run.PlaneWidth;
                Job.RowValues = RowValues;
                int Workers = Options.Threads == 1 ? 0 : 1;
                // A thread costs more than a few rows of a small picture take.
                if (Options.Threads == 0 && (std::thread::hardware_concurrency() < 2 || std::int64_t(W) * H < 256 * 1024)) Workers = 0;
                TRowPipeline Pipeline(*this, *FBitmap, YccLayout(*this, W, H), Job, Run.McuRows, Workers);
                for (std::int32_t McuRow = 0; McuRow < Run.McuRows; ++McuRow) {
                    const std::int64_t First = std::int64_t(McuRow) * Run.McusPerRow;
                    for (std::int64_t Q = First; Q < First + Run.McusPerRow; ++Q)
                        Progress(TProgressStage::psRunning, int(Q * 100 / Total), false, TRect{}, Encoding);
                    std::vector<std::int16_t>& Values = Pipeline.Take(McuRow);
                    Run.RowBuffer.swap(Values);
                    CodeRow(McuRow);
                    Run.RowBuffer.swap(Values);
                    Pipeline.Release(McuRow);
                }
            }
        } catch (...) {
            Progress(TProgressStage::psEnding, 100, false, TRect{}, "");
            throw;
        }
        Progress(TProgressStage::psEnding, 100, false, TRect{}, "");
        Flush(*this, Run);
        WriteWord(*FData, MarkerEOI);
    } catch (...) {
        FData.reset();
        FBitBuffer->Resize(0);
        throw;
    }
}

}  // namespace monoka
