// ProgressBar.cpp: convert's progress bar on the terminal.
#include "cli/ProgressBar.h"

#include "cli/CliMessages.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace monoka::cli {

// Hours appear only from 3600 seconds on, so minutes are taken modulo 60 just in that form: 3725
// gives "1:02:05", while 125 gives "2:05" and 3599 gives "59:59".
std::string ClockText(long long Seconds)
{
    char Text[32];
    if (Seconds >= 3600) std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", Seconds / 3600, Seconds / 60 % 60, Seconds % 60);
    else std::snprintf(Text, sizeof Text, "%lld:%02lld", Seconds / 60, Seconds % 60);
    return Text;
}

// The bar draws only when it was asked for and standard error is a terminal. FRunning holds one
// percentage per job, all 0, so every Job passed in later must be below Jobs.
TProgressBar::TProgressBar(bool Wanted, std::size_t Files, unsigned Jobs)
    : FEnabled(Wanted && isatty(STDERR_FILENO)), FFiles(Files), FRunning(Jobs, 0)
{
}

TProgressBar::~TProgressBar()
{
    if (FEnabled) std::fputs("\n", stderr);
}

void TProgressBar::FileProgress(unsigned Job, int Percent)
{
    // Returns before taking the lock, since a disabled bar has nothing to redraw and keeps no
    // per-file percentages.
    if (!FEnabled) return;
    const std::lock_guard<std::mutex> Guard(FLock);
    // Redraws only when this job's percentage changed, so repeated reports of the same value write
    // nothing.
    if (FRunning[Job] == Percent) return;
    FRunning[Job] = Percent;
    Draw();
}

void TProgressBar::FileDone(unsigned Job, bool Skipped)
{
    // Counts are kept even when the bar is disabled, under the lock, because several jobs finish
    // concurrently.
    const std::lock_guard<std::mutex> Guard(FLock);
    ++FDone;
    if (Skipped) ++FSkipped;
    // The slot goes back to 0 so the finished file is counted once, in FDone, and not again
    // through its last percentage.
    FRunning[Job] = 0;
    if (FEnabled) Draw();
}

void TProgressBar::ReportError(const std::string& File, const TFailure& Failure)
{
    Print([&] { ReportFileFailure(File, Failure); });
}

void TProgressBar::ReportWarning(const std::string& File, const std::string& Message)
{
    Print([&] { ReportFileWarning(File, Message); });
}

void TProgressBar::ReportLine(const std::string& Message)
{
    Print([&] { std::fprintf(stderr, "monoka-cli: %s\n", Message.c_str()); });
}

template <class F> void TProgressBar::Print(F&& Line)
{
    // The lock is held across clearing, the message and the redraw, so another job's Draw cannot
    // land in the middle of the message line.
    const std::lock_guard<std::mutex> Guard(FLock);
    if (FEnabled) std::fputs("\r\033[K", stderr);  // the bar's line is cleared for the message
    Line();
    if (FEnabled) Draw();
}

void TProgressBar::Draw() const
{
    double Running = 0;
    for (const int Percent : FRunning) Running += Percent / 100.0;
    // With 10 files, 3 done and two running at 50 % and 20 %, Fraction is (3 + 0.7) / 10 = 0.37:
    // 14 of 40 cells are filled and " 37%  3/10" is shown. With no files, the bar is full.
    const double Fraction = FFiles ? (double(FDone) + Running) / double(FFiles) : 1.0;
    const int Width = 40;
    const int Filled = std::clamp(int(Fraction * Width), 0, Width);
    std::string Line = "\r[" + std::string(std::size_t(Filled), '#') + std::string(std::size_t(Width - Filled), ' ') + "] ";
    char Count[64];
    std::snprintf(Count, sizeof Count, "%3d%%  %zu/%zu", int(Fraction * 100), FDone, FFiles);
    Line += Count;
    // The time left at the pace of the work so far: skipped files took none, and the files still
    // to come are taken as converted.
    const double Worked = double(FDone - FSkipped) + Running;
    const double Left = double(FFiles - FDone) - Running;
    // With 60 s elapsed and 1 of the 3 done files skipped, Worked is 2.7 and Left is 6.3, giving
    // 60 * 6.3 / 2.7 + 0.5, that is 140 s or "2:20". The estimate is left out until some work is
    // done or once nothing is left.
    if (Worked > 0 && Left > 0) {
        const double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
        Line += "  " + FormatMessage(CliMessages::TimeLeft, {ClockText(static_cast<long long>(Elapsed * Left / Worked + 0.5))});
    }
    Line += "\033[K";  // the end of a longer line drawn before
    std::fputs(Line.c_str(), stderr);
    // The bar's line ends without a newline, so it is flushed to appear at once.
    std::fflush(stderr);
}

}  // namespace monoka::cli
