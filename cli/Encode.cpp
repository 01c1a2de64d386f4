// Encode.cpp: monoka-cli encode: one bitmap file through the codec's picture class into a baseline JPEG.
#include "cli/Encode.h"

#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <new>

namespace monoka::cli {

int RunEncodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    try {
        Bitmap.LoadFromFile(Input);
    } catch (const Exception& E) {
        return ReportFileFailure(Input, E.Message());
    } catch (const std::bad_alloc&) {
        return ReportFileFailure(Input, OutOfMemoryMessage);
    }
    TTessel Picture;
    try {
        Picture.Assign(&Bitmap);
        if (O.Quality) Picture.SetQuality(std::uint8_t(*O.Quality));
        Picture.SetGrayscale(O.Grey);
        // Through a temporary file: a failure leaves no partial file and any old one intact.
        Picture.SaveToFile(O.Output);
    } catch (const Exception& E) {
        return ReportFileFailure(O.Output, E.Message());
    } catch (const std::bad_alloc&) {
        return ReportFileFailure(O.Output, OutOfMemoryMessage);
    }
    return 0;
}

}  // namespace monoka::cli
