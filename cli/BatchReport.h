// BatchReport.h: convert's --report file, one JSON line per input as each input ends, so that a
// batch that was stopped or killed still tells what became of every file it finished.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace monoka::cli {

// What became of one input.
struct TReportEntry {
    std::string Input, Output;
    const char* Status = "";          // "converted", "skipped" or "failed"
    std::string Message;              // the failure's or the skip's text; empty: null
    std::vector<std::string> Warnings;  // the decoder's warnings (damage that still gave a picture)
    std::int64_t Milliseconds = 0;    // the input's time, from its start to its end
};

// Bytes as a JSON string: UTF-8 as it stands; '"', '\' and the control characters escaped; and
// each byte that is not part of valid UTF-8 as \udcXX, XX being the byte. File names are bytes,
// and so none is lost: Python's json.loads and os.fsencode give the name's bytes back (its
// "surrogateescape" convention), and readers that do not know it show U+FFFD there.
std::string JsonString(const std::string& Bytes);

// {"input": …, "output": …, "status": …, "message": … or null, "warnings": […], "milliseconds": …}
std::string ReportLine(const TReportEntry& Entry);

class TBatchReport {
public:
    // Opens FileName for appending, made with the umask's permissions if it is missing: a resumed
    // batch adds its lines after those of the batch that stopped, and nothing a user had in the
    // file is lost. TUsageError naming the file and the reason when it cannot be opened.
    explicit TBatchReport(const std::string& FileName);
    ~TBatchReport();
    TBatchReport(const TBatchReport&) = delete;
    TBatchReport& operator=(const TBatchReport&) = delete;

    // Writes Entry's line with one write on the file opened for appending, so that a killed run
    // leaves whole lines and the lines of runs that share the file (GNU parallel's jobs on one
    // machine) do not mix; from any thread. The message of the first write that fails (nothing is
    // written after it), else empty.
    std::string Add(const TReportEntry& Entry);

private:
    std::mutex FLock;
    std::string FFileName;
    int FFile = -1;
    bool FFailed = false;
};

}  // namespace monoka::cli
