// DecodeTestSupport.h: what the decoder's tests share: libjpeg-turbo as the maker of pictures the
// corpus lacks and as the independent decoder, our decode of a byte string, and the reference
// pixels built from libjpeg's own coefficients with our transform, placement and colour output.
#pragma once

#include "LibjpegSession.h"
#include "codec/Tessel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka::test {

// A deterministic picture with smooth areas, edges and noise, packed BGR rows.
TBytes TestPicture(int Width, int Height, unsigned Seed = 1);

// libjpeg-turbo's decode with the float inverse DCT and without fancy upsampling (our arithmetic's
// nearest relative); Default true: its own defaults (the platform's progressive decode).
bool LibjpegDecodeBgr(const TBytes& File, TBytes& Bgr, int& Width, int& Height, bool Default = false);

// Our decode of File through TTessel's stream loading. Message is empty after a complete decode;
// Bgr holds FBitmap's rows either way.
struct TOurDecode {
    std::string Message;
    std::vector<std::string> Warnings;  // TTessel::Warnings after the decode
    int Width = 0;
    int Height = 0;
    TBytes Bgr;
    std::vector<std::string> Progress;  // every progress report: stage, percent, redraw, rectangle, message
};
TOurDecode DecodeBytes(const TBytes& File, const TDecodeOptions& Options = {});

// The pixels the decoder's arithmetic gives for libjpeg-turbo's quantised coefficients
// (jpeg_read_coefficients): dequantised in 16 bits, InverseDCT, PlaceBlock, YccToBitmap.
// False when libjpeg refuses the file.
bool PixelsFromLibjpegCoefficients(const TBytes& File, TBytes& Bgr, std::string& Error);

// Largest difference of any channel and mean absolute difference; PSNR in dB (99 when equal).
struct TDifference {
    int Max = 0;
    double Mean = 0;
    double Psnr = 99;
};
TDifference Compare(const TBytes& A, const TBytes& B);

// The segments of a file up to SOS: offset of each marker's 0xFF and its whole length.
struct TSegment {
    std::size_t Offset = 0;
    std::uint8_t Marker = 0;
    std::size_t Size = 0;  // marker, length and content
};
std::vector<TSegment> Segments(const TBytes& File);
// File without the segments of the given marker.
TBytes WithoutSegments(const TBytes& File, std::uint8_t Marker);
// Offset of the first byte after the first SOS segment.
std::size_t ScanStart(const TBytes& File);
// Offsets of the restart markers (their 0xFF) in the entropy-coded data.
std::vector<std::size_t> RestartMarkers(const TBytes& File);

std::string FileName(const std::string& Path);

}  // namespace monoka::test
