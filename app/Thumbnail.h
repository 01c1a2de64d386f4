// Thumbnail.h: the small picture an EXIF block carries (IFD1), made anew from the saved picture.
#pragma once

#include "exif/KeptMetadata.h"
#include "platform/Graphics.h"

#include <cstddef>

namespace monoka {

// The size of a new thumbnail when the old one's cannot be read: the DCF thumbnail, 160 × 120.
inline constexpr int DefaultThumbnailWidth = 160;
inline constexpr int DefaultThumbnailHeight = 120;

// Picture scaled down (each thumbnail pixel the mean of the pixels it covers) into a frame of the
// old thumbnail's size, centred with black bars where the aspect ratios differ, as cameras make
// them; encoded as a baseline JPEG with our encoder (one component when the picture is grey, as
// the grey conversion makes it) at
// the highest of a few qualities that fits MaxBytes. Empty when none fits.
TByteString MakeThumbnail(TBitmap& Picture, const TByteString& OldThumbnail, std::size_t MaxBytes);

}  // namespace monoka
