// main.cpp: monoka-cli, the desktop program's work without a display, for batches, scripts and tests.
#include "app/Commands.h"
#include "app/Convert.h"
#include "cli/CliOptions.h"
#include "cli/Decode.h"
#include "cli/Encode.h"
#include "cli/Help.h"
#include "cli/Info.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/JPEGImage.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace monoka;
using namespace monoka::cli;

namespace {

// A progress bar on the terminal: the files done plus the running files' percentages, one slot
// per job. Error lines are written through it, so that they stand on lines of their own.
class TProgressBar {
public:
    TProgressBar(bool Wanted, std::size_t Files, unsigned Jobs)
        : FEnabled(Wanted && isatty(STDERR_FILENO)), FFiles(Files), FRunning(Jobs, 0)
    {
    }
    ~TProgressBar()
    {
        if (FEnabled) std::fputs("\n", stderr);
    }
    void FileProgress(unsigned Job, int Percent)
    {
        if (!FEnabled) return;
        std::lock_guard<std::mutex> Guard(FLock);
        if (FRunning[Job] == Percent) return;
        FRunning[Job] = Percent;
        Draw();
    }
    void FileDone(unsigned Job)
    {
        if (!FEnabled) return;
        std::lock_guard<std::mutex> Guard(FLock);
        ++FDone;
        FRunning[Job] = 0;
        Draw();
    }
    void ReportError(const std::string& File, const std::string& Message)
    {
        Print([&] { ReportFileFailure(File, Message); });
    }
    void ReportWarning(const std::string& File, const std::string& Message)
    {
        Print([&] { ReportFileWarning(File, Message); });
    }

private:
    template <class F>
    void Print(F&& Line)
    {
        std::lock_guard<std::mutex> Guard(FLock);
        if (FEnabled) std::fputs("\r\033[K", stderr);  // the bar's line is cleared for the message
        Line();
        if (FEnabled) Draw();
    }

    void Draw() const
    {
        double Done = double(FDone);
        for (int Percent : FRunning) Done += Percent / 100.0;
        const double Fraction = FFiles ? Done / double(FFiles) : 1.0;
        const int Width = 40;
        const int Filled = std::clamp(int(Fraction * Width), 0, Width);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %zu/%zu", std::string(std::size_t(Filled), '#').c_str(),
                     std::string(std::size_t(Width - Filled), ' ').c_str(), int(Fraction * 100), FDone, FFiles);
        std::fflush(stderr);
    }

    std::mutex FLock;
    bool FEnabled;
    std::size_t FFiles;
    std::size_t FDone = 0;
    std::vector<int> FRunning;
};

std::string OutputNameFor(const TOptions& O, const std::string& Input)
{
    if (!O.Output.empty()) return O.Output;
    return (std::filesystem::path(O.OutDir) / std::filesystem::path(Input).filename()).string();
}

// Inputs grouped by the output they write, groups in the order of their first input. The inputs
// of one group run in their order on one job, so that two inputs with the same file name under
// --out-dir give the same files and messages whatever --jobs says.
std::vector<std::vector<std::size_t>> GroupByOutput(const TOptions& O)
{
    std::vector<std::vector<std::size_t>> Groups;
    std::map<std::string, std::size_t> GroupOf;
    for (std::size_t I = 0; I < O.Inputs.size(); ++I) {
        std::error_code Ignored;
        const std::string Key = std::filesystem::absolute(OutputNameFor(O, O.Inputs[I]), Ignored).lexically_normal().string();
        const auto [It, New] = GroupOf.emplace(Key, Groups.size());
        if (New) Groups.emplace_back();
        Groups[It->second].push_back(I);
    }
    return Groups;
}

int RunConvert(const TOptions& O)
{
    TConvertSettings Settings;
    Settings.Weights = TFixedWeights(O.Weights[0], O.Weights[1], O.Weights[2]);
    if (O.Quality) Settings.Quality = *O.Quality;
    Settings.Overwrite = O.Overwrite;
    Settings.KeepMetadata = O.KeepMetadata;
    if (!O.OutDir.empty() && !std::filesystem::is_directory(O.OutDir)) {
        throw TUsageError{"--out-dir " + O.OutDir + " is not a folder"};
    }

    const std::vector<std::vector<std::size_t>> Groups = GroupByOutput(O);
    unsigned Jobs = O.Jobs > 0 ? unsigned(O.Jobs) : std::max(1u, std::thread::hardware_concurrency());
    Jobs = std::max(1u, std::min<unsigned>(Jobs, unsigned(Groups.size())));
    // Jobs that fill every core each work on one thread: handing work between threads then only
    // adds to the time the cores are busy.
    if (Jobs > 1 && Jobs * 2 > std::thread::hardware_concurrency()) Settings.Threads = 1;

    TProgressBar Bar(O.Progress, O.Inputs.size(), Jobs);
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    auto Worker = [&](unsigned Job) {
        TConvertSettings Mine = Settings;
        Mine.OnProgress = [&Bar, Job](int Percent, const std::string&) { Bar.FileProgress(Job, Percent); };
        for (std::size_t G = Next++; G < Groups.size(); G = Next++) {
            for (const std::size_t I : Groups[G]) {
                const std::string& Input = O.Inputs[I];
                Mine.OnWarning = [&Bar, &Input](const std::string& Warning) { Bar.ReportWarning(Input, Warning); };
                try {
                    ConvertFile(Input, OutputNameFor(O, Input), Mine);
                } catch (const Exception& E) {
                    Failed = true;
                    Bar.ReportError(Input, E.Message());
                } catch (const std::bad_alloc&) {
                    Failed = true;
                    Bar.ReportError(Input, OutOfMemoryMessage);
                } catch (const std::exception& E) {
                    Failed = true;
                    Bar.ReportError(Input, E.what());
                }
                Bar.FileDone(Job);
            }
        }
    };
    std::vector<std::thread> Threads;
    for (unsigned J = 1; J < Jobs; ++J) Threads.emplace_back(Worker, J);
    Worker(0);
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
    RegisterJpegImageFormat();
    const TTesselFormatRegistration TesselFormat;
    try {
        const TOptions O = ParseOptions(std::vector<std::string>(Argv + 1, Argv + Argc));
        if (O.Command == "help") {
            std::fputs((O.Inputs.empty() ? HelpText() : CommandHelpText(O.Inputs[0])).c_str(), stdout);
            return 0;
        }
        if (O.Command == "version") {
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        }
        if (O.Command == "convert") return RunConvert(O);
        if (O.Command == "decode") return RunDecode(O);
        if (O.Command == "encode") return RunEncode(O);
        return RunInfo(O);
    } catch (const TUsageError& E) {
        std::fprintf(stderr, "monoka-cli: %s\n", E.Message.c_str());
        return 2;
    }
}
