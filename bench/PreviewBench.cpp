// PreviewBench.cpp: the open dialog's preview (MakePreview) of a 12-megapixel photo with and without
// its camera's EXIF thumbnail, and of a small file whose header claims 16000 x 16000 pixels.
#include "BenchFiles.h"
#include "app/Preview.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace monoka;

namespace {

// The files, written once into a temporary folder: 0 the photo without metadata, 1 the same with
// the corpus photo's EXIF block (its 160 x 120 thumbnail) after SOI, 2 that file's first half with
// a frame header claiming 16000 x 16000.
const std::string& PreviewFile(int Which)
{
    static const std::vector<std::string> Names = [] {
        static char Folder[] = "/tmp/monoka-preview-bench-XXXXXX";
        if (!mkdtemp(Folder)) std::abort();
        // The files go with the program.
        std::atexit([] {
            std::error_code Ignored;
            std::filesystem::remove_all(Folder, Ignored);
        });
        const std::unique_ptr<TMemoryStream> Photo = TwelveMegapixelFile();
        const auto* Bytes = static_cast<const std::uint8_t*>(Photo->Memory());
        std::vector<std::uint8_t> Bare(Bytes, Bytes + Photo->Size());
        TMemoryStream Corpus;
        Corpus.LoadFromFile(std::string(MONOKA_CORPUS_DIR) + "/large/canon_sx60.jpg");
        const auto* C = static_cast<const std::uint8_t*>(Corpus.Memory());
        // The corpus photo's APP1 follows its SOI; it goes after the new file's SOI.
        const std::size_t App1 = 4 + (std::size_t(C[4]) << 8 | C[5]);
        std::vector<std::uint8_t> WithExif(Bare.begin(), Bare.begin() + 2);
        WithExif.insert(WithExif.end(), C + 2, C + 2 + App1 - 2);
        WithExif.insert(WithExif.end(), Bare.begin() + 2, Bare.end());
        std::vector<std::uint8_t> Huge(WithExif.begin(), WithExif.begin() + std::ptrdiff_t(WithExif.size() / 2));
        for (std::size_t I = 2 + App1 - 2; I + 9 < Huge.size();) {
            if (Huge[I] != 0xFF) break;
            if (Huge[I + 1] == 0xC0) {
                Huge[I + 5] = Huge[I + 7] = 16000 >> 8;
                Huge[I + 6] = Huge[I + 8] = 16000 & 0xFF;
                break;
            }
            I += 2 + (std::size_t(Huge[I + 2]) << 8 | Huge[I + 3]);
        }
        std::vector<std::string> Out;
        for (const auto* File : {&Bare, &WithExif, &Huge}) {
            Out.push_back(std::string(Folder) + "/" + std::to_string(Out.size()) + ".jpg");
            std::FILE* F = std::fopen(Out.back().c_str(), "wb");
            if (!F || std::fwrite(File->data(), 1, File->size(), F) != File->size() || std::fclose(F) != 0) std::abort();
        }
        return Out;
    }();
    return Names[std::size_t(Which)];
}

void BM_Preview(benchmark::State& State)
{
    const std::string& File = PreviewFile(int(State.range(0)));
    for (auto _ : State) {
        TPreview Out;
        if (!MakePreview(File, 160, Out)) State.SkipWithError("no preview");
        benchmark::DoNotOptimize(Out.Bgr.data());
    }
    State.SetLabel(State.range(0) == 0 ? "12 MP, scaled decode" : State.range(0) == 1 ? "12 MP, EXIF thumbnail" : "16000x16000 header");
}
BENCHMARK(BM_Preview)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
