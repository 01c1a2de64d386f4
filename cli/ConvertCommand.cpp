// ConvertCommand.cpp: monoka-cli convert. Inputs come from the command line and the --files-from
// lists; jobs take groups of inputs that share an output; each input ends converted, skipped
// (--skip-existing) or failed, which the --report file records as it happens; SIGINT and SIGTERM
// stop the batch between files and at the save, and a summary closes it.
#include "cli/ConvertCommand.h"

#include "app/Convert.h"
#include "cli/BatchReport.h"
#include "cli/CliMessages.h"
#include "cli/Diagnostics.h"
#include "cli/FileList.h"
#include "cli/ProgressBar.h"
#include "cli/StopSignals.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace monoka::cli {

namespace {

using TClock = std::chrono::steady_clock;

std::string OutputNameFor(const TOptions& O, const std::string& Input)
{
    if (!O.Output.empty()) return O.Output;
    return OutputNameInFolder(O.OutDir, Input);
}

// Inputs grouped by the output they write, groups in the order of their first input. The inputs
// of one group run in their order on one job, so that two inputs with the same file name under
// --out-dir give the same files and messages whatever --jobs says.
std::vector<std::vector<std::size_t>> GroupByOutput(const TOptions& O, const std::vector<std::string>& Inputs)
{
    std::vector<std::vector<std::size_t>> Groups;
    std::map<std::string, std::size_t> GroupOf;
    for (std::size_t I = 0; I < Inputs.size(); ++I) {
        std::error_code Ignored;
        const std::string Key = std::filesystem::absolute(OutputNameFor(O, Inputs[I]), Ignored).lexically_normal().string();
        const auto [It, New] = GroupOf.emplace(Key, Groups.size());
        if (New) Groups.emplace_back();
        Groups[It->second].push_back(I);
    }
    return Groups;
}

void CheckOutDir(const std::string& OutDir)
{
    struct stat Info;
    if (::stat(OutDir.c_str(), &Info) != 0) {
        throw TUsageError{FormatMessage(CliMessages::OutDirUnusable, {OutDir, SystemErrorReason(errno)})};
    }
    if (!S_ISDIR(Info.st_mode)) throw TUsageError{FormatMessage(CliMessages::OutDirUnusable, {OutDir, CliMessages::NotAFolder})};
}

// A file's modification time, when it can be looked at.
bool ModificationTime(const std::string& FileName, timespec& Time)
{
    struct stat Info;
    if (::stat(FileName.c_str(), &Info) != 0) return false;
    Time = Info.st_mtim;
    return true;
}

bool Later(const timespec& A, const timespec& B) { return A.tv_sec != B.tv_sec ? A.tv_sec > B.tv_sec : A.tv_nsec > B.tv_nsec; }

std::string SecondsText(TClock::duration Time)
{
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.1f", std::chrono::duration<double>(Time).count());
    return Text;
}

}  // namespace

int RunConvertCommand(const TOptions& O)
{
    const TClock::time_point Start = TClock::now();
    // Before any thread starts, so that every thread leaves the signals to the one that waits.
    const TStopSignals& Signals = TStopSignals::Take();

    std::vector<std::string> Inputs = O.Inputs;
    for (const std::string& List : O.FilesFrom) ReadFileList(List, O.NullSeparated, Inputs);
    if (!O.Output.empty() && Inputs.size() > 1) {
        throw TUsageError{FormatMessage(CliMessages::OutputOfSeveral, {std::to_string(Inputs.size())})};
    }
    if (!O.OutDir.empty()) CheckOutDir(O.OutDir);
    std::unique_ptr<TBatchReport> Report;
    if (!O.Report.empty()) Report = std::make_unique<TBatchReport>(O.Report);

    TConvertSettings Settings;
    Settings.Weights = TFixedWeights(O.Weights[0], O.Weights[1], O.Weights[2]);
    if (O.Quality) Settings.Quality = *O.Quality;
    Settings.Overwrite = O.Overwrite;
    Settings.KeepMetadata = O.KeepMetadata;
    Settings.Stop = &Signals.Stop();

    const std::vector<std::vector<std::size_t>> Groups = GroupByOutput(O, Inputs);
    unsigned Jobs = O.Jobs > 0 ? unsigned(O.Jobs) : std::max(1u, std::thread::hardware_concurrency());
    Jobs = std::max(1u, std::min<unsigned>(Jobs, unsigned(Groups.size())));
    // Jobs that fill every core each work on one thread: handing work between threads then only
    // adds to the time the cores are busy.
    if (Jobs > 1 && Jobs * 2 > std::thread::hardware_concurrency()) Settings.Threads = 1;

    std::atomic<std::size_t> Next{0}, Converted{0}, Skipped{0}, Failed{0};
    std::atomic<bool> ReportFailed{false};
    {
        TProgressBar Bar(O.Progress, Inputs.size(), Jobs);
        auto Worker = [&](unsigned Job) {
            TConvertSettings Mine = Settings;
            Mine.OnProgress = [&Bar, Job](int Percent, const std::string&) { Bar.FileProgress(Job, Percent); };
            for (std::size_t G = Next++; G < Groups.size() && !Signals.Stop(); G = Next++) {
                // The output as it stood before the group's first input: a later input of the group
                // is not skipped for the output an earlier one has just written.
                timespec OutputTime{};
                const bool OutputStood = O.SkipExisting && ModificationTime(OutputNameFor(O, Inputs[Groups[G].front()]), OutputTime);
                for (const std::size_t I : Groups[G]) {
                    if (Signals.Stop()) break;
                    const TClock::time_point FileStart = TClock::now();
                    TReportEntry Entry;
                    Entry.Input = Inputs[I];
                    Entry.Output = OutputNameFor(O, Entry.Input);
                    timespec InputTime{};
                    const bool Skip = OutputStood && ModificationTime(Entry.Input, InputTime) && Later(OutputTime, InputTime);
                    if (Skip) {
                        Entry.Status = "skipped";
                        Entry.Message = CliMessages::SkippedAsNewer;
                        ++Skipped;
                    } else {
                        Mine.OnWarning = [&Bar, &Entry](const std::string& Warning) {
                            Entry.Warnings.push_back(Warning);
                            Bar.ReportWarning(Entry.Input, Warning);
                        };
                        try {
                            ConvertFile(Entry.Input, Entry.Output, Mine);
                            Entry.Status = "converted";
                            ++Converted;
                        } catch (const EConvertStopped&) {
                            break;  // left undone, as the files not started: no line, no count
                        } catch (...) {
                            const TFailure Failure = CurrentFailure();
                            Bar.ReportError(Entry.Input, Failure);
                            Entry.Status = "failed";
                            Entry.Message = Failure.Message;
                            ++Failed;
                        }
                    }
                    Bar.FileDone(Job, Skip);
                    if (Report) {
                        Entry.Milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FileStart).count();
                        const std::string Error = Report->Add(Entry);
                        if (!Error.empty()) {
                            ReportFailed = true;
                            Bar.ReportLine(Error);
                        }
                    }
                }
            }
        };
        std::vector<std::thread> Threads;
        for (unsigned J = 1; J < Jobs; ++J) Threads.emplace_back(Worker, J);
        Worker(0);
        for (auto& T : Threads) T.join();
    }

    const int Stopped = Signals.ExitStatus();
    const std::size_t Done = Converted + Skipped + Failed;
    const std::string Time = SecondsText(TClock::now() - Start);
    if (Stopped) {
        std::fprintf(stderr, "monoka-cli: %s\n",
                     FormatMessage(CliMessages::StoppedSummary, {std::to_string(Converted), std::to_string(Skipped), std::to_string(Failed),
                                                                std::to_string(Inputs.size() - Done), Time})
                         .c_str());
        return Stopped;
    }
    if (Inputs.size() > 1) {
        std::fprintf(stderr, "monoka-cli: %s\n",
                     FormatMessage(CliMessages::Summary, {std::to_string(Converted), std::to_string(Skipped), std::to_string(Failed), Time}).c_str());
    }
    return Failed || ReportFailed ? 1 : 0;
}

}  // namespace monoka::cli
