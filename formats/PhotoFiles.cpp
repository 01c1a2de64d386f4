// PhotoFiles.cpp: which reader a file's first bytes call for, and the file read whole for it.
#include "formats/PhotoFiles.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include "formats/HeifLibrary.h"

#include <cstring>

namespace monoka {

namespace {

// An ftyp box whose brands libheif takes. Without libheif, the major brands of HEIF and AVIF
// photos, so that such a photo is named unsupported rather than unknown.
bool IsHeifFile(const std::uint8_t* H, std::size_t Size)
{
    // With libheif loaded, its own filetype check decides, and any answer other than
    // heif_filetype_no counts as HEIF, so a brand libheif knows but cannot decode still reaches
    // ReadHeifPhoto.
    if (const THeifLibrary* Heif = HeifLibrary()) return Heif->heif_check_filetype(H, static_cast<int>(Size)) != heif_filetype_no;
    // The fallback compares only the major brand at bytes 8 to 11. PhotoKindOf checks Size >= 12
    // and "ftyp" before calling, so those bytes exist.
    for (const char* Brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
        if (std::memcmp(H + 8, Brand, 4) == 0) return true;
    return false;
}

}  // namespace

TPhotoKind PhotoKindOf(const std::uint8_t* H, std::size_t Size)
{
    // Each test checks Size before reading, so a head shorter than a signature falls through to
    // the later tests and, at worst, to pkUnknown.
    if (Size >= 3 && H[0] == 0xFF && H[1] == 0xD8 && H[2] == 0xFF) return TPhotoKind::pkJpeg;
    if (Size >= 8 && std::memcmp(H, "\x89PNG\r\n\x1A\n", 8) == 0) return TPhotoKind::pkPng;
    if (Size >= 12 && std::memcmp(H, "RIFF", 4) == 0 && std::memcmp(H + 8, "WEBP", 4) == 0) return TPhotoKind::pkWebp;
    // TIFF's byte-order mark decides where the magic number sits: "II" (little-endian) puts 42 or
    // 43 in byte 2 and 0 in byte 3; "MM" (big-endian) puts them the other way round.
    if (Size >= 4 && ((H[0] == 'I' && H[1] == 'I' && (H[2] == 42 || H[2] == 43) && H[3] == 0) ||
                      (H[0] == 'M' && H[1] == 'M' && H[2] == 0 && (H[3] == 42 || H[3] == 43)))) {
        return TPhotoKind::pkTiff;
    }
    if (Size >= 12 && std::memcmp(H + 4, "ftyp", 4) == 0 && IsHeifFile(H, Size)) return TPhotoKind::pkHeif;
    if (Size >= 2 && H[0] == 'B' && H[1] == 'M') return TPhotoKind::pkBitmap;
    return TPhotoKind::pkUnknown;
}

TPhotoKind PhotoKindOfFile(const std::string& FileName)
{
    TFileStream File(FileName, TFileMode::fmOpenRead);
    std::uint8_t Head[32];
    // A file shorter than 32 bytes gives fewer bytes. A negative Read result is clamped to 0, for
    // which every test fails and pkUnknown is returned.
    const std::int64_t Got = File.Read(Head, sizeof Head);
    return PhotoKindOf(Head, static_cast<std::size_t>(std::max<std::int64_t>(Got, 0)));
}

// JPEG, PNG and BMP are read elsewhere; ReadPhotoFile refuses them.
bool IsPhotoKind(TPhotoKind Kind) { return Kind == TPhotoKind::pkHeif || Kind == TPhotoKind::pkWebp || Kind == TPhotoKind::pkTiff; }

void ReadPhotoFile(const std::string& FileName, TPhotoKind Kind, TBitmap& Into, TPhotoMetadata& Metadata)
{
    TMemoryStream Whole;
    // The whole file is loaded and copied into one vector, because each reader takes the complete
    // file's bytes.
    Whole.LoadFromFile(FileName);
    const TPhotoBytes File(Whole.Memory(), Whole.Memory() + Whole.Size());
    // Any other kind, pkUnknown and pkJpeg included, raises the unsupported message naming the
    // file.
    if (Kind == TPhotoKind::pkHeif) ReadHeifPhoto(File, Into, Metadata);
    else if (Kind == TPhotoKind::pkWebp) ReadWebpPhoto(File, Into, Metadata);
    else if (Kind == TPhotoKind::pkTiff) ReadTiffPhoto(File, Into, Metadata);
    else throw EInvalidGraphic(FormatMessage(PhotoMessages::Unsupported, {FileName}));
}

}  // namespace monoka
