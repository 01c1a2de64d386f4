// DecodeBench.cpp: whole-file decoding by our codec beside libjpeg-turbo decoding the same bytes in
// the same run: the corpus's large 2048 x 1536 photograph and a 12-megapixel photograph made here
// from it (4000 x 3000, libjpeg-turbo, quality 90, 4:2:0). Compare the rows of one file: the ratio
// of our time to libjpeg-turbo's is the figure to watch. Times are wall times with the CPU time of
// the whole process beside them (our decode may run a second thread).
//   BM_DecodeOurs               the default: fast entropy decoding and fast sample path
//   BM_DecodeOursOneThread      the same on the caller's thread alone
//   BM_DecodeOursPlainSamples   fast entropy decoding, plain transform, placement and colour output
//   BM_DecodeOursPlainEntropy   plain entropy decoding, fast sample path
//   BM_DecodeLibjpegFloat       libjpeg-turbo's own decode with the float inverse DCT into memory
//                               (djpeg -dct float without the file write)
//   BM_DecodeLibjpegTurbo       the platform's JPEG picture (libjpeg-turbo's defaults, into a bitmap)
//
// Measured on the 12-megapixel photograph (medians of 5, a 2-core machine at load 18, where wall
// times mostly measure the wait for a core; process CPU time in brackets):
//   BM_DecodeOurs 868 ms (190 ms), one thread 1,125 ms (188 ms), plain samples (the sample path
//   before the fast one) 2,201 ms (398 ms), libjpeg-turbo float 779 ms (153 ms):
//   1.11 x libjpeg-turbo's wall time (1.24 x its CPU time), from 2.8 x (2.6 x) with plain samples.
// monoka-cli decode of ImageMagick's 4000 x 3000 quality-92 photo to a BMP file beside
// djpeg -dct float -ppm to a file, taking turns, medians of 7 at load 18: wall 0.70 s against
// 0.52 s (1.35 x), CPU 0.19 s against 0.08 s; before the fast sample path, at load 1.4: wall about
// 1.2 s against 0.2 s, CPU 0.43 s against 0.07 s.
// The same three on the 12-megapixel photograph at load 4.6, after the whole-MCU entropy decoder,
// the row-by-row colour conversion and the AVX-512 transform and conversion (medians of 5):
//   BM_DecodeOurs 121 ms (64 ms CPU), one thread 77 ms (50 ms), libjpeg-turbo float 202 ms (171 ms);
//   at the start of that work (load about 1): 199 ms (197 ms), one thread 228 ms (185 ms),
//   libjpeg-turbo float 231 ms (162 ms).

#include "BenchFiles.h"
#include "codec/Tessel.h"
#include "platform/JPEGImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace monoka;

namespace {

std::unique_ptr<TMemoryStream> LargeCorpusFile()
{
    auto Data = std::make_unique<TMemoryStream>();
    Data->LoadFromFile(std::string(MONOKA_CORPUS_DIR) + "/large/canon_sx60.jpg");
    return Data;
}

}  // namespace

// 4000 x 3000 pixels, each taken from the large photograph by bilinear interpolation, so that the
// picture has a photograph's detail and noise rather than flat areas.
std::unique_ptr<TMemoryStream> monoka::TwelveMegapixelFile()
{
    auto Source = LargeCorpusFile();
    TJPEGImage Small;
    Small.LoadFromStream(*Source);
    const TBitmap& From = Small.Bitmap();
    const int W = 4000, H = 3000, SW = const_cast<TBitmap&>(From).GetWidth(), SH = const_cast<TBitmap&>(From).GetHeight();
    TBitmap Big;
    Big.SetSize(W, H);
    for (int Y = 0; Y < H; ++Y) {
        const double Fy = (Y + 0.5) * SH / H - 0.5;
        const int Y0 = std::max(0, int(Fy)), Y1 = std::min(SH - 1, Y0 + 1);
        const double Dy = std::max(0.0, Fy - Y0);
        const std::uint8_t* R0 = From.ConstScanLine(Y0);
        const std::uint8_t* R1 = From.ConstScanLine(Y1);
        std::uint8_t* Out = Big.ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            const double Fx = (X + 0.5) * SW / W - 0.5;
            const int X0 = std::max(0, int(Fx)), X1 = std::min(SW - 1, X0 + 1);
            const double Dx = std::max(0.0, Fx - X0);
            for (int C = 0; C < 3; ++C) {
                const double Top = R0[3 * X0 + C] * (1 - Dx) + R0[3 * X1 + C] * Dx;
                const double Bottom = R1[3 * X0 + C] * (1 - Dx) + R1[3 * X1 + C] * Dx;
                Out[3 * X + C] = std::uint8_t(Top * (1 - Dy) + Bottom * Dy + 0.5);
            }
        }
    }
    TJPEGImage Encoder;
    Encoder.SetCompressionQuality(90);
    Encoder.Assign(&Big);
    auto Data = std::make_unique<TMemoryStream>();
    Encoder.SaveToStream(*Data);
    return Data;
}

namespace {

const TMemoryStream& File(int Which)
{
    static const std::unique_ptr<TMemoryStream> Large = LargeCorpusFile();
    static const std::unique_ptr<TMemoryStream> Twelve = TwelveMegapixelFile();
    return Which == 0 ? *Large : *Twelve;
}

void SetLabel(benchmark::State& State, int Which)
{
    State.SetLabel(Which == 0 ? "canon_sx60 2048x1536" : "made 4000x3000");
    State.counters["MPixel/s"] = benchmark::Counter(Which == 0 ? 2048.0 * 1536 / 1e6 : 12.0, benchmark::Counter::kIsIterationInvariantRate);
}

void OurDecode(benchmark::State& State, const TDecodeOptions& Options)
{
    const int Which = int(State.range(0));
    const TMemoryStream& Data = File(Which);
    for (auto _ : State) {
        TTessel T;
        T.FData = std::make_unique<TMemoryStream>();
        T.FData->WriteBuffer(Data.Memory(), const_cast<TMemoryStream&>(Data).Size());
        T.Decode(Options);
        benchmark::DoNotOptimize(T.FBitmap->ConstScanLine(0));
    }
    SetLabel(State, Which);
}

void BM_DecodeOurs(benchmark::State& State) { OurDecode(State, {}); }
void BM_DecodeOursOneThread(benchmark::State& State)
{
    TDecodeOptions Options;
    Options.Threads = 1;
    OurDecode(State, Options);
}
void BM_DecodeOursPlainSamples(benchmark::State& State)
{
    TDecodeOptions Options;
    Options.PlainSamples = true;
    OurDecode(State, Options);
}
void BM_DecodeOursPlainEntropy(benchmark::State& State)
{
    TDecodeOptions Options;
    Options.PlainEntropyDecoder = true;
    OurDecode(State, Options);
}

void BM_DecodeLibjpegFloat(benchmark::State& State)
{
    const int Which = int(State.range(0));
    TMemoryStream& Data = const_cast<TMemoryStream&>(File(Which));
    std::vector<std::uint8_t> Pixels;
    for (auto _ : State) {
        jpeg_decompress_struct Info;
        jpeg_error_mgr Errors;
        Info.err = jpeg_std_error(&Errors);
        jpeg_create_decompress(&Info);
        jpeg_mem_src(&Info, static_cast<const unsigned char*>(Data.Memory()), static_cast<unsigned long>(Data.Size()));
        jpeg_read_header(&Info, TRUE);
        Info.dct_method = JDCT_FLOAT;
        jpeg_start_decompress(&Info);
        const std::size_t RowBytes = std::size_t(Info.output_width) * std::size_t(Info.output_components);
        Pixels.resize(RowBytes * Info.output_height);
        while (Info.output_scanline < Info.output_height) {
            JSAMPROW Row = Pixels.data() + RowBytes * Info.output_scanline;
            jpeg_read_scanlines(&Info, &Row, 1);
        }
        jpeg_finish_decompress(&Info);
        jpeg_destroy_decompress(&Info);
        benchmark::DoNotOptimize(Pixels.data());
        std::vector<std::uint8_t>().swap(Pixels);  // a fresh picture each time, as ours
    }
    SetLabel(State, Which);
}

void BM_DecodeLibjpegTurbo(benchmark::State& State)
{
    const int Which = int(State.range(0));
    TMemoryStream& Data = const_cast<TMemoryStream&>(File(Which));
    for (auto _ : State) {
        Data.SetPosition(0);
        TJPEGImage Image;
        Image.LoadFromStream(Data);
        benchmark::DoNotOptimize(Image.Bitmap().ConstScanLine(0));
    }
    SetLabel(State, Which);
}

}  // namespace

#define MONOKA_DECODE_BENCHMARK(Name) \
    BENCHMARK(Name)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
MONOKA_DECODE_BENCHMARK(BM_DecodeOurs);
MONOKA_DECODE_BENCHMARK(BM_DecodeOursOneThread);
MONOKA_DECODE_BENCHMARK(BM_DecodeOursPlainSamples);
MONOKA_DECODE_BENCHMARK(BM_DecodeOursPlainEntropy);
MONOKA_DECODE_BENCHMARK(BM_DecodeLibjpegFloat);
MONOKA_DECODE_BENCHMARK(BM_DecodeLibjpegTurbo);
