// Encode.cpp: monoka-cli encode: one bitmap file through the codec's picture class into a baseline JPEG.
#include "cli/Encode.h"

#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <new>

namespace monoka::cli {

namespace {

int Fail(const std::string& File, const std::string& Message)
{
    std::fprintf(stderr, "monoka-cli: %s: %s\n", File.c_str(), Message.c_str());
    return 1;
}

}  // namespace

int RunEncodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    try {
        Bitmap.LoadFromFile(Input);
    } catch (const Exception& E) {
        return Fail(Input, E.Message());
    } catch (const std::bad_alloc&) {
        return Fail(Input, "メモリが不足しています");
    }
    TTessel Picture;
    try {
        Picture.Assign(&Bitmap);
        if (O.Quality) Picture.SetQuality(std::uint8_t(*O.Quality));
        Picture.SetGrayscale(O.Grey);
        // Through a temporary file: a failure leaves no partial file and any old one intact.
        Picture.SaveToFile(O.Output);
    } catch (const Exception& E) {
        return Fail(O.Output, E.Message());
    } catch (const std::bad_alloc&) {
        return Fail(O.Output, "メモリが不足しています");
    }
    return 0;
}

}  // namespace monoka::cli
