// DecodeFuzz.cpp: libFuzzer entry for the JPEG decoder: the bytes captured by TTessel's stream
// loading and decoded twice, by the fast paths and by the plain decoder, which must agree on every
// pixel, every message and every warning. Progressive, extended, arithmetic, CMYK and RGB frames go
// through the platform's JPEG class. Any crash, sanitizer report, hang or disagreement is a finding.
#include "FuzzSupport.h"

#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace monoka;

namespace {

// Frames are refused above a quarter megapixel here, so that a tiny file claiming a large frame costs
// milliseconds; the refusal itself is the same code path as at the real limit.
constexpr std::int64_t FuzzMaxPixels = std::int64_t(1) << 18;

struct TOutcome {
    bool Loaded = false;
    std::string Message;  // empty: decoded
    std::vector<std::string> Warnings;
    int Width = -1, Height = -1;
    std::vector<std::uint8_t> Pixels;
};

TOutcome Run(const std::uint8_t* Data, std::size_t Size, bool Plain)
{
    TOutcome Out;
    TMemoryStream Source;
    fuzz::LoadBytes(Source, Data, Size);
    TTessel Picture;
    try {
        Picture.LoadFromStream(Source);
        Picture.GetWidth();
    } catch (const Exception& E) {
        Out.Message = E.Message();
        return Out;
    }
    Out.Loaded = true;
    TDecodeOptions Options;
    // The plain run is the oracle throughout: entropy decoding, transform, placement and colour.
    Options.PlainEntropyDecoder = Plain;
    Options.PlainSamples = Plain;
    Options.MaxPixels = FuzzMaxPixels;
    // The fast path places blocks on a second thread only for large pictures when left to choose;
    // here half the inputs (by their length) force the second thread, half keep one, and a third of
    // those with the second thread have the decoding thread transform every block itself.
    if (!Plain) {
        Options.Threads = Size % 2 ? 2 : 1;
        Options.DecodingThreadTransforms = Size % 3 == 0;
    }
    try {
        Picture.Decode(Options);
    } catch (const Exception& E) {
        Out.Message = E.Message();
    }
    Out.Warnings = Picture.Warnings();
    if (Picture.FBitmap) {
        TBitmap& B = *Picture.FBitmap;
        Out.Width = B.GetWidth();
        Out.Height = B.GetHeight();
        for (int Y = 0; Y < Out.Height; ++Y) {
            const std::uint8_t* Row = B.ConstScanLine(Y);
            Out.Pixels.insert(Out.Pixels.end(), Row, Row + B.RowBytes());
        }
    }
    return Out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const TOutcome Fast = Run(Data, Size, false);
    if (!Fast.Loaded) return 0;
    const TOutcome Plain = Run(Data, Size, true);
    if (Fast.Message != Plain.Message || Fast.Warnings != Plain.Warnings || Fast.Width != Plain.Width ||
        Fast.Height != Plain.Height || Fast.Pixels != Plain.Pixels) {
        std::fprintf(stderr, "fast and plain decoders disagree: '%s' %dx%d against '%s' %dx%d\n", Fast.Message.c_str(),
                     Fast.Width, Fast.Height, Plain.Message.c_str(), Plain.Width, Plain.Height);
        std::abort();
    }
    return 0;
}
