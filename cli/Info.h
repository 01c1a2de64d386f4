// Info.h: monoka-cli info: what TExifInfo reads from a JPEG file, and the file's frame size and sampling.
#pragma once

#include "cli/CliOptions.h"
#include "exif/ExifInfo.h"
#include "platform/JpegFrameHeader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka::cli {

// The info output for already-read fields and the file's frame header (null when the file has
// none that can be read), as lines of text or as one JSON object ("Frame": null).
std::string FormatInfoText(const TExifInfo& Info, const TJpegFrameHeader* Frame);
std::string FormatInfoJson(const TExifInfo& Info, const TJpegFrameHeader* Frame);

// Reads O.Inputs[0] and prints its fields; a failure prints "monoka-cli: FILE: MESSAGE" and gives 1.
// A JPEG file without a readable frame header still has its fields printed, and a warning
// "monoka-cli: FILE: 警告: MESSAGE" saying what is missing; the result is then 0.
int RunInfoCommand(const TOptions& O);

}  // namespace monoka::cli
