// Decode.cpp: monoka-cli decode: one JPEG file through the codec's picture class into a 24-bit BMP.
#include "cli/Decode.h"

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

int RunDecodeCommand(const TOptions& O)
{
    const std::string& Input = O.Inputs[0];
    TBitmap Bitmap;
    try {
        TTessel Picture;
        Picture.LoadFromFile(Input);
        // The picture class decodes into the bitmap, which then shares its pixels.
        Bitmap.Assign(&Picture);
    } catch (const Exception& E) {
        return Fail(Input, E.Message());
    } catch (const std::bad_alloc&) {
        return Fail(Input, "メモリが不足しています");
    }
    try {
        // Through a temporary file: a failure leaves no partial file and any old one intact.
        Bitmap.SaveToFile(O.Output);
    } catch (const Exception& E) {
        return Fail(O.Output, E.Message());
    } catch (const std::bad_alloc&) {
        return Fail(O.Output, "メモリが不足しています");
    }
    return 0;
}

}  // namespace monoka::cli
