// ConvertCommand.h: monoka-cli convert: a batch of inputs through the desktop program's Open,
// "Mono" and Save, on several files at once, resumable and reported.
#pragma once

#include "cli/CliOptions.h"

namespace monoka::cli {

// Runs the batch; the exit status: 0, 1 when a file failed, 130 or 143 when SIGINT or SIGTERM
// stopped it. TUsageError when the batch cannot start (a list or the report that cannot be
// opened, an output folder that is none, -o for several inputs).
int RunConvertCommand(const TOptions& O);

}  // namespace monoka::cli
