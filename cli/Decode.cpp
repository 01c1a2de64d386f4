// Decode.cpp: monoka-cli decode: one JPEG file through the codec's picture class into a 24-bit BMP.
#include "cli/Decode.h"

#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <new>

namespace monoka::cli {

int RunDecodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    try {
        TTessel Picture;
        Picture.LoadFromFile(Input);
        // The picture class decodes into the bitmap, which then shares its pixels.
        Bitmap.Assign(&Picture);
        for (const std::string& Warning : Picture.Warnings()) ReportFileWarning(Input, Warning);
    } catch (const Exception& E) {
        return ReportFileFailure(Input, E.Message());
    } catch (const std::bad_alloc&) {
        return ReportFileFailure(Input, OutOfMemoryMessage);
    }
    try {
        // Through a temporary file: a failure leaves no partial file and any old one intact.
        Bitmap.SaveToFile(O.Output);
    } catch (const Exception& E) {
        return ReportFileFailure(O.Output, E.Message());
    } catch (const std::bad_alloc&) {
        return ReportFileFailure(O.Output, OutOfMemoryMessage);
    }
    return 0;
}

}  // namespace monoka::cli
