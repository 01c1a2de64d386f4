// BitmapFuzz.cpp: libFuzzer entry for the bitmap (BMP) reader: the bytes read from a stream into a 24-bit
// bitmap, held to the checks every raster reader shares (FuzzSupport.h).
#include "FuzzSupport.h"

#include "platform/BitmapFile.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    return fuzz::CheckRasterReader(Data, Size, fuzz::BitmapClaimedPixels(Data, Size), ReadBitmapFile, WriteBitmapFile);
}
