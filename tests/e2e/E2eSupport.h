// E2eSupport.h: the independent tools the end-to-end tests check our files with: libjpeg-turbo
// (decoding, and its own quality-80 encoding as the yardstick) and exiftool's JSON output.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace monoka::test {

using TBytes = std::vector<std::uint8_t>;

// A picture as libjpeg-turbo decodes it: packed blue-green-red rows.
struct TLibjpegPicture {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::array<int, 3> HSampling{}, VSampling{};
    // The quantisation tables the frame's first two components use, natural order.
    std::array<std::array<std::uint16_t, 64>, 2> QuantTables{};
    TBytes Bgr;
};

// Decodes File; false with Error filled when libjpeg-turbo refuses it or warns. Exact: the float
// inverse DCT without fancy upsampling (closest to our own arithmetic); otherwise its defaults.
bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact = false);
// libjpeg-turbo's encoding of packed blue-green-red rows: YCbCr 4:2:0 at Quality, its defaults otherwise.
TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality);

// Peak signal-to-noise ratio of two pictures of the same size, in dB (99 when equal).
double Psnr(const TBytes& A, const TBytes& B);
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
