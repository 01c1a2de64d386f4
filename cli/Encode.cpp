// Encode.cpp: monoka-cli encode: one bitmap file through the codec's picture class into a baseline JPEG.
#include "cli/Encode.h"

#include "cli/FileStep.h"
#include "codec/Tessel.h"

namespace monoka::cli {

int RunEncodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    const int LoadStatus = RunFileStep(Input, [&] { Bitmap.LoadFromFile(Input); });
    if (LoadStatus != 0) return LoadStatus;
    TTessel Picture;
    return RunFileStep(O.Output, [&] {
        Picture.Assign(&Bitmap);
        if (O.Quality) Picture.SetQuality(std::uint8_t(*O.Quality));
        Picture.SetGrayscale(O.Grey);
        // Through a temporary file: a failure leaves no partial file and any old one intact.
        Picture.SaveToFile(O.Output);
    });
}

}  // namespace monoka::cli
