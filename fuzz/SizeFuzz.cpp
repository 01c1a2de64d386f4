// SizeFuzz.cpp: libFuzzer entry for ReadSizeFromHeader, the walk that finds the picture size without
// decoding: once on the bytes as FData holds them directly, once after the capture of LoadFromStream
// (as the programs measure a file). The walk may only end, or fail with the stream read error.
#include "FuzzSupport.h"

#include "codec/Tessel.h"
#include "platform/Exceptions.h"

#include <memory>

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    {
        TTessel Picture;
        Picture.FData = std::make_unique<TMemoryStream>();
        Picture.FData->WriteBuffer(Data, std::int64_t(Size));
        try {
            Picture.ReadSizeFromHeader();
        } catch (const EReadError&) {
            // A segment that runs past the end of the data.
        }
        if (Picture.FWidth < 0 || Picture.FWidth > 65535 || Picture.FHeight < 0 || Picture.FHeight > 65535) {
            fuzz::Finding("size outside a frame header's 16 bits");
        }
    }
    {
        TMemoryStream Source;
        fuzz::LoadBytes(Source, Data, Size);
        TTessel Picture;
        try {
            Picture.LoadFromStream(Source);
        } catch (const Exception&) {
            return 0;
        }
        // The capture lies inside the source and starts with the start-of-image marker.
        const std::int64_t Captured = Picture.FData ? Picture.FData->Size() : -1;
        if (Captured < 2 || Captured > std::int64_t(Size) || Source.Position() > std::int64_t(Size)) {
            fuzz::Finding("capture outside the source");
        }
        try {
            const int Width = Picture.GetWidth();
            const int Height = Picture.GetHeight();
            if (Width < 0 || Width > 65535 || Height < 0 || Height > 65535) fuzz::Finding("size outside 16 bits");
        } catch (const EReadError&) {
        }
    }
    return 0;
}
