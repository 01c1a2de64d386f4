// JpegFrameHeader.h: the frame header (ITU T.81 B.2.2) of a JPEG file, found by walking its marker
// segments from SOI without decoding and without libjpeg: the size and components that the first
// SOFn segment declares, for any coding process and any size a frame header can hold.
#pragma once

#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

inline constexpr const char* JpegFrameMissingMessage = "JPEG のフレームヘッダー (SOF) が見つかりません";
inline constexpr const char* JpegFrameDamagedMessage = "JPEG のフレームヘッダー (SOF) が壊れています";

struct TJpegFrameComponent {
    int Id = 0;
    int Horizontal = 0;
    int Vertical = 0;
};

struct TJpegFrameHeader {
    std::uint8_t Marker = 0;  // the second byte of its SOFn marker, 0xC0 .. 0xCF
    int Precision = 0;
    int Width = 0;
    int Height = 0;
    std::vector<TJpegFrameComponent> Components;
};

enum class TJpegFrameSearch {
    Found,
    NotJpeg,  // the data do not begin with SOI
    Missing,  // no SOFn before SOS, EOI, the end of the data or a byte that is not a marker
    Damaged   // an SOFn segment too short for what it declares, or cut off by the end of the data
};

// Frame from the first SOFn of the JPEG data at Stream's start; its position is not restored.
TJpegFrameSearch FindJpegFrameHeader(TStream& Stream, TJpegFrameHeader& Frame);

// The frame header of the file FileName. Raises EFOpenError when it cannot be opened, and
// EInvalidGraphic with JpegFrameMissingMessage or JpegFrameDamagedMessage when it has none.
TJpegFrameHeader ReadJpegFrameHeader(const std::string& FileName);

}  // namespace monoka
