// EncodeBench.cpp: whole-picture encoding at quality 80, our encoder beside libjpeg-turbo's on the
// same pixels in the same run: the corpus's 2048 x 1536 photograph, a 12-megapixel picture made
// from it (4096 x 3072, each pixel interpolated from its neighbours), and that picture in grey as
// monoka-cli convert saves it (blue = green = red + 1 for most pixels).
//
//   monoka_bench --benchmark_filter=Encode
//
// Compare the times of the Monoka and LibjpegFloat lines of one picture: their ratio is the
// figure. Wall time counts (the faster machinery makes MCU rows on a second core); OneThread shows
// the work of one core. Measured on the 2-core machine under a load of 13 to 19 (wall times there
// say little), 12-megapixel picture, medians of 5 to 7, CPU time of one core:
//   before the faster machinery   225 ms, 7.0 x libjpeg-turbo's float DCT (32 ms)
//   after, colour photograph      102 ms, 3.1 x (on two threads the caller's share is 65 ms)
//   after, convert's grey picture 136 ms, 4.2 x
// Then (near-grey table, AVX-512 transform and conversion, packed coder in registers, the coded
// stream's room reserved; load 5 on the 2 cores, medians of 5, libjpeg-turbo in the same run):
//   colour photograph             44.5 ms, 1.43 x (31.2 ms)
//   convert's grey picture        36.5 ms, 1.22 x (30.0 ms)
// Per block (SeparableForwardDct, ForwardAndQuantise) and per row of pixels (ConvertRows) the
// builds are timed side by side:
//   monoka_bench --benchmark_filter='Separable|ForwardAndQuantise|ConvertRows'
#include "codec/encoder/EncodeRun.h"
#include "codec/encoder/ForwardTransform.h"
#include "codec/Tessel.h"
#include "platform/JPEGImage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <memory>
#include <string>

using namespace monoka;

namespace {

struct TPictures {
    TBitmap Photo;  // canon_sx60.jpg as libjpeg-turbo decodes it
    TBitmap Large;  // twice its width and height
    TBitmap Grey;   // Large turned grey as convert's pictures are: blue = green = red + 1
};

void Upscale(const TBitmap& Source, TBitmap& Target)
{
    auto& S = const_cast<TBitmap&>(Source);
    const int W = S.GetWidth(), H = S.GetHeight();
    Target.SetSize(2 * W, 2 * H);
    for (int Y = 0; Y < 2 * H; ++Y) {
        const int Y0 = Y / 2, Y1 = std::min(Y0 + (Y & 1), H - 1);
        const std::uint8_t* A = Source.ConstScanLine(Y0);
        const std::uint8_t* B = Source.ConstScanLine(Y1);
        std::uint8_t* Out = Target.ScanLine(Y);
        for (int X = 0; X < 2 * W; ++X) {
            const int X0 = X / 2, X1 = std::min(X0 + (X & 1), W - 1);
            for (int K = 0; K < 3; ++K)
                Out[3 * X + K] = std::uint8_t((A[3 * X0 + K] + A[3 * X1 + K] + B[3 * X0 + K] + B[3 * X1 + K] + 2) / 4);
        }
    }
}

TPictures& Pictures()
{
    static TPictures* P = [] {
        auto* Result = new TPictures;
        TJPEGImage Jpeg;
        Jpeg.LoadFromFile(std::string(MONOKA_CORPUS_DIR) + "/large/canon_sx60.jpg");
        Result->Photo.Assign(&Jpeg.Bitmap());
        Upscale(Result->Photo, Result->Large);
        Result->Grey.Assign(&Result->Large);
        for (int Y = 0; Y < Result->Grey.GetHeight(); ++Y) {
            std::uint8_t* Row = Result->Grey.ScanLine(Y);
            // As ConvertToGrey leaves most pixels: blue = green = red + 1 (Cr on an exact decimal half).
            for (int X = 0; X < Result->Grey.GetWidth(); ++X) {
                Row[3 * X] = Row[3 * X + 1];
                Row[3 * X + 2] = std::uint8_t(Row[3 * X + 1] > 0 ? Row[3 * X + 1] - 1 : 0);
            }
        }
        return Result;
    }();
    return *P;
}

TBitmap& Picture(int Which) { return Which == 0 ? Pictures().Photo : Which == 1 ? Pictures().Large : Pictures().Grey; }

void SetLabel(benchmark::State& State, TBitmap& B)
{
    State.SetLabel(std::to_string(B.GetWidth()) + "x" + std::to_string(B.GetHeight()));
    State.counters["MP/s"] = benchmark::Counter(double(B.GetWidth()) * B.GetHeight() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void EncodeMonoka(benchmark::State& State, bool Plain, int Threads = 0)
{
    TBitmap& B = Picture(int(State.range(0)));
    TEncodeOptions Options;
    Options.PlainEntropyCoder = Plain;
    Options.WholePlanes = Plain;
    Options.Threads = Threads;
    std::size_t Bytes = 0;
    for (auto _ : State) {
        TTessel T;
        T.Assign(&B);
        T.SetQuality(80);
        T.Encode(Options);
        Bytes = std::size_t(T.FData->Size());
        benchmark::DoNotOptimize(Bytes);
    }
    State.counters["bytes"] = double(Bytes);
    SetLabel(State, B);
}

void BM_EncodeMonoka(benchmark::State& State) { EncodeMonoka(State, false); }
void BM_EncodeMonokaOneThread(benchmark::State& State) { EncodeMonoka(State, false, 1); }
// The plain machinery: whole planes and the bit-string coder.
void BM_EncodeMonokaPlain(benchmark::State& State) { EncodeMonoka(State, true); }

// libjpeg-turbo with its defaults (4:2:0, the integer DCT with its SIMD paths, standard tables),
// or the float DCT.
void EncodeLibjpeg(benchmark::State& State, J_DCT_METHOD Method)
{
    TBitmap& B = Picture(int(State.range(0)));
    const int W = B.GetWidth(), H = B.GetHeight();
    std::size_t Bytes = 0;
    for (auto _ : State) {
        jpeg_compress_struct Cinfo;
        jpeg_error_mgr Err;
        Cinfo.err = jpeg_std_error(&Err);  // the corpus picture is sound; no error path is needed
        jpeg_create_compress(&Cinfo);
        unsigned char* Out = nullptr;
        unsigned long OutSize = 0;
        jpeg_mem_dest(&Cinfo, &Out, &OutSize);
        Cinfo.image_width = JDIMENSION(W);
        Cinfo.image_height = JDIMENSION(H);
        Cinfo.input_components = 3;
        Cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&Cinfo);
        Cinfo.dct_method = Method;
        jpeg_set_quality(&Cinfo, 80, TRUE);
        jpeg_start_compress(&Cinfo, TRUE);
        while (Cinfo.next_scanline < Cinfo.image_height) {
            JSAMPROW Row = const_cast<std::uint8_t*>(B.ConstScanLine(int(Cinfo.next_scanline)));
            jpeg_write_scanlines(&Cinfo, &Row, 1);
        }
        jpeg_finish_compress(&Cinfo);
        jpeg_destroy_compress(&Cinfo);
        Bytes = OutSize;
        std::free(Out);
    }
    State.counters["bytes"] = double(Bytes);
    SetLabel(State, B);
}

void BM_EncodeLibjpeg(benchmark::State& State) { EncodeLibjpeg(State, JDCT_ISLOW); }
void BM_EncodeLibjpegFloat(benchmark::State& State) { EncodeLibjpeg(State, JDCT_FLOAT); }

// One block at a time from the photograph's pixels (its green bytes as a plane): the separable
// forward DCT of each build, and the chosen build with quantisation, per block.
struct TGreenPlane {
    std::vector<std::uint8_t> Samples;
    int Width = 0, Height = 0;
};

const TGreenPlane& GreenPlane()
{
    static const TGreenPlane Plane = [] {
        TGreenPlane P;
        TBitmap& B = Picture(0);
        P.Width = B.GetWidth() / 8 * 8;
        P.Height = B.GetHeight() / 8 * 8;
        P.Samples.resize(std::size_t(P.Width) * std::size_t(P.Height));
        for (int Y = 0; Y < P.Height; ++Y)
            for (int X = 0; X < P.Width; ++X) P.Samples[std::size_t(Y) * std::size_t(P.Width) + std::size_t(X)] = B.ConstScanLine(Y)[3 * X + 1];
        return P;
    }();
    return Plane;
}

template <typename TBody> void RunBlocks(benchmark::State& State, TBody Body)
{
    InitCosTable();
    const TGreenPlane& P = GreenPlane();
    const int BlocksWide = P.Width / 8, Blocks = BlocksWide * (P.Height / 8);
    int N = 0;
    for (auto _ : State) {
        const std::uint8_t* Samples = P.Samples.data() + std::size_t(N / BlocksWide) * 8 * std::size_t(P.Width) + std::size_t(N % BlocksWide) * 8;
        Body(Samples, std::ptrdiff_t(P.Width));
        if (++N == Blocks) N = 0;
    }
    State.SetItemsProcessed(State.iterations());
}

void BM_SeparableForwardDct(benchmark::State& State, bool (*Forward)(const std::uint8_t*, std::ptrdiff_t, TBlock&), bool Usable)
{
    if (!Usable) {
        State.SkipWithError("this processor lacks the build's instructions");
        return;
    }
    RunBlocks(State, [&](const std::uint8_t* Samples, std::ptrdiff_t Stride) {
        TBlock Block;
        Forward(Samples, Stride, Block);
        benchmark::DoNotOptimize(Block);
    });
}

void BM_ForwardAndQuantise(benchmark::State& State)
{
    TTessel T;
    T.SetQuality(80);
    const TQuantSteps Steps = QuantStepsOf(T.QuantTable(0));
    RunBlocks(State, [&](const std::uint8_t* Samples, std::ptrdiff_t Stride) {
        std::int16_t Out[64];
        ForwardAndQuantise(Samples, Stride, Steps, Out);
        benchmark::DoNotOptimize(Out);
    });
}

// The integer colour conversion of the 12-megapixel picture's rows (colour, then grey), per build.
void BM_ConvertRows(benchmark::State& State, TYccBuild Build)
{
    if (!YccBuildSupported(Build)) {
        State.SkipWithError("this processor lacks the build's instructions");
        return;
    }
    TBitmap& B = Picture(int(State.range(0)));
    std::vector<std::uint8_t> Y(std::size_t(B.GetWidth())), Cb(Y.size()), Cr(Y.size());
    for (auto _ : State)
        for (int Row = 0; Row < B.GetHeight(); ++Row) {
            IntegerYccRow(B.ConstScanLine(Row), B.GetWidth(), Y.data(), Cb.data(), Cr.data(), Build);
            benchmark::DoNotOptimize(Y.data());
        }
    SetLabel(State, B);
}

BENCHMARK_CAPTURE(BM_ConvertRows, Scalar, TYccBuild::Scalar)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, Avx2, TYccBuild::Avx2)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertRows, Avx512, TYccBuild::Avx512)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// The packed coder alone: every MCU row of the 12-megapixel picture's coefficients (captured once
// from an encoding) coded again into a memory stream.
void BM_PackedCoder(benchmark::State& State)
{
    TBitmap& B = Picture(int(State.range(0)));
    static std::vector<std::vector<std::int16_t>> Rows[3];
    std::vector<std::vector<std::int16_t>>& Captured = Rows[State.range(0)];
    if (Captured.empty()) {
        TTessel T;
        T.Assign(&B);
        T.SetQuality(80);
        TEncodeOptions Options;
        Options.OnMcuRow = [&](const TEncodeRun& Run, std::int32_t) { Captured.push_back(Run.RowBuffer); };
        T.Encode(Options);
    }
    std::size_t Bytes = 0;
    for (auto _ : State) {
        TTessel T;
        T.SetQuality(80);
        T.PrepareHuffmanTables(true);
        T.FData = std::make_unique<TMemoryStream>();
        T.FData->Reserve(std::int64_t(B.GetWidth()) * B.GetHeight() / 2);
        TEncodeRun Run;
        Run.McusPerRow = (B.GetWidth() + 15) / 16;
        for (std::size_t Row = 0; Row < Captured.size(); ++Row) {
            Run.McuRow = std::int32_t(Row);
            Run.RowBuffer.swap(Captured[Row]);
            T.EncodeMcuRow(Run);
            Run.RowBuffer.swap(Captured[Row]);
        }
        Bytes = std::size_t(T.FData->Size());
    }
    State.counters["bytes"] = double(Bytes);
    SetLabel(State, B);
}

BENCHMARK(BM_PackedCoder)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_SeparableForwardDct, Scalar, &ScalarSeparableForwardDct, true);
BENCHMARK_CAPTURE(BM_SeparableForwardDct, Avx2, &Avx2SeparableForwardDct, Avx2Supported());
BENCHMARK_CAPTURE(BM_SeparableForwardDct, Avx512, &Avx512SeparableForwardDct, Avx512Supported());
BENCHMARK(BM_ForwardAndQuantise);

// Argument 0: the photograph; 1: the 12-megapixel picture; 2: the same in grey.
BENCHMARK(BM_EncodeMonoka)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeMonokaOneThread)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibjpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeLibjpegFloat)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeMonokaPlain)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
