// E2eSupport.h: the independent tools the end-to-end tests check our files with: libjpeg-turbo
// (LibjpegSession's decoding, and its own quality-80 encoding as the yardstick) and exiftool's JSON
// output.
#pragma once

#include "LibjpegSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace monoka::test {

// Mean over the pixels of the largest channel minus the smallest: 0 for a perfectly grey picture.
double MeanChannelSpread(const TBytes& Bgr);

// One object per file of `exiftool -j` output: each key with its value as text (strings unescaped,
// numbers as written, nested arrays and objects as their JSON text). Keys appear as exiftool names
// them, group-prefixed with -G1 ("IFD0:Make"); duplicates under -a get " (1)", " (2)" … appended.
using TExiftoolObject = std::map<std::string, std::string>;
std::vector<TExiftoolObject> ParseExiftoolJson(const std::string& Json);
// Runs exiftool with Arguments over Files in one call; the objects in the order of Files.
std::vector<TExiftoolObject> RunExiftoolJson(const std::string& Arguments, const std::vector<std::string>& Files);

}  // namespace monoka::test
