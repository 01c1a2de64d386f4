// EncodeTestSupport.h: what the encoder's tests share: pictures handed to a TTessel and the parts of
// a written file (libjpeg-turbo, the independent reader and reference encoder, is LibjpegSession's).
#pragma once

#include "LibjpegSession.h"
#include "codec/Tessel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka::test {

// Gives T its own copy of Bitmap's pixels as the picture to encode (the decoded form alone).
void GiveBitmap(TTessel& T, const TBitmap& Bitmap);
// Luminance factors H0 x V0 and both chrominance components' H1 x V1.
void SetSampling(TTessel& T, int H0, int V0, int H1, int V1);
// A Width x Height bitmap whose every pixel is Blue, Green, Red.
void FillSolid(TBitmap& Bitmap, int Width, int Height, std::uint8_t Blue, std::uint8_t Green, std::uint8_t Red);
// A bitmap from packed BGR rows.
// A 256 x 256 picture holding every (blue, green) pair for one red: row green, column blue.
void FillColourSlice(TBitmap& Bitmap, int Red);
void BitmapFromBgr(TBitmap& Bitmap, int Width, int Height, const TBytes& Bgr);
TBytes BgrOf(const TBitmap& Bitmap);

// Encodes T's bitmap and returns FData's bytes.
TBytes EncodeToBytes(TTessel& T, const TEncodeOptions& Options = {});
// The entropy-coded bytes: from the end of the SOS segment to the EOI marker (not included).
TBytes ScanBytes(const TBytes& File);
// Bytes from "FF xx 00 ..." text: hex pairs separated by spaces.
TBytes HexBytes(const std::string& Text);
std::string HexText(const TBytes& Bytes);

}  // namespace monoka::test
