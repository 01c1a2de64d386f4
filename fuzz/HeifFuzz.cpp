// HeifFuzz.cpp: libFuzzer entry for the HEIF (HEIC, AVIF) photo reader (ReadHeifPhoto, what the open command calls
// for a file whose first bytes are HEIF's) and the EXIF component's reading of its metadata.
#include "PhotoFuzz.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    return fuzz::CheckPhotoReader(Data, Size, ReadHeifPhoto);
}
