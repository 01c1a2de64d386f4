// Preview.h: the small picture a file dialog shows of the selected file, made quickly and in
// little memory whatever the file claims to be, and given up as soon as the selection moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

struct TPreview {
    int Width = 0, Height = 0;                // the picture's own size
    int PreviewWidth = 0, PreviewHeight = 0;  // at most Side x Side
    std::vector<std::uint8_t> Bgr;            // blue, green, red; rows packed
};

// Pictures of more pixels than this are not read whole for a preview (JPEG files never are).
inline constexpr std::int64_t PreviewMaxPixels = std::int64_t(24) << 20;
// A JPEG file's first bytes read for its preview; a longer file shows grey below that point.
inline constexpr std::int64_t PreviewMaxJpegBytes = std::int64_t(64) << 20;

// The preview of FileName fitted into Side x Side: for a JPEG file its EXIF thumbnail when that
// has the picture's proportions (a camera's own small rendering), otherwise libjpeg-turbo's scaled
// decode; a HEIC or AVIF photo by libheif held to PreviewMaxPixels, a WebP or TIFF photo by its
// reader (within the limit every picture is held to); a PNG or BMP picture read whole when its
// header claims at most PreviewMaxPixels; each scaled down. False when there is none (not a picture, damaged, too large,
// or Cancel set while it was being made); never raises.
bool MakePreview(const std::string& FileName, int Side, TPreview& Out, const std::atomic<bool>* Cancel = nullptr);

}  // namespace monoka
