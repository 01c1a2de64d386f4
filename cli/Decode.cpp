// Decode.cpp: monoka-cli decode: one JPEG file through the codec's picture class into a 24-bit BMP.
#include "cli/Decode.h"

#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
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
    TTessel Picture;
    try {
        Picture.LoadFromFile(Input);
        Picture.Decode();
    } catch (const Exception& E) {
        return Fail(Input, E.Message());
    } catch (const std::bad_alloc&) {
        return Fail(Input, "メモリが不足しています");
    }
    try {
        WriteFileSafely(O.Output, [&](TStream& Stream) { WriteBitmapFile(Stream, *Picture.FBitmap); });
    } catch (const Exception& E) {
        return Fail(O.Output, E.Message());
    }
    return 0;
}

}  // namespace monoka::cli
