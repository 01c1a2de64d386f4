// HeifFuzz.cpp: libFuzzer entry for the HEIF (HEIC, AVIF) photo reader (ReadHeifPhoto, what the open command calls
// for a file whose first bytes are HEIF's) and the EXIF component's reading of its metadata.
#include "PhotoFuzz.h"

using namespace monoka;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    // Pictures up to 4 megapixels: a picture at the raster limit needs more memory than libFuzzer's
    // limit for its decode alone.
    return fuzz::CheckPhotoReader(Data, Size, [](const TPhotoBytes& File, TBitmap& Into, TPhotoMetadata& Metadata) {
        ReadHeifPhoto(File, Into, Metadata, std::int64_t(1) << 22);
    });
}
