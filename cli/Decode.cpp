// Decode.cpp: monoka-cli decode: one JPEG file through the codec's picture class into a 24-bit BMP.
#include "cli/Decode.h"

#include "cli/Diagnostics.h"
#include "cli/FileStep.h"
#include "codec/Tessel.h"

namespace monoka::cli {

int RunDecodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    const int LoadStatus = RunFileStep(Input, [&] {
        TTessel Picture;
        Picture.LoadFromFile(Input);
        // The picture class decodes into the bitmap, which then shares its pixels.
        Bitmap.Assign(&Picture);
        for (const std::string& Warning : Picture.Warnings()) ReportFileWarning(Input, Warning);
    });
    if (LoadStatus != 0) return LoadStatus;
    // Through a temporary file: a failure leaves no partial file and any old one intact.
    return RunFileStep(O.Output, [&] { Bitmap.SaveToFile(O.Output); });
}

}  // namespace monoka::cli
