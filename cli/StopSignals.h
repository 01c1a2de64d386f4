// StopSignals.h: Ctrl+C (SIGINT) and SIGTERM during a batch: the first asks it to stop after the
// files at hand, a second ends the process at once, leaving no temporary file either way.
#pragma once

#include <atomic>

namespace monoka::cli {

// From Take() on, SIGINT and SIGTERM are taken by a thread of their own instead of ending the
// process where it stands (which would leave a file under a temporary name on a file system
// without unnamed files). Take them before any other thread starts: the threads started
// afterwards keep the signals blocked, as they must for that thread to get them. A signal the
// process was started with ignored (nohup, a background job of a script) stays ignored.
// The first signal sets Stop(): the batch starts no new file, and the files at hand are
// abandoned before their outputs are saved (TConvertSettings::Stop). A second one removes the
// named temporary files of the saves in progress and ends the process at once with the first's
// exit status (unnamed temporary files vanish with the process).
class TStopSignals {
public:
    // The process's one object (signals belong to the process), made and started by the first call.
    static TStopSignals& Take();

    const std::atomic<bool>& Stop() const { return FStop; }
    // The exit status a shell gives for the signal that stopped the batch (128 + its number:
    // 130 for SIGINT, 143 for SIGTERM); 0 while none came.
    int ExitStatus() const { return FExitStatus.load(); }

private:
    TStopSignals();

    std::atomic<bool> FStop{false};
    std::atomic<int> FExitStatus{0};
};

}  // namespace monoka::cli
