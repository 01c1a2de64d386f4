// Encoder.cpp: baseline sequential encoding (ITU T.81 Annex F.1) of the 24-bit bitmap: JFIF colour
// conversion with chroma averaged in place, forward DCT, quantisation, and Huffman coding of one
// scan (interleaved Y, Cb, Cr; or Y alone, non-interleaved, for a grey picture).
//
// Two entropy coders give the same bytes. The plain one appends every code to the bit string
// FBitBuffer after a lookup by run and category (T.81 F.1.2), and writes the whole bytes after
// each MCU row; it is the oracle. The packed one looks codes up once per run into tables and
// keeps the pending bits in a 64-bit word. Both check every code they send: a table read from a
// file may lack a symbol, and the lookup would then answer with another symbol's code.
#include "codec/Tessel.h"

#include <bit>
#include <cmath>

namespace monoka {

namespace {

// The 16-bit frame size fields of SOF0 (T.81 B.2.2).
constexpr std::int32_t MaxFrameSide = 65535;

constexpr std::uint16_t MarkerRST0 = 0xFFD0;
constexpr std::uint16_t MarkerEOI = 0xFFD9;

// The run a lookup expects to find in the entry it gets: 99 for end of block (and a DC table's
// category 0), 16 for the sixteen-zero symbol, the run itself otherwise.
constexpr std::uint8_t NoRunExpected = 0xFF;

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
// written. The products depend on one byte each, so they are formed once per byte value: the
// same long double a product per pixel would give.
struct TYccProducts {
    std::array<long double, 256> YR, YG, YB, CbR, CbG, CbB, CrR, CrG, CrB;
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
        }
        return P;
    }();
    return Table;
}

inline std::uint8_t ClampByte(long long Value) { return std::uint8_t(Value < 0 ? 0 : Value > 255 ? 255 : Value); }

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

// Every whole byte waiting goes to the output, a 0x00 after every 0xFF.
inline void DrainWholeBytes(TEncodeRun& Run)
{
    while (Run.BitCount >= 8) {
        Run.BitCount -= 8;
        const auto Byte = std::uint8_t(Run.BitAccumulator >> Run.BitCount);
        Run.Output.push_back(Byte);
        if (Byte == 0xFF) Run.Output.push_back(0x00);
    }
    Run.BitAccumulator &= (std::uint64_t(1) << Run.BitCount) - 1;
}

// Sends Length bits (at most 32); whole bytes leave once 32 bits wait, so the 64-bit word never
// overflows.
inline void PutBits(TEncodeRun& Run, std::uint32_t Bits, int Length)
{
    Run.BitAccumulator = (Run.BitAccumulator << Length) | Bits;
    Run.BitCount += Length;
    if (Run.BitCount >= 32) DrainWholeBytes(Run);
}

inline void PutCode(TEncodeRun& Run, const TPackedCode& Code)
{
    if (Code.Length == 0) RaiseMissingCode();
    PutBits(Run, Code.Bits, Code.Length);
}

// The additional bits of a value v (T.81 F.1.2.1) exactly as the bit strings form them: v itself
// for v > 0, v - 1 (16-bit) otherwise, without the leading bits equal to its sign bit, and never
// fewer than one bit. Category is their number.
inline void AdditionalBits(std::int16_t Value, std::uint32_t& Bits, int& Category)
{
    const auto A = std::uint16_t(Value > 0 ? Value : std::int16_t(Value - 1));
    const std::uint16_t Magnitude = (A & 0x8000) ? std::uint16_t(~A & 0x7FFF) : A;
    Category = std::max(1, int(std::bit_width(Magnitude)));
    Bits = A & ((1u << Category) - 1);
}

void PackedBlock(TEncodeRun& Run, int C, const std::int16_t* Values)
{
    const std::int16_t Diff = std::int16_t(Values[0] - Run.Pred[C]);
    Run.Pred[C] = Values[0];
    if (Diff == 0) {
        PutCode(Run, Run.DCCodes[C][0]);
    } else {
        std::uint32_t Bits;
        int Category;
        AdditionalBits(Diff, Bits, Category);
        PutCode(Run, Run.DCCodes[C][Category]);
        PutBits(Run, Bits, Category);
    }
    const auto& AC = Run.ACCodes[C];
    int Zeros = 0;
    for (int K = 1; K < 64; ++K) {
        const std::int16_t V = Values[K];
        if (V == 0) {
            ++Zeros;
            continue;
        }
        std::uint32_t Bits;
        int Category;
        AdditionalBits(V, Bits, Category);
        for (; Zeros > 15; Zeros -= 16) PutCode(Run, AC[0xF0]);
        // A category above 15 cannot be a symbol's low half; no table holds it.
        if (Category > 15) RaiseMissingCode();
        PutCode(Run, AC[(Zeros << 4) | Category]);
        PutBits(Run, Bits, Category);
        Zeros = 0;
    }
    if (Zeros > 0) PutCode(Run, AC[0x00]);
}

// Writes the whole bytes; the bits of an incomplete last byte stay.
void WritePackedOutput(TTessel& T, TEncodeRun& Run)
{
    DrainWholeBytes(Run);
    if (!Run.Output.empty()) T.FData->WriteBuffer(Run.Output.data(), std::int64_t(Run.Output.size()));
    Run.Output.clear();
}

// Pads with 1 bits to a whole byte and writes everything pending.
void FlushPackedBits(TTessel& T, TEncodeRun& Run)
{
    const int Pad = (8 - Run.BitCount % 8) % 8;
    if (Pad) PutBits(Run, (1u << Pad) - 1, Pad);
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

}  // namespace

void TTessel::ConvertToYcc(TBitmap& Bitmap, TYccPlanes& Planes)
{
    const std::int32_t W = Bitmap.GetWidth();
    const std::int32_t H = Bitmap.GetHeight();
    const std::int32_t McuWidth = 8 * FComponents[0].HSampling;
    const std::int32_t McuHeight = 8 * FComponents[0].VSampling;
    if (McuWidth == 0 || McuHeight == 0) throw ETessel(TesselMessages::Unsupported);
    const std::int32_t PW = (W + McuWidth - 1) / McuWidth * McuWidth;
    const std::int32_t PH = (H + McuHeight - 1) / McuHeight * McuHeight;

    // Subsampling ratios of the chroma components (1 when a factor is zero).
    std::int32_t RH[3] = {1, 1, 1}, RV[3] = {1, 1, 1};
    for (int C = 1; C < 3; ++C) {
        if (FComponents[C].HSampling != 0 && FComponents[C].VSampling != 0) {
            RH[C] = FComponents[0].HSampling / FComponents[C].HSampling;
            RV[C] = FComponents[0].VSampling / FComponents[C].VSampling;
        }
    }
    for (auto& Plane : Planes) Plane.assign(std::size_t(PW) * std::size_t(PH), 128);

    const TYccProducts& P = YccProducts();
    std::uint8_t* const Y = Planes[0].data();
    std::uint8_t* const Chroma[3] = {nullptr, Planes[1].data(), Planes[2].data()};
    for (std::int32_t Row = 0; Row < H; ++Row) {
        const std::uint8_t* Pixel = Bitmap.ConstScanLine(Row);
        const std::size_t Line = std::size_t(Row) * std::size_t(PW);
        for (std::int32_t X = 0; X < W; ++X, Pixel += 3) {
            const std::uint8_t B = Pixel[0], G = Pixel[1], R = Pixel[2];
            const long double Luma = (P.YR[R] + P.YG[G]) + P.YB[B];
            const long double Cb = (P.CbR[R] - P.CbG[G]) + P.CbB[B];
            const long double Cr = (P.CrR[R] - P.CrG[G]) - P.CrB[B];
            std::uint8_t Sample[3];
            Sample[0] = ClampByte(std::llrint(Luma));
            Sample[1] = ClampByte(std::llrint(Cb) + 128);
            Sample[2] = ClampByte(std::llrint(Cr) + 128);
            Y[Line + std::size_t(X)] = Sample[0];
            for (int C = 1; C < 3; ++C) {
                std::uint8_t* const Plane = Chroma[C] + Line;
                Plane[X] = Sample[C];
                const std::int32_t Ratio = RH[C];
                if (Ratio <= 1) continue;
                // The first and the last pixel of each group of Ratio pixels are averaged into the
                // group's place. A group cut short by the right edge takes the last pixel, this
                // one, for its missing last pixel, as if the last column were repeated.
                if ((X + 1) % Ratio == 0)
                    Plane[(X + 1) / Ratio - 1] = std::uint8_t((Plane[X + 1 - Ratio] + Sample[C]) / 2);
                else if (X == W - 1)
                    Plane[X / Ratio] = std::uint8_t((Plane[X / Ratio * Ratio] + Sample[C]) / 2);
            }
        }
        // The first and the last row of each group of rows, both reduced already, are averaged
        // into the group's row; every chroma column takes part, the one cut short included. A
        // group cut short by the bottom edge takes the last row, this one, for its missing last
        // row.
        for (int C = 1; C < 3; ++C) {
            const std::int32_t Ratio = RV[C];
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
            const std::int32_t Columns = RH[C] > 1 ? (W + RH[C] - 1) / RH[C] : W;
            std::uint8_t* const Plane = Chroma[C];
            const std::uint8_t* const FirstRow = Plane + std::size_t(First) * std::size_t(PW);
            const std::uint8_t* const LastRow = Plane + Line;
            std::uint8_t* const TargetRow = Plane + std::size_t(Target) * std::size_t(PW);
            for (std::int32_t K = 0; K < Columns; ++K) TargetRow[K] = std::uint8_t((FirstRow[K] + LastRow[K]) / 2);
        }
    }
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
    if (!Run.Grey) {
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
    if (W > MaxFrameSide || H > MaxFrameSide) throw ETessel(TesselMessages::TooLargeToSave);

    Progress(TProgressStage::psStarting, 0, false, TRect{}, TesselMessages::StageStarting);
    FData = std::make_unique<TMemoryStream>();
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
            ConvertToYcc(*FBitmap, Run.Planes);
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
            Run.RowBuffer.reserve(std::size_t(Run.McusPerRow) * std::size_t(BlocksPerMcu) * 64);

            for (std::int64_t Q = 0; Q < Total; ++Q) {
                Progress(TProgressStage::psRunning, int(Q * 100 / Total), false, TRect{}, TesselMessages::StageEncoding);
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
                        // The nearest integer to the quotient, ties to even, divided in
                        // extended precision.
                        for (std::size_t I = 0; I < 64; ++I)
                            Run.RowBuffer.push_back(std::int16_t(std::llrint(
                                static_cast<long double>(FBlock[ZigZag[I]]) / static_cast<long double>(Table[I]))));
                    }
                }
                if ((Q + 1) % Run.McusPerRow == 0) {
                    Run.McuRow = std::int32_t(Q / Run.McusPerRow);
                    if (Options.OnMcuRow) Options.OnMcuRow(Run, Run.McuRow);
                    EncodeMcuRow(Run);
                    Run.RowBuffer.clear();
                    ++Run.RowsSinceRestart;
                    if (!Run.Grey && FRestartRows == Run.RowsSinceRestart && Q + 1 < Total) {
                        WriteRestartMarker(*this, Run);
                        Run.RowsSinceRestart = 0;
                    }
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
