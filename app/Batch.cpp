// Batch.cpp: the batch conversion (Batch.h). Each job takes the next input and converts it on its
// own thread; a result is written only by the job that converts it and read after the jobs are
// joined (or through the done count, which orders the writes before it).
#include "app/Batch.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace monoka {

TBatchRun::TBatchRun(std::vector<std::string> Inputs, std::string OutFolder, TConvertSettings Settings, unsigned Jobs)
    : FSettings(std::move(Settings)), FJobs(Jobs)
{
    FResults.resize(Inputs.size());
    std::map<std::string, std::size_t> Taken;
    for (std::size_t I = 0; I < Inputs.size(); ++I) {
        TBatchResult& R = FResults[I];
        R.Input = std::move(Inputs[I]);
        R.Output = OutputNameInFolder(OutFolder, R.Input);
        // Two inputs of the same name would write one file: the first keeps it, the others fail
        // at once, whichever job would have come first.
        std::error_code Ignored;
        const std::string Key = std::filesystem::absolute(R.Output, Ignored).lexically_normal().string();
        if (!Taken.emplace(Key, I).second) {
            R.Status = TBatchResult::TStatus::Failed;
            R.Message = FormatMessage(BatchSameOutputMessage, {R.Output});
        }
    }
    FSettings.Stop = &FStop;
    FSettings.OnProgress = nullptr;
    FSettings.OnWarning = nullptr;
    if (FJobs == 0) FJobs = std::max(1u, std::thread::hardware_concurrency());
    FJobs = std::max(1u, std::min<unsigned>(FJobs, unsigned(std::max<std::size_t>(FResults.size(), 1))));
    // Jobs that fill every core each work on one thread, as monoka-cli's do.
    if (FJobs > 1 && FJobs * 2 > std::thread::hardware_concurrency()) FSettings.Threads = 1;
}

TBatchRun::~TBatchRun()
{
    Stop();
    Wait();
}

void TBatchRun::Start()
{
    if (!FThreads.empty() || FFinished) return;
    FRunning = FJobs;
    for (unsigned J = 0; J < FJobs; ++J) FThreads.emplace_back([this] { Work(); });
}

void TBatchRun::Wait()
{
    for (std::thread& T : FThreads)
        if (T.joinable()) T.join();
}

void TBatchRun::Work()
{
    TConvertSettings Mine = FSettings;
    std::error_code Unknown;  // a name that cannot be looked at is left to the conversion, which names the reason
    for (std::size_t I = FNext++; I < FResults.size(); I = FNext++) {
        TBatchResult& R = FResults[I];
        if (R.Status == TBatchResult::TStatus::Waiting) {
            if (FStop) {
                R.Status = TBatchResult::TStatus::Stopped;
            } else if (!Mine.Overwrite && std::filesystem::exists(R.Output, Unknown)) {
                R.Status = TBatchResult::TStatus::Failed;
                R.Message = FormatMessage(BatchOutputExistsMessage, {R.Output});
            } else {
                Mine.OnWarning = [&R](const std::string& Warning) { R.Warnings.push_back(Warning); };
                try {
                    ConvertFile(R.Input, R.Output, Mine);
                    R.Status = TBatchResult::TStatus::Converted;
                } catch (const EConvertStopped&) {
                    R.Status = TBatchResult::TStatus::Stopped;
                } catch (...) {
                    R.Status = TBatchResult::TStatus::Failed;
                    R.Message = CurrentExceptionMessage(BatchInternalErrorMessage);
                }
            }
        }
        ++FDone;
    }
    if (--FRunning == 0) FFinished = true;
}

}  // namespace monoka
