// Batch.h: many photos converted into one folder on every core, as the desktop program's batch
// conversion runs it: each file exactly as monoka-cli convert --out-dir makes it, a stop that
// leaves no partial file, and each file's result for the summary.
#pragma once

#include "app/Convert.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monoka {

struct TBatchResult {
    enum class TStatus { Waiting, Converted, Failed, Stopped };
    std::string Input, Output;
    TStatus Status = TStatus::Waiting;
    std::string Message;                // the failure's text
    std::vector<std::string> Warnings;  // of a damaged input that still converted
};

// A second input whose file name (under the output folder) another input already has.
inline constexpr const char* BatchSameOutputMessage = "出力ファイル %s は、この一括変換の別のファイルと同じ名前です";

// An output that exists when the batch may not replace it.
inline constexpr const char* BatchOutputExistsMessage = "出力ファイル %s は既に存在します";
// A failure that is none of the library's (a fault of the program itself).
inline constexpr const char* BatchInternalErrorMessage = "内部エラーが発生しました";

// Converts Inputs into OutFolder with Settings (its Stop and progress members are the run's own)
// on Jobs threads (0: one per core), each file on one thread, as monoka-cli convert --jobs does.
// Start returns at once; the state can be read from any thread meanwhile.
class TBatchRun {
public:
    TBatchRun(std::vector<std::string> Inputs, std::string OutFolder, TConvertSettings Settings, unsigned Jobs = 0);
    ~TBatchRun();  // stops and waits
    TBatchRun(const TBatchRun&) = delete;
    TBatchRun& operator=(const TBatchRun&) = delete;

    void Start();
    // Files not yet begun are left, a file being converted is abandoned before its save (no
    // output, no temporary file): both end as Stopped.
    void Stop() { FStop = true; }
    bool Stopping() const { return FStop.load(); }
    bool Finished() const { return FFinished.load(); }
    void Wait();
    std::size_t Count() const { return FResults.size(); }
    std::size_t Done() const { return FDone.load(); }
    // After Finished: every input's result, in the inputs' order.
    const std::vector<TBatchResult>& Results() const { return FResults; }

private:
    void Work();

    std::vector<TBatchResult> FResults;
    TConvertSettings FSettings;
    unsigned FJobs;
    std::atomic<bool> FStop{false};
    std::atomic<std::size_t> FNext{0}, FDone{0};
    std::atomic<unsigned> FRunning{0};
    std::atomic<bool> FFinished{false};
    std::vector<std::thread> FThreads;
};

}  // namespace monoka
