// Info.h: monoka-cli info: what TExifInfo reads from a JPEG file, and the file's frame size and sampling.
#pragma once

#include "cli/CliOptions.h"
#include "exif/ExifInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka::cli {

// The frame header (ITU T.81 B.2.2): size and, per component, its id and sampling factors.
struct TFrameComponent {
    int Id = 0;
    int Horizontal = 0;
    int Vertical = 0;
};

struct TFrameHeader {
    int Width = 0;
    int Height = 0;
    std::vector<TFrameComponent> Components;
};

// Reads the first SOF segment of a JPEG file by walking the marker segments from SOI.
// Raises EInvalidGraphic when the file has none.
TFrameHeader ReadFrameHeader(const std::string& FileName);

// The info output for already-read fields, as lines of text or as one JSON object.
std::string FormatInfoText(const TExifInfo& Info, const TFrameHeader& Frame);
std::string FormatInfoJson(const TExifInfo& Info, const TFrameHeader& Frame);

// Reads O.Inputs[0] and prints its fields; a failure prints "monoka-cli: FILE: MESSAGE" and gives 1.
int RunInfoCommand(const TOptions& O);

}  // namespace monoka::cli
