// CliOptions.h: the command line of monoka-cli, parsed into one plain record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace monoka::cli {

struct TOptions {
    std::string Command;  // convert, decode, encode, info; help (Inputs: the command asked about, if any), version
    std::vector<std::string> Inputs;
    std::string Output;   // -o, or the second operand of decode/encode
    std::string OutDir;   // --out-dir
    std::string Weights[3] = {"289", "586", "114"};
    std::optional<int> Quality;
    bool Overwrite = false;
    bool KeepMetadata = false;  // convert --keep-metadata
    bool Progress = false;
    bool Json = false;
    bool Grey = false;
    int Jobs = 0;         // 0: the number of cores
};

// Raised for a usage error; the message goes after "monoka-cli: ".
struct TUsageError {
    std::string Message;
};

TOptions ParseOptions(const std::vector<std::string>& Args);

// The text shown when a file's work ran out of memory.
inline constexpr const char* OutOfMemoryMessage = "メモリが不足しています";
// Writes the error line "monoka-cli: FILE: MESSAGE" and gives the exit status of a failed file (1).
int ReportFileFailure(const std::string& File, const std::string& Message);
// Writes the warning line "monoka-cli: FILE: 警告: MESSAGE" (a damaged file that still gave a picture).
void ReportFileWarning(const std::string& File, const std::string& Message);

}  // namespace monoka::cli
