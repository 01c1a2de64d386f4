// WebpFuzz.cpp: libFuzzer entry for the WebP photo reader (ReadWebpPhoto, what the open command calls
// for a file whose first bytes are WebP's) and the EXIF component's reading of its metadata.
#include "PhotoFuzz.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    return fuzz::CheckPhotoReader(Data, Size, ReadWebpPhoto);
}
