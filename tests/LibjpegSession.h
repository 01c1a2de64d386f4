// LibjpegSession.h: libjpeg-turbo as the tests' independent decoder, coefficient reader and
// encoder, each call one whole libjpeg session whose failures come back as a message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace monoka::test {

using TBytes = std::vector<std::uint8_t>;

// libjpeg's forward DCT: the integer one is its default, the float one our encoder's nearest relative.
enum class TLibjpegDct { Integer, Float };

// A picture for libjpeg-turbo's encoder to make.
struct TJpegLayout {
    int Width = 64;
    int Height = 48;
    int Components = 3;     // 1 (grey) or 3 (YCbCr)
    int LumaH = 2;          // sampling factors of the first component; the others are 1 x 1
    int LumaV = 2;
    int Quality = 85;
    int RestartMcus = 0;    // restart interval in MCUs, 0 for none
    std::string Comment;    // written as a COM segment (libjpeg adds no zero byte)
    bool ScanPerComponent = false;  // sequential, one non-interleaved scan per component
    bool OptimiseCoding = false;    // Huffman tables computed for the picture
    TLibjpegDct Dct = TLibjpegDct::Integer;
    // When not empty: quantisation tables in natural order, one per table number used
    // (component 0 uses table 0, the others table 1).
    std::vector<std::array<std::uint16_t, 64>> QuantTables;
};

// Encodes packed BGR rows as Layout says; throws std::runtime_error when libjpeg refuses.
TBytes LibjpegMake(const TBytes& Bgr, const TJpegLayout& Layout);
// libjpeg-turbo's encoding of packed BGR rows: YCbCr 4:2:0 at Quality, its defaults otherwise.
TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality, TLibjpegDct Dct = TLibjpegDct::Integer);

// A picture as libjpeg-turbo decodes it: packed BGR rows (grey files expanded), the frame's
// components, their sampling factors (first three) and the quantisation tables of the first two
// components as the header defines them (natural order), and every warning libjpeg reported
// (corrupt data it recovered from, a premature end, extraneous bytes).
struct TLibjpegPicture {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::array<int, 3> HSampling{}, VSampling{};
    std::array<std::array<std::uint16_t, 64>, 2> QuantTables{};
    TBytes Bgr;
    int Warnings = 0;
    std::string FirstWarning;
};
// False with Error filled when libjpeg refuses the file; warnings are counted, not failures.
// Exact: the float inverse DCT without fancy upsampling (closest to our own arithmetic); otherwise
// its defaults (the platform's progressive decode).
bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact = false);
// The same, but a warning is a failure too (Error is then the first warning).
bool LibjpegDecodeClean(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact = false);

// Which blocks of each component LibjpegReadCoefficients returns. Mcus: the arrays as libjpeg
// allocates them, the component's grid rounded up to whole MCUs. Coded: the same, except after a
// non-interleaved last scan the component's own grid, all such a scan codes.
enum class TBlockGrid { Mcus, Coded };

// The quantised coefficients of every component as libjpeg-turbo reads them
// (jpeg_read_coefficients): per component, ArrayWide x ArrayHigh blocks, 64 values per block in
// natural order, row by row. BlocksWide x BlocksHigh is the component's own grid.
struct TLibjpegCoefficients {
    struct TComponent {
        int H = 0, V = 0;  // sampling factors
        int BlocksWide = 0;
        int BlocksHigh = 0;
        int ArrayWide = 0;
        int ArrayHigh = 0;
        std::array<std::uint16_t, 64> Quant{};  // the table the component's scans used, natural order
        std::vector<std::int16_t> Values;
        const std::int16_t* Block(int Column, int Row) const { return Values.data() + (std::size_t(Row) * ArrayWide + Column) * 64; }
    };
    int Width = 0;
    int Height = 0;
    std::vector<TComponent> Components;
    int Warnings = 0;
    std::string FirstWarning;
};
bool LibjpegReadCoefficients(const TBytes& File, TLibjpegCoefficients& Coefficients, std::string& Error,
                             TBlockGrid Grid = TBlockGrid::Coded);

// Peak signal-to-noise ratio of B against A over every byte, in dB (99 when equal, 0 when the
// sizes differ or both are empty).
double Psnr(const TBytes& A, const TBytes& B);

}  // namespace monoka::test
