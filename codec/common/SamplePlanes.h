// SamplePlanes.h: the Y, Cb and Cr sample planes between the block transforms and the 24-bit bitmap,
// and the JFIF YCbCr-to-RGB conversion (JFIF 1.02, ITU T.871 section 7).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace monoka {

// One plane: one byte per sample, row by row with a row length (stride) of the plane's width.
using TYccImage = std::vector<std::uint8_t>;
// Y, Cb, Cr in this order, all of the same size.
using TYccPlanes = std::array<TYccImage, 3>;

// The colour conversion of one sample triple into blue, green, red (Cb and Cr centred on 128),
// each the nearest integer (ties to even) of a double sum in the order written, clamped to 0..255:
// R = Cr*1.402 + Y, G = (Y - Cb*0.34414) - Cr*0.71414, B = Cb*1.772 + Y.
void YccToBgr(std::uint8_t Y, std::uint8_t Cb, std::uint8_t Cr, std::uint8_t* Bgr);

}  // namespace monoka
