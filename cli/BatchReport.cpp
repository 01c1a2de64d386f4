// BatchReport.cpp: convert's --report file (JSON Lines, RFC 8259 strings).
#include "cli/BatchReport.h"

#include "cli/CliMessages.h"
#include "cli/CliOptions.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace monoka::cli {

namespace {

// The length of the valid UTF-8 sequence at Text[At] (no overlong forms, no surrogates, nothing
// past U+10FFFF), 0 when the byte there does not start one.
std::size_t Utf8SequenceLength(const std::string& Text, std::size_t At)
{
    // Byte reads past the end as 0, which no Continues range accepts, so a sequence cut short by
    // the string's end gives 0 instead of reading out of bounds.
    const auto Byte = [&](std::size_t K) { return At + K < Text.size() ? static_cast<unsigned char>(Text[At + K]) : 0u; };
    const auto Continues = [&](std::size_t K, unsigned Low = 0x80, unsigned High = 0xBF) { return Byte(K) >= Low && Byte(K) <= High; };
    const unsigned Lead = Byte(0);
    // Every byte below 0x80, control characters included, is a whole sequence; JsonString escapes
    // those it must.
    if (Lead < 0x80) return 1;
    // Leads C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin at C2.
    if (Lead >= 0xC2 && Lead <= 0xDF) return Continues(1) ? 2 : 0;
    if (Lead >= 0xE0 && Lead <= 0xEF) {
        // After E0 the second byte must be A0..BF, refusing overlong forms; after ED it must be
        // 80..9F, refusing surrogates: ED A0 80 (U+D800) gives 0.
        const bool Second = Lead == 0xE0 ? Continues(1, 0xA0) : Lead == 0xED ? Continues(1, 0x80, 0x9F) : Continues(1);
        return Second && Continues(2) ? 3 : 0;
    }
    if (Lead >= 0xF0 && Lead <= 0xF4) {
        // After F0 the second byte must be 90..BF, refusing overlong forms; after F4 it must be
        // 80..8F, so nothing past U+10FFFF passes.
        const bool Second = Lead == 0xF0 ? Continues(1, 0x90) : Lead == 0xF4 ? Continues(1, 0x80, 0x8F) : Continues(1);
        return Second && Continues(2) && Continues(3) ? 4 : 0;
    }
    // A continuation byte (80..BF) standing alone, and F5..FF, start nothing.
    return 0;
}

}  // namespace

std::string JsonString(const std::string& Bytes)
{
    static const char Hex[] = "0123456789abcdef";
    std::string Out = "\"";
    for (std::size_t I = 0; I < Bytes.size();) {
        const auto C = static_cast<unsigned char>(Bytes[I]);
        const std::size_t Length = Utf8SequenceLength(Bytes, I);
        if (Length == 0) {
            Out.append("\\udc").append(1, Hex[C >> 4]).append(1, Hex[C & 15]);
            ++I;
            continue;
        }
        // Only single bytes reach these tests, as every multi-byte sequence starts at 0xC2 or
        // above.
        if (C == '"' || C == '\\') {
            Out.append(1, '\\').append(1, char(C));
        } else if (C == '\n') {
            Out += "\\n";
        } else if (C == '\r') {
            Out += "\\r";
        } else if (C == '\t') {
            Out += "\\t";
        } else if (C < 0x20) {
            Out.append("\\u00").append(1, Hex[C >> 4]).append(1, Hex[C & 15]);
        } else {
            Out.append(Bytes, I, Length);
        }
        I += Length;
    }
    return Out + "\"";
}

std::string ReportLine(const TReportEntry& Entry)
{
    std::string Warnings = "[";
    for (std::size_t I = 0; I < Entry.Warnings.size(); ++I) Warnings.append(I ? ", " : "").append(JsonString(Entry.Warnings[I]));
    Warnings += "]";
    // Status goes between the quotes unescaped; an empty Message becomes the bare null, and
    // Milliseconds a JSON integer.
    return "{\"input\": " + JsonString(Entry.Input) + ", \"output\": " + JsonString(Entry.Output) + ", \"status\": \"" + Entry.Status +
           "\", \"message\": " + (Entry.Message.empty() ? std::string("null") : JsonString(Entry.Message)) + ", \"warnings\": " + Warnings +
           ", \"milliseconds\": " + std::to_string(Entry.Milliseconds) + "}\n";
}

TBatchReport::TBatchReport(const std::string& FileName) : FFileName(FileName)
{
    // O_APPEND puts each write at the file's current end, even with other processes writing; 0666
    // is narrowed by the umask.
    FFile = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    // errno is read straight after the failed open, before anything else can change it.
    if (FFile < 0) throw TUsageError{FormatMessage(CliMessages::ReportUnusable, {FileName, SystemErrorReason(errno)})};
}

// FFile is always open here, since the constructor throws rather than leave it at -1.
TBatchReport::~TBatchReport() { ::close(FFile); }

std::string TBatchReport::Add(const TReportEntry& Entry)
{
    // The line is built outside the lock, so threads wait on each other only for the write.
    const std::string Line = ReportLine(Entry);
    const std::lock_guard<std::mutex> Guard(FLock);
    // After one failure, every later Add writes nothing and returns empty, so its message is given
    // once.
    if (FFailed) return {};
    for (std::size_t Done = 0; Done < Line.size();) {
        // A short write is followed by another for the rest, from Done on.
        const ssize_t N = ::write(FFile, Line.data() + Done, Line.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so EIO stands in as the reason.
        if (N <= 0) {
            FFailed = true;
            return FormatMessage(CliMessages::ReportUnwritable, {FFileName, SystemErrorReason(N < 0 ? errno : EIO)});
        }
        Done += std::size_t(N);
    }
    return {};
}

}  // namespace monoka::cli
