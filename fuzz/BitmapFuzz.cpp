// BitmapFuzz.cpp: libFuzzer entry for the bitmap (BMP) reader: the bytes read from a stream into a
// 24-bit bitmap. A refusal must be one of our exceptions; a picture that was read must have every
// row readable, must survive being written and read back unchanged, and the stream must stand
// inside the data.
#include "FuzzSupport.h"

#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (fuzz::CostlyClaim(fuzz::BitmapClaimedPixels(Data, Size))) return 0;
    TMemoryStream Source;
    Source.WriteBuffer(Data, std::int64_t(Size));
    Source.SetPosition(0);
    TBitmap Picture;
    try {
        ReadBitmapFile(Source, Picture);
    } catch (const Exception&) {
        return 0;
    }
    if (Source.Position() > std::int64_t(Size)) fuzz::Finding("stream past the data");
    if (Picture.GetWidth() <= 0 || Picture.GetHeight() <= 0) fuzz::Finding("an empty picture read as a success");
    // The round trip is for pictures of a size whose encoding costs little; a larger one (a few RLE
    // or deflate bytes may claim millions of pixels) has its edge rows read.
    if (std::int64_t(Picture.GetWidth()) * Picture.GetHeight() > (1 << 16)) {
        (void)fuzz::EdgeRowsSum(Picture);
        return 0;
    }
    const std::vector<std::uint8_t> Pixels = fuzz::PixelBytes(Picture);

    TMemoryStream Written;
    WriteBitmapFile(Written, Picture);
    Written.SetPosition(0);
    TBitmap Again;
    ReadBitmapFile(Written, Again);
    if (Again.GetWidth() != Picture.GetWidth() || Again.GetHeight() != Picture.GetHeight() ||
        fuzz::PixelBytes(Again) != Pixels) {
        fuzz::Finding("the picture read does not survive a write and a read");
    }
    return 0;
}
