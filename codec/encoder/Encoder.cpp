// Encoder.cpp: baseline sequential encoding (ITU T.81 Annex F.1) of the 24-bit bitmap: JFIF colour
// conversion with chroma averaged in place, forward DCT, quantisation, and Huffman coding of one
// scan (interleaved Y, Cb, Cr; or Y alone, non-interleaved, for a grey picture).
//
// This file holds the plain encoder, the oracle of the faster one: the colour conversion of the
// whole picture into planes (ConvertToYcc, by ConvertPixel's extended-precision sums in
// YccConvert.h), each block through FBlock, ForwardDCT and one division per coefficient, and the
// plain Huffman coder, which appends every code to the bit string FBitBuffer after a lookup by run
// and category (T.81 F.1.2) and writes the whole bytes after each MCU row. Encode chooses between
// the plain machinery and the faster one, whose parts live beside it and give the same bytes: the
// packed Huffman coder (PackedHuffmanCoder.cpp), the MCU rows made from strips ahead of the coder
// (StripPlanes.h, RowMaker.h, RowPipeline.cpp) and their colour conversion (YccConvert.cpp). Both
// coders check every code they send: a table read from a file may lack a symbol, and the lookup
// would then answer with another symbol's code. The speed of both: bench/EncodeBench.cpp.
#include "codec/encoder/EncodeSteps.h"
#include "codec/encoder/RowPipeline.h"
#include "codec/encoder/ForwardTransform.h"
#include "codec/encoder/HuffmanCoder.h"
#include "codec/common/Rounding.h"
#include "codec/Tessel.h"
#include "codec/encoder/YccConvert.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

namespace monoka {

using detail::ConvertPixel;
using detail::FlushPackedBits;
using detail::LookUpAC;
using detail::LookUpDC;
using detail::PackedBlock;
using detail::PackedInterleavedRow;
using detail::PreparePackedCodes;
using detail::RaiseMissingCode;
using detail::TRowJob;
using detail::TRowPipeline;
using detail::TYccProducts;
using detail::TYccLayout;
using detail::WritePackedOutput;
using detail::YccLayout;
using detail::YccProducts;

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

}  // namespace

namespace detail {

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

}  // namespace detail

namespace {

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

}  // namespace

namespace detail {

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

}  // namespace detail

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

namespace detail {

std::size_t SetUpEncodeRun(TTessel& T, TEncodeRun& Run, std::int32_t W, std::int32_t H)
{
    CheckSampling(T, Run.Grey);
    T.FBitBuffer->Resize(0);
    if (Run.WholePlanes) T.ConvertToYcc(*T.FBitmap, Run.Planes);
    T.WriteHeaders(*T.FData);

    const std::int32_t H0 = T.FComponents[0].HSampling, V0 = T.FComponents[0].VSampling;
    Run.Width = W;
    Run.Height = H;
    Run.McusPerRow = (W + 8 * H0 - 1) / (8 * H0);
    Run.McuRows = (H + 8 * V0 - 1) / (8 * V0);
    Run.PlaneWidth = Run.McusPerRow * 8 * H0;
    Run.PlaneHeight = Run.McuRows * 8 * V0;
    Run.Pred = {0, 0, 0};
    Run.RestartNumber = 0;
    Run.RowsSinceRestart = 0;
    // The DRI segment holds FRestartRows MCU rows in 16 bits; markers placed by a count
    // it cannot hold would not be where a decoder looks for them.
    if (T.FRestartRows > 0 && std::int64_t(Run.McusPerRow) * T.FRestartRows != T.FRestartInterval)
        throw ETessel(TesselMessages::RestartIntervalTooLarge);
    if (Run.Grey) {
        Run.BlocksWide = (W + 7) / 8;
        Run.BlocksHigh = (H + 7) / 8;
        Run.ScanMcusLeft = std::int64_t(Run.BlocksWide) * Run.BlocksHigh;
        Run.RestartInterval = T.FRestartRows > 0 ? T.FRestartInterval : 0;
    }

    const int Components = Run.Grey ? 1 : 3;
    std::int32_t BlocksPerMcu = 0;
    for (int C = 0; C < Components; ++C) BlocksPerMcu += T.FComponents[C].HSampling * T.FComponents[C].VSampling;
    return std::size_t(Run.McusPerRow) * std::size_t(BlocksPerMcu) * 64;
}

TRowJob MakeRowJob(const TTessel& T, const TEncodeRun& Run, std::size_t RowValues)
{
    TRowJob Job;
    Job.Components = Run.Grey ? 1 : 3;
    for (int C = 0; C < Job.Components; ++C) {
        Job.H[C] = T.FComponents[C].HSampling;
        Job.V[C] = T.FComponents[C].VSampling;
        Job.Steps[std::size_t(C)] = QuantStepsOf(T.QuantTable(T.FComponents[C].QuantIndex));
    }
    Job.McusPerRow = Run.McusPerRow;
    Job.PlaneWidth = Run.PlaneWidth;
    Job.RowValues = RowValues;
    return Job;
}

void CodeMcuRow(TTessel& T, TEncodeRun& Run)
{
    T.EncodeMcuRow(Run);
    ++Run.RowsSinceRestart;
    if (!Run.Grey && T.FRestartRows == Run.RowsSinceRestart && Run.McuRow + 1 < Run.McuRows) {
        WriteRestartMarker(T, Run);
        Run.RowsSinceRestart = 0;
    }
}

void EndEncodeRun(TTessel& T, TEncodeRun& Run)
{
    Flush(T, Run);
    TTessel::WriteWord(*T.FData, MarkerEOI);
}

}  // namespace detail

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
    FSkippedBytes = 0;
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
        Run.WholePlanes = Options.WholePlanes;
        try {
            const std::size_t RowValues = detail::SetUpEncodeRun(*this, Run, W, H);
            const std::int64_t Total = std::int64_t(Run.McusPerRow) * Run.McuRows;
            const int Components = Run.Grey ? 1 : 3;

            // Codes the row buffer once an MCU row is complete, with a restart marker after it when due.
            const auto CodeRow = [&](std::int32_t McuRow) {
                Run.McuRow = McuRow;
                if (Options.OnMcuRow) Options.OnMcuRow(Run, Run.McuRow);
                detail::CodeMcuRow(*this, Run);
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
                const TRowJob Job = detail::MakeRowJob(*this, Run, RowValues);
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
        detail::EndEncodeRun(*this, Run);
    } catch (...) {
        FData.reset();
        FBitBuffer->Resize(0);
        throw;
    }
}

}  // namespace monoka
