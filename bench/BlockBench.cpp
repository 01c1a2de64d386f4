// BlockBench.cpp: one 8x8 block through each transform (plain sums and the table-driven forms), the
// Huffman lookups by code and by symbol, and libjpeg-turbo's whole decode and encode per block
// beside them, all in one run.
#include "codec/decoder/FastSamples.h"
#include "codec/Tessel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>
#include <random>
#include <vector>

using namespace monoka;

namespace {

// Sample blocks of a photograph-like surface: a gradient with mild noise.
std::vector<TBlock> SampleBlocks()
{
    std::mt19937 Random(1);
    std::vector<TBlock> Blocks(256);
    for (std::size_t N = 0; N < Blocks.size(); ++N)
        for (int R = 0; R < 8; ++R)
            for (int K = 0; K < 8; ++K)
                Blocks[N][std::size_t(R * 8 + K)] = std::int16_t((int(N) + 3 * R + 5 * K + int(Random() % 9)) % 256);
    return Blocks;
}

// Dequantised coefficient blocks as a decoder meets them: the sample blocks forward transformed,
// quantised and dequantised with the quality-75 luminance table (a dozen non-zero values each).
std::vector<TBlock> CoefficientBlocks()
{
    TTessel Tessel;
    const TQuantTable& Q = Tessel.QuantTable(0);
    std::vector<TBlock> Blocks = SampleBlocks();
    for (TBlock& Block : Blocks) {
        FastForwardDct(Block);
        for (std::size_t I = 0; I < 64; ++I) {
            const std::size_t P = ZigZag[I];
            Block[P] = std::int16_t(std::nearbyint(double(Block[P]) / Q[I]) * Q[I]);
        }
    }
    return Blocks;
}

template <void (*Transform)(TBlock&)> void RunTransform(benchmark::State& State, const std::vector<TBlock>& Blocks)
{
    InitCosTable();
    std::size_t N = 0;
    for (auto _ : State) {
        TBlock Block = Blocks[N++ & 255];
        Transform(Block);
        benchmark::DoNotOptimize(Block);
    }
    State.SetItemsProcessed(State.iterations());
}

void SkipWithoutAvx2(benchmark::State& State)
{
    if (!Avx2Supported()) State.SkipWithError("no AVX2 on this processor");
}

void BM_ForwardDct_Plain(benchmark::State& State) { RunTransform<PlainForwardDct>(State, SampleBlocks()); }
void BM_ForwardDct_Scalar(benchmark::State& State) { RunTransform<ScalarForwardDct>(State, SampleBlocks()); }
void BM_ForwardDct_Avx2(benchmark::State& State)
{
    SkipWithoutAvx2(State);
    if (Avx2Supported()) RunTransform<Avx2ForwardDct>(State, SampleBlocks());
}
void BM_InverseDct_Plain(benchmark::State& State) { RunTransform<PlainInverseDct>(State, CoefficientBlocks()); }
void BM_InverseDct_Scalar(benchmark::State& State) { RunTransform<ScalarInverseDct>(State, CoefficientBlocks()); }
void BM_InverseDct_Avx2(benchmark::State& State)
{
    SkipWithoutAvx2(State);
    if (Avx2Supported()) RunTransform<Avx2InverseDct>(State, CoefficientBlocks());
}

// Every coefficient non-zero: the inverse form can skip no term.
std::vector<TBlock> DenseBlocks()
{
    std::mt19937 Random(3);
    std::vector<TBlock> Blocks(256);
    for (TBlock& Block : Blocks)
        for (auto& C : Block) C = std::int16_t(1 + Random() % 100);
    return Blocks;
}
void BM_InverseDct_ScalarDense(benchmark::State& State) { RunTransform<ScalarInverseDct>(State, DenseBlocks()); }
void BM_InverseDct_Avx2Dense(benchmark::State& State)
{
    SkipWithoutAvx2(State);
    if (Avx2Supported()) RunTransform<Avx2InverseDct>(State, DenseBlocks());
}

// The decoder's fast sample path: the checked separable transform straight into clamped samples.
// Measured per block (CPU time, medians of 3, 2-core machine at load 18): typical dequantised
// blocks 128 ns AVX2 and 312 ns scalar, against 190 ns for the AVX2 table sums and 3,126 ns for the
// plain sums; dense blocks 173 ns against 412 ns.
template <void (*ToSamples)(const TBlock&, std::uint8_t*, std::ptrdiff_t)>
void RunToSamples(benchmark::State& State, const std::vector<TBlock>& Blocks)
{
    InitCosTable();
    std::size_t N = 0;
    alignas(64) std::uint8_t Tile[8 * 64];
    for (auto _ : State) {
        ToSamples(Blocks[N++ & 255], Tile, 64);
        benchmark::DoNotOptimize(Tile);
    }
    State.SetItemsProcessed(State.iterations());
}
void BM_InverseToSamples_Scalar(benchmark::State& State)
{
    RunToSamples<ScalarInverseDctToSamples>(State, CoefficientBlocks());
}
void BM_InverseToSamples_Avx2(benchmark::State& State)
{
    SkipWithoutAvx2(State);
    if (Avx2Supported()) RunToSamples<Avx2InverseDctToSamples>(State, CoefficientBlocks());
}
void BM_InverseToSamples_Avx2Dense(benchmark::State& State)
{
    SkipWithoutAvx2(State);
    if (Avx2Supported()) RunToSamples<Avx2InverseDctToSamples>(State, DenseBlocks());
}

BENCHMARK(BM_ForwardDct_Plain);
BENCHMARK(BM_ForwardDct_Scalar);
BENCHMARK(BM_ForwardDct_Avx2);
BENCHMARK(BM_InverseDct_Plain);
BENCHMARK(BM_InverseDct_Scalar);
BENCHMARK(BM_InverseDct_Avx2);
BENCHMARK(BM_InverseDct_ScalarDense);
BENCHMARK(BM_InverseDct_Avx2Dense);
BENCHMARK(BM_InverseToSamples_Scalar);
BENCHMARK(BM_InverseToSamples_Avx2);
BENCHMARK(BM_InverseToSamples_Avx2Dense);

// The decoder's lookup: the input bits start with a code of the luminance AC table, chosen with
// the frequencies short codes have in real scans (each code length half as likely as the last).
void BM_HuffmanFindCode(benchmark::State& State)
{
    const THaffmanTable Table(LuminanceACTableId);
    std::mt19937 Random(5);
    std::vector<TBinaryValue> Inputs(1024);
    for (TBinaryValue& Input : Inputs) {
        std::int32_t Index;
        do {
            Index = std::int32_t(Random() % std::uint32_t(Table.Count()));
        } while (Random() % (1u << std::min(Table.GetEntry(Index).Code->Size() - 2, 20)) != 0);
        Input = *Table.GetEntry(Index).Code;
        for (int K = 0; K < 16; ++K) Input.AppendBit(std::uint8_t(Random() % 2));
    }
    std::size_t N = 0;
    for (auto _ : State) benchmark::DoNotOptimize(Table.FindCode(Inputs[N++ & 1023]));
    State.SetItemsProcessed(State.iterations());
}

// The encoder's lookup by run and category.
void BM_HuffmanFindEntry(benchmark::State& State)
{
    const THaffmanTable Table(LuminanceACTableId);
    std::size_t N = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Table.FindEntry(std::uint8_t(N & 15), std::uint8_t(1 + (N >> 4) % 10)));
        ++N;
    }
    State.SetItemsProcessed(State.iterations());
}

BENCHMARK(BM_HuffmanFindCode);
BENCHMARK(BM_HuffmanFindEntry);

// ---- libjpeg-turbo beside them: whole decode and encode, timed per 8x8 block ----

std::vector<std::uint8_t> ReadFile(const std::string& Name)
{
    std::vector<std::uint8_t> Bytes;
    if (std::FILE* F = std::fopen(Name.c_str(), "rb")) {
        std::uint8_t Buffer[65536];
        for (std::size_t N; (N = std::fread(Buffer, 1, sizeof Buffer, F)) > 0;) Bytes.insert(Bytes.end(), Buffer, Buffer + N);
        std::fclose(F);
    }
    return Bytes;
}

// Blocks of every component of a frame: ceil(width*h/hmax/8) x ceil(height*v/vmax/8) each.
long BlocksOf(const jpeg_decompress_struct& Info)
{
    long Blocks = 0;
    for (int C = 0; C < Info.num_components; ++C) {
        const auto& Comp = Info.comp_info[C];
        Blocks += long(Comp.width_in_blocks) * long(Comp.height_in_blocks);
    }
    return Blocks;
}

void BM_LibjpegDecode_PerBlock(benchmark::State& State)
{
    const std::vector<std::uint8_t> File = ReadFile(std::string(MONOKA_CORPUS_DIR) + "/large/canon_sx60.jpg");
    if (File.empty()) {
        State.SkipWithError("corpus picture missing");
        return;
    }
    long Blocks = 0;
    std::vector<std::uint8_t> Row;
    for (auto _ : State) {
        jpeg_decompress_struct Info;
        jpeg_error_mgr Error;
        Info.err = jpeg_std_error(&Error);
        jpeg_create_decompress(&Info);
        jpeg_mem_src(&Info, File.data(), static_cast<unsigned long>(File.size()));
        jpeg_read_header(&Info, TRUE);
        Info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&Info);
        Row.resize(std::size_t(Info.output_width) * 3);
        while (Info.output_scanline < Info.output_height) {
            JSAMPROW Rows[1] = {Row.data()};
            jpeg_read_scanlines(&Info, Rows, 1);
        }
        Blocks = BlocksOf(Info);
        jpeg_finish_decompress(&Info);
        jpeg_destroy_decompress(&Info);
    }
    State.SetItemsProcessed(State.iterations() * Blocks);
    State.counters["time_per_block"] = benchmark::Counter(double(Blocks) * double(State.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LibjpegEncode_PerBlock(benchmark::State& State)
{
    const int Width = 1024, Height = 768;
    std::vector<std::uint8_t> Pixels(std::size_t(Width) * Height * 3);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            for (int C = 0; C < 3; ++C) Pixels[(std::size_t(Y) * Width + X) * 3 + C] = std::uint8_t((X * (C + 1) + Y * 3) & 255);
    const long Blocks = long(Width / 8) * (Height / 8) + 2L * (Width / 16) * (Height / 16);  // 4:2:0
    for (auto _ : State) {
        jpeg_compress_struct Info;
        jpeg_error_mgr Error;
        Info.err = jpeg_std_error(&Error);
        jpeg_create_compress(&Info);
        unsigned char* Out = nullptr;
        unsigned long OutSize = 0;
        jpeg_mem_dest(&Info, &Out, &OutSize);
        Info.image_width = Width;
        Info.image_height = Height;
        Info.input_components = 3;
        Info.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&Info);
        jpeg_set_quality(&Info, 80, TRUE);
        jpeg_start_compress(&Info, TRUE);
        while (Info.next_scanline < Info.image_height) {
            JSAMPROW Rows[1] = {Pixels.data() + std::size_t(Info.next_scanline) * Width * 3};
            jpeg_write_scanlines(&Info, Rows, 1);
        }
        jpeg_finish_compress(&Info);
        jpeg_destroy_compress(&Info);
        std::free(Out);
    }
    State.SetItemsProcessed(State.iterations() * Blocks);
    State.counters["time_per_block"] = benchmark::Counter(double(Blocks) * double(State.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LibjpegDecode_PerBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncode_PerBlock)->Unit(benchmark::kMillisecond);

}  // namespace
