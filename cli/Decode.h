// Decode.h: monoka-cli decode: one JPEG file through the codec's picture class into a 24-bit BMP.
#pragma once

#include "cli/CliOptions.h"

namespace monoka::cli {

// Loads O.Inputs[0] with TTessel, assigns it to a bitmap (which decodes it) and saves the bitmap as
// the 24-bit bitmap file O.Output (replaced only when it was written completely). A failure prints
// "monoka-cli: FILE: MESSAGE" and gives 1; nothing is written then.
int RunDecodeCommand(const TOptions& O);

}  // namespace monoka::cli
