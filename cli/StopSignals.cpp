// StopSignals.cpp: the stop signals taken by a thread that waits for them (sigwait), so that what
// they do is ordinary code (a flag, the removal of temporary files) rather than a signal handler's.
#include "cli/StopSignals.h"

#include "platform/Streams.h"

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace monoka::cli {

TStopSignals& TStopSignals::Take()
{
    // Never destroyed: its thread waits for as long as the process lives.
    static TStopSignals* const Signals = new TStopSignals;
    return *Signals;
}

TStopSignals::TStopSignals()
{
    sigset_t Taken;
    sigemptyset(&Taken);
    for (const int Signal : {SIGINT, SIGTERM}) {
        struct sigaction Current{};
        if (sigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler != SIG_IGN) sigaddset(&Taken, Signal);
    }
    if (sigisemptyset(&Taken)) return;
    pthread_sigmask(SIG_BLOCK, &Taken, nullptr);
    std::thread([this, Taken] {
        for (int Count = 0;;) {
            int Signal = 0;
            if (sigwait(&Taken, &Signal) != 0) continue;
            if (Count++ == 0) {
                FExitStatus = 128 + Signal;
                FStop = true;
                continue;
            }
            TSafeFile::RemoveTemporaryFilesForExit();
            _exit(FExitStatus.load());
        }
    }).detach();
}

}  // namespace monoka::cli
