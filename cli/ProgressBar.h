// ProgressBar.h: convert's progress bar on the terminal, with the time the batch has left.
#pragma once

#include "cli/Diagnostics.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace monoka::cli {

// The files done plus the running files' percentages, one slot per job, and an estimate of the
// time left. Drawn only when asked for and standard error is a terminal; the batch's lines on
// standard error are written through it, so that they stand on lines of their own.
class TProgressBar {
public:
    TProgressBar(bool Wanted, std::size_t Files, unsigned Jobs);
    ~TProgressBar();  // ends the bar's line
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void FileProgress(unsigned Job, int Percent);
    // Skipped: the file took no work, and the estimate leaves it out.
    void FileDone(unsigned Job, bool Skipped);
    void ReportError(const std::string& File, const TFailure& Failure);
    void ReportWarning(const std::string& File, const std::string& Message);
    // A line of the batch's own ("monoka-cli: MESSAGE").
    void ReportLine(const std::string& Message);

private:
    template <class F> void Print(F&& Line);
    void Draw() const;

    std::mutex FLock;
    bool FEnabled;
    std::size_t FFiles;
    std::size_t FDone = 0;
    std::size_t FSkipped = 0;
    std::vector<int> FRunning;
    std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

// Seconds as the progress bar's estimate shows them: "M:SS", or "H:MM:SS" from an hour on.
std::string ClockText(long long Seconds);

}  // namespace monoka::cli
