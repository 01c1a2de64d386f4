// E2eSupport.h: the independent tools the end-to-end tests check our files with: libjpeg-turbo
// (LibjpegSession's decoding, and its own quality-80 encoding as the yardstick) and exiftool's JSON
// output; and the lines of monoka-cli the tests look for.
#pragma once

#include "LibjpegSession.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace monoka::test {

// The start of convert's closing line on stderr, up to its time: "monoka-cli: 変換 N 件、… (".
std::string SummaryStart(std::size_t Converted, std::size_t Skipped, std::size_t Failed);

// The words of ASCII letters in a line of monoka-cli that are none of Allowed (the paths and
// arguments it quotes), no option name (-o, --out-dir) and no command name: English, which no
// line of ours may hold.
std::vector<std::string> EnglishWords(std::string Line, std::vector<std::string> Allowed);

// One line of convert's --report file as Python's json module reads it (strictly: every line must
// be UTF-8 and one JSON object with exactly the six keys, of their types), strings as their bytes
// (the \udcXX of a byte that is not UTF-8 back to the byte, as os.fsencode does).
struct TReportLine {
    std::string Input, Output, Status;
    std::string Message;  // empty for null
    std::vector<std::string> Warnings;
    long long Milliseconds = -1;
};
bool HavePython();
std::vector<TReportLine> ReadReport(const std::string& FileName);

// Mean over the pixels of the largest channel minus the smallest: 0 for a perfectly grey picture.
double MeanChannelSpread(const TBytes& Bgr);

// A small grey ICC profile of our own making (ICC.1 7.2, 7.3): a 128-byte header, a tag table of
// one copyright text tag, and the tag's data.
TBytes SmallIccProfile();

// One object per file of `exiftool -j` output: each key with its value as text (strings unescaped,
// numbers as written, nested arrays and objects as their JSON text). Keys appear as exiftool names
// them, group-prefixed with -G1 ("IFD0:Make"); duplicates under -a get " (1)", " (2)" … appended.
using TExiftoolObject = std::map<std::string, std::string>;
std::vector<TExiftoolObject> ParseExiftoolJson(const std::string& Json);
// Runs exiftool with Arguments over Files in one call; the objects in the order of Files.
std::vector<TExiftoolObject> RunExiftoolJson(const std::string& Arguments, const std::vector<std::string>& Files);

}  // namespace monoka::test
