// CliOptions.h: the command line of monoka-cli, parsed into one plain record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace monoka::cli {

struct TOptions {
    std::string Command;  // convert, decode, encode, info, presets; help (Inputs: the command asked about, if any), version
    std::vector<std::string> Inputs;
    std::string Output;   // -o, or the second operand of decode/encode
    std::string OutDir;   // --out-dir
    std::string Weights[3] = {"289", "586", "114"};  // --weights, or --preset's figures
    std::optional<int> Quality;
    bool Overwrite = false;
    bool KeepMetadata = false;  // convert --keep-metadata
    bool Progress = false;
    bool Json = false;
    bool Grey = false;
    int Jobs = 0;         // 0: the number of cores
    std::vector<std::string> FilesFrom;  // convert --files-from: lists of further inputs ("-": standard input)
    bool NullSeparated = false;          // -0, --null: the lists' names end in NUL instead of a line end
    bool SkipExisting = false;           // --skip-existing
    std::string Report;                  // --report: the JSON Lines file
};

// Raised for a usage error; the message goes after "monoka-cli: " (exit status 2).
struct TUsageError {
    std::string Message;
};

TOptions ParseOptions(const std::vector<std::string>& Args);

}  // namespace monoka::cli
