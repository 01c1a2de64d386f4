// Encode.h: monoka-cli encode: one bitmap file through the codec's picture class into a baseline JPEG.
#pragma once

#include "cli/CliOptions.h"

namespace monoka::cli {

// Reads O.Inputs[0] as a bitmap file, assigns it to a TTessel (quality O.Quality, or the picture
// class's 75; one grey component with O.Grey) and saves O.Output, replaced only when it was
// written completely. A failure prints "monoka-cli: FILE: MESSAGE" and gives 1.
int RunEncodeCommand(const TOptions& O);

}  // namespace monoka::cli
