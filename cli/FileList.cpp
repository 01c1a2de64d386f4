// FileList.cpp: reading convert's --files-from lists with the system's reads, which take pipes,
// FIFOs and terminals as well as files (the platform's file streams read regular files only).
#include "cli/FileList.h"

#include "cli/CliMessages.h"
#include "cli/CliOptions.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace monoka::cli {

namespace {

[[noreturn]] void RaiseUnreadable(const std::string& Name, int Error)
{
    throw TUsageError{FormatMessage(CliMessages::ListUnreadable, {Name == "-" ? CliMessages::StandardInput : Name, SystemErrorReason(Error)})};
}

}  // namespace

void ReadFileList(const std::string& Name, bool NullSeparated, std::vector<std::string>& Names)
{
    const bool Stdin = Name == "-";
    // Standard input is read where it stands and never closed; any other list is opened read-only
    // with close-on-exec.
    const int Fd = Stdin ? STDIN_FILENO : ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) RaiseUnreadable(Name, errno);
    const char End = NullSeparated ? '\0' : '\n';
    std::string Pending;
    char Buffer[65536];
    for (;;) {
        const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
        // A read cut short by a signal is retried rather than reported as an unreadable list.
        if (N < 0 && errno == EINTR) continue;
        if (N < 0) {
            // Saved before close, which may change errno.
            const int Error = errno;
            if (!Stdin) ::close(Fd);
            RaiseUnreadable(Name, Error);
        }
        if (N == 0) break;
        // A name can straddle two reads: Pending keeps the bytes after the last separator until a
        // later buffer ends them; with '\n', the bytes a\n\nb give a and b, and the empty name
        // between them is skipped.
        for (const char *P = Buffer, *Stop = Buffer + N; P < Stop;) {
            const auto* Found = static_cast<const char*>(std::memchr(P, End, std::size_t(Stop - P)));
            Pending.append(P, Found ? Found : Stop);
            if (!Found) break;
            if (!Pending.empty()) Names.push_back(std::move(Pending));
            // Cleared because a moved-from string is valid but its contents are unspecified.
            Pending.clear();
            P = Found + 1;
        }
    }
    if (!Stdin) ::close(Fd);
    if (!Pending.empty()) Names.push_back(std::move(Pending));
}

}  // namespace monoka::cli
