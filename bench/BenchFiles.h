// BenchFiles.h: pictures more than one benchmark file measures on.
#pragma once

#include "platform/Streams.h"

#include <memory>

namespace monoka {

// A 4000 x 3000 JPEG file (libjpeg-turbo, quality 90, 4:2:0), each pixel taken from the corpus's
// large photograph by bilinear interpolation, so that it has a photograph's detail and noise
// rather than flat areas; no metadata.
std::unique_ptr<TMemoryStream> TwelveMegapixelFile();

}  // namespace monoka
