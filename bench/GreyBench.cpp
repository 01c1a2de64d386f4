// GreyBench.cpp: ConvertToGrey on a 12-megapixel picture beside one pass that only copies it.
#include "app/Grey.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

using namespace monoka;

namespace {

// A 4000 × 3000 picture of smooth gradients with sensor-like noise: many distinct colours.
const TRaster& PhotoLike()
{
    static const TRaster Picture = [] {
        TRaster R;
        R.Width = 4000;
        R.Height = 3000;
        R.Pixels.resize(R.RowBytes() * std::size_t(R.Height));
        std::mt19937 Rng(7);
        for (int Y = 0; Y < R.Height; ++Y)
            for (int X = 0; X < R.Width; ++X) {
                std::uint8_t* P = &R.Pixels[R.RowBytes() * Y + 3 * std::size_t(X)];
                P[0] = std::uint8_t((X / 16 + Rng() % 9) & 0xFF);
                P[1] = std::uint8_t((Y / 12 + Rng() % 9) & 0xFF);
                P[2] = std::uint8_t(((X + Y) / 28 + Rng() % 9) & 0xFF);
            }
        return R;
    }();
    return Picture;
}

void BM_ConvertToGrey12MP(benchmark::State& State)
{
    const TFixedWeights Weights("289", "586", "114");
    for (auto _ : State) {
        State.PauseTiming();
        auto Input = std::make_unique<TRaster>(PhotoLike());  // the input copy is not timed
        State.ResumeTiming();
        TBitmapHandle Out = ConvertToGrey(std::move(Input), Weights);
        benchmark::DoNotOptimize(Out->Pixels.data());
    }
}

// Each row loop the processor has, on its own (argument: TGreyBuild's value).
void BM_ConvertToGreyBuild12MP(benchmark::State& State)
{
    const auto Build = static_cast<TGreyBuild>(State.range(0));
    if (!GreyBuildSupported(Build)) {
        State.SkipWithError("not on this processor");
        return;
    }
    const TFixedWeights Weights("289", "586", "114");
    for (auto _ : State) {
        State.PauseTiming();
        auto Input = std::make_unique<TRaster>(PhotoLike());
        State.ResumeTiming();
        TBitmapHandle Out = ConvertToGrey(std::move(Input), Weights, Build);
        benchmark::DoNotOptimize(Out->Pixels.data());
    }
}

// The yardstick: one pass that allocates a bitmap of the same size and copies the picture into it.
void BM_CopyPass12MP(benchmark::State& State)
{
    for (auto _ : State) {
        State.PauseTiming();
        auto Input = std::make_unique<TRaster>(PhotoLike());
        State.ResumeTiming();
        TBitmap B;
        B.SetSize(Input->Width, Input->Height);
        for (int Y = 0; Y < Input->Height; ++Y)
            std::memcpy(B.ScanLine(Y), Input->Pixels.data() + Input->RowBytes() * Y, Input->RowBytes());
        benchmark::DoNotOptimize(B.ConstScanLine(0));
    }
}

}  // namespace

// Wall time decides (the conversion spreads rows over the cores); the CPU time counts every thread.
// bench/compare runs the pair several times with --benchmark_min_time and takes the medians.
BENCHMARK(BM_ConvertToGrey12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ConvertToGreyBuild12MP)
    ->DenseRange(int(TGreyBuild::Scalar), int(TGreyBuild::Avx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_CopyPass12MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
