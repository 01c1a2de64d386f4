// KeptTrailers.h: the metadata trailers photo tools append after a JPEG's EOI (Photo Mechanic's
// IPTC trailer, FotoStation's records, AFCP, Samsung's SEFH/SEFT directory), found from the file's
// end backwards, and carried after the EOI of a saved file.
#pragma once

#include "exif/KeptMetadata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

enum class TTrailerKind : std::uint8_t { tkPhotoMechanic, tkFotoStation, tkAfcp, tkSamsung };

// A field of a trailer holding a file offset: where it stands in the file read, its byte order.
struct TTrailerOffset {
    std::uint64_t At = 0;
    bool Motorola = false;
};

// One trailer: its kind, its place in the file it was read from, [First, End), and its fields
// that hold file offsets.
struct TTrailer {
    TTrailerKind Kind = TTrailerKind::tkPhotoMechanic;
    std::uint64_t First = 0, End = 0;
    std::vector<TTrailerOffset> Offsets;
};

// The known trailers that end a file, in file order, and their bytes: from the first one's start
// to the file's end. Empty when the file ends with anything else (an appended image, unknown
// data): what stands between the JPEG's EOI and the first trailer (MPF previews) is not part of it.
struct TKeptTrailers {
    std::vector<TTrailer> Trailers;
    std::uint64_t First = 0;  // where Bytes started in the file they were read from
    TByteString Bytes;
};

// Where the JPEG of File ends (just after its EOI), by a walk of its segments and the entropy-coded
// data of its scans; 0 when the walk meets anything but a JPEG's structure before an EOI.
std::uint64_t JpegDataEnd(const std::uint8_t* File, std::uint64_t Size);

// The known trailers at the end of File, each lying wholly after JpegEnd and within its layout's
// own bounds; together at most MaxKeptMetadataBytes.
TKeptTrailers FindKeptTrailers(const std::uint8_t* File, std::uint64_t Size, std::uint64_t JpegEnd);

// The trailers read from FileName (a JPEG), or none. Only the file's last bytes are read unless
// they end like a known trailer.
TKeptTrailers ReadKeptTrailers(const std::string& FileName);

// Kept's bytes as they must stand when they start at NewFirst in the saved file: AFCP's and
// Samsung's QDIO block's offsets are counted from the start of the file, so each one pointing
// inside its own trailer moves with it; every other byte is as it was.
TByteString PlacedTrailers(const TKeptTrailers& Kept, std::uint64_t NewFirst);

}  // namespace monoka
