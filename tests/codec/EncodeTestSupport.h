// EncodeTestSupport.h: what the encoder's tests share: pictures handed to a TTessel, the parts of a
// written file, and libjpeg-turbo as the independent reader and the reference encoder.
#pragma once

#include "codec/Tessel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka::test {

using TBytes = std::vector<std::uint8_t>;

// Gives T its own copy of Bitmap's pixels as the picture to encode (the decoded form alone).
void GiveBitmap(TTessel& T, const TBitmap& Bitmap);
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

// A picture as libjpeg-turbo decodes it: BGR rows (grey files expanded), the number of
// components of the frame, and every warning libjpeg reported (a corrupt-data message is a warning).
struct TLibjpegPicture {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    TBytes Bgr;
    int Warnings = 0;
    std::string FirstWarning;
};
// False with Error filled when libjpeg refuses the file.
bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error);
// libjpeg-turbo's own encoder: 4:2:0 (or one grey component), the float DCT, the given quality.
TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality, bool Grey = false);

// The quantised coefficients of every component as libjpeg-turbo reads them
// (jpeg_read_coefficients): per component, ArrayWide x ArrayHigh blocks (its own grid rounded up
// to whole MCUs), 64 values per block in natural order, row by row. BlocksWide x BlocksHigh is the
// component's own grid, all a non-interleaved scan codes.
struct TLibjpegCoefficients {
    struct TComponent {
        int BlocksWide = 0;
        int BlocksHigh = 0;
        int ArrayWide = 0;
        int ArrayHigh = 0;
        std::vector<std::int16_t> Values;
        const std::int16_t* Block(int Column, int Row) const { return Values.data() + (std::size_t(Row) * ArrayWide + Column) * 64; }
    };
    std::vector<TComponent> Components;
    int Warnings = 0;
    std::string FirstWarning;
};
bool LibjpegReadCoefficients(const TBytes& File, TLibjpegCoefficients& Coefficients, std::string& Error);

// Peak signal-to-noise ratio of B against A over every byte, in dB (99 when equal).
double Psnr(const TBytes& A, const TBytes& B);

}  // namespace monoka::test
