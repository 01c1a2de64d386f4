// main.cpp: monoka-cli, the desktop program's work without a display, for batches, scripts and tests.
#include "app/Commands.h"
#include "app/Convert.h"
#include "cli/CliOptions.h"
#include "cli/Decode.h"
#include "cli/Encode.h"
#include "cli/Info.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace monoka;
using namespace monoka::cli;

namespace {

std::mutex OutputLock;

// A progress bar on the terminal: files done plus the running file's percentage.
class TProgressBar {
public:
    TProgressBar(bool Enabled, std::size_t Files) : FEnabled(Enabled && isatty(STDERR_FILENO)), FFiles(Files) {}
    ~TProgressBar()
    {
        if (FEnabled) std::fputs("\n", stderr);
    }
    void FileProgress(int Percent)
    {
        if (!FEnabled) return;
        std::lock_guard<std::mutex> Guard(OutputLock);
        Draw(Percent);
    }
    void FileDone()
    {
        ++FDone;
        FileProgress(0);
    }

private:
    void Draw(int Percent) const
    {
        const double Fraction = FFiles ? (FDone + Percent / 100.0) / double(FFiles) : 1.0;
        const int Width = 40;
        const int Filled = std::clamp(int(Fraction * Width), 0, Width);
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(Filled, '#').c_str(), std::string(Width - Filled, ' ').c_str(),
                     std::size_t(FDone), FFiles);
        std::fflush(stderr);
    }
    bool FEnabled;
    std::size_t FFiles;
    std::atomic<std::size_t> FDone{0};
};

void ReportFileError(const std::string& File, const std::string& Message)
{
    std::lock_guard<std::mutex> Guard(OutputLock);
    std::fprintf(stderr, "\rmonoka-cli: %s: %s\n", File.c_str(), Message.c_str());
}

std::string OutputNameFor(const TOptions& O, const std::string& Input)
{
    if (!O.Output.empty()) return O.Output;
    return (std::filesystem::path(O.OutDir) / std::filesystem::path(Input).filename()).string();
}

int RunConvert(const TOptions& O)
{
    TConvertSettings Settings;
    Settings.Weights = TFixedWeights(O.Weights[0], O.Weights[1], O.Weights[2]);
    if (O.Quality) Settings.Quality = *O.Quality;
    Settings.Overwrite = O.Overwrite;
    if (!O.OutDir.empty() && !std::filesystem::is_directory(O.OutDir)) {
        throw TUsageError{"--out-dir " + O.OutDir + " is not a folder"};
    }

    TProgressBar Bar(O.Progress, O.Inputs.size());
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    auto Worker = [&] {
        for (std::size_t I = Next++; I < O.Inputs.size(); I = Next++) {
            const std::string& Input = O.Inputs[I];
            TConvertSettings Mine = Settings;
            Mine.OnProgress = [&Bar](int Percent, const std::string&) { Bar.FileProgress(Percent); };
            try {
                ConvertFile(Input, OutputNameFor(O, Input), Mine);
            } catch (const Exception& E) {
                Failed = true;
                ReportFileError(Input, E.Message());
            } catch (const std::bad_alloc&) {
                Failed = true;
                ReportFileError(Input, "メモリが不足しています");
            }
            Bar.FileDone();
        }
    };
    unsigned Jobs = O.Jobs > 0 ? unsigned(O.Jobs) : std::max(1u, std::thread::hardware_concurrency());
    Jobs = std::min<unsigned>(Jobs, unsigned(O.Inputs.size()));
    std::vector<std::thread> Threads;
    for (unsigned J = 1; J < Jobs; ++J) Threads.emplace_back(Worker);
    Worker();
    for (auto& T : Threads) T.join();
    return Failed ? 1 : 0;
}

int RunDecode(const TOptions& O) { return RunDecodeCommand(O); }

int RunEncode(const TOptions& O) { return RunEncodeCommand(O); }
int RunInfo(const TOptions& O) { return RunInfoCommand(O); }

}  // namespace

int main(int Argc, char** Argv)
{
    RegisterPlatformFileFormats();
    try {
        const TOptions O = ParseOptions(std::vector<std::string>(Argv + 1, Argv + Argc));
        if (O.Command == "convert") return RunConvert(O);
        if (O.Command == "decode") return RunDecode(O);
        if (O.Command == "encode") return RunEncode(O);
        return RunInfo(O);
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "monoka-cli: %s\n", E.Message.c_str());
        return 2;
    }
}
