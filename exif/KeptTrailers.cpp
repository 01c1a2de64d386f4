// KeptTrailers.cpp: finds the metadata trailers after a JPEG's EOI by each one's own layout, read
// from its end: Photo Mechanic's (IPTC records, their length, "cbipcbbl"), FotoStation's records
// (data, tag, length, A1 B2 C3 D4), AFCP ("AXS!" or "AXS*" header, directory and footer holding the
// header's file offset) and Samsung's (blocks each ending in length and type, the SEFH directory's
// block ending in "SEFT", offsets counted back from the directory).
#include "exif/KeptTrailers.h"

#include "platform/Limits.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace monoka {

namespace {

std::uint32_t Big32(const std::uint8_t* B) { return std::uint32_t(B[0]) << 24 | std::uint32_t(B[1]) << 16 | std::uint32_t(B[2]) << 8 | B[3]; }
std::uint32_t Little32(const std::uint8_t* B) { return std::uint32_t(B[3]) << 24 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[1]) << 8 | B[0]; }
std::uint32_t Get32(const std::uint8_t* B, bool Motorola) { return Motorola ? Big32(B) : Little32(B); }
std::uint32_t Get16(const std::uint8_t* B, bool Motorola) { return Motorola ? std::uint32_t(B[0]) << 8 | B[1] : std::uint32_t(B[1]) << 8 | B[0]; }

void Put32(std::uint8_t* B, std::uint32_t V, bool Motorola)
{
    for (int I = 0; I < 4; ++I) B[Motorola ? 3 - I : I] = static_cast<std::uint8_t>(V >> (8 * I));
}

bool Is(const std::uint8_t* B, const char* Text, std::size_t Length) { return std::memcmp(B, Text, Length) == 0; }

// Photo Mechanic: the IPTC records, then their length (4 bytes, big-endian) and "cbipcbbl".
std::optional<TTrailer> PhotoMechanicEndingAt(const std::uint8_t* F, std::uint64_t End)
{
    if (End < 12 || !Is(F + End - 8, "cbipcbbl", 8)) return std::nullopt;
    const std::uint32_t Size = Big32(F + End - 12);
    if (Size & 0x80000000u || Size > End - 12) return std::nullopt;
    return TTrailer{TTrailerKind::tkPhotoMechanic, End - 12 - Size, End, {}};
}

// FotoStation: each record is its data, a tag (2 bytes), the record's length with these 10 bytes
// (4) and A1 B2 C3 D4, all big-endian; a trailer of several records is met record by record.
std::optional<TTrailer> FotoStationEndingAt(const std::uint8_t* F, std::uint64_t End)
{
    if (End < 10 || Big32(F + End - 4) != 0xA1B2C3D4u) return std::nullopt;
    const std::uint32_t Size = Big32(F + End - 8);
    if (Size < 10 || Size > End) return std::nullopt;
    return TTrailer{TTrailerKind::tkFotoStation, End - Size, End, {}};
}

// AFCP: a 12-byte header ("AXS!" big-endian or "AXS*" little-endian, version, entry count,
// checksum), 12-byte entries (tag, size, file offset of the data), the data, and a 12-byte footer
// (the header's 4 bytes, the header's file offset, checksum).
std::optional<TTrailer> AfcpEndingAt(const std::uint8_t* F, std::uint64_t End)
{
    if (End < 24) return std::nullopt;
    const std::uint8_t* Footer = F + End - 12;
    if (!Is(Footer, "AXS!", 4) && !Is(Footer, "AXS*", 4)) return std::nullopt;
    const bool Motorola = Footer[3] == '!';
    const std::uint64_t First = Get32(Footer + 4, Motorola);
    if (First + 12 > End - 12 || !Is(F + First, reinterpret_cast<const char*>(Footer), 4)) return std::nullopt;
    const std::uint32_t Count = Get16(F + First + 6, Motorola);
    if (First + 12 + 12 * std::uint64_t(Count) > End - 12) return std::nullopt;
    TTrailer Found{TTrailerKind::tkAfcp, First, End, {{End - 8, Motorola}}};
    for (std::uint32_t I = 0; I < Count; ++I) Found.Offsets.push_back({First + 12 + 12 * std::uint64_t(I) + 8, Motorola});
    return Found;
}

bool IsWordType(const std::uint8_t* B)
{
    return std::all_of(B, B + 4, [](std::uint8_t C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; });
}

// Samsung: blocks, each its data then its data's length and its type (4 bytes each,
// little-endian), read backwards from the end ("QDIOBS" ends the file after a QDIO block);
// the block of type SEFT holds the SEFH directory, whose entries (2 bytes, type, offset counted
// back from the directory, size) point at the data blocks before it. A QDIO block holds the file
// offsets of a sound's start and end at its bytes 12 and 16.
std::optional<TTrailer> SamsungEndingAt(const std::uint8_t* F, std::uint64_t End)
{
    if (End < 6 || (!Is(F + End - 6, "QDIOBS", 6) && !Is(F + End - 6, "\0\0SEFT", 6))) return std::nullopt;
    std::uint64_t BlockEnd = Is(F + End - 6, "QDIOBS", 6) ? End - 2 : End;
    std::vector<TTrailerOffset> Offsets;
    while (BlockEnd >= 8 && IsWordType(F + BlockEnd - 4)) {
        const std::uint32_t Length = Little32(F + BlockEnd - 8);
        if (Length >= 0x10000 || Length < 4 || Length + 8 >= BlockEnd) break;
        const std::uint64_t Block = BlockEnd - 8 - Length;
        BlockEnd = Block;
        if (!Is(F + Block + Length + 4, "SEFT", 4)) {
            if (Is(F + Block + Length + 4, "QDIO", 4) && Length == 20) {
                Offsets.push_back({Block + 12, false});
                Offsets.push_back({Block + 16, false});
            }
            continue;
        }
        if (Length < 12 || !Is(F + Block, "SEFH", 4)) break;
        const std::uint32_t Count = Little32(F + Block + 8);
        if (12 + 12 * std::uint64_t(Count) > Length) break;
        std::uint64_t Farthest = 0;
        for (std::uint32_t I = 0; I < Count; ++I) {
            const std::uint8_t* Entry = F + Block + 12 + 12 * std::uint64_t(I);
            const std::uint32_t Back = Little32(Entry + 4), Size = Little32(Entry + 8);
            if (Back > Block || Size > Back || Size < 8) return std::nullopt;
            Farthest = std::max<std::uint64_t>(Farthest, Back);
        }
        return TTrailer{TTrailerKind::tkSamsung, Block - Farthest, End, Offsets};
    }
    return std::nullopt;
}

std::optional<TTrailer> TrailerEndingAt(const std::uint8_t* F, std::uint64_t End)
{
    for (const auto Find : {AfcpEndingAt, FotoStationEndingAt, PhotoMechanicEndingAt, SamsungEndingAt}) {
        if (auto Found = Find(F, End)) return Found;
    }
    return std::nullopt;
}

// Whether Tail (a file's last bytes) ends as one of the known trailers does.
bool EndsLikeTrailer(const std::uint8_t* Tail, std::size_t Size)
{
    return (Size >= 12 && (Is(Tail + Size - 12, "AXS!", 4) || Is(Tail + Size - 12, "AXS*", 4))) ||
           (Size >= 4 && Big32(Tail + Size - 4) == 0xA1B2C3D4u) || (Size >= 8 && Is(Tail + Size - 8, "cbipcbbl", 8)) ||
           (Size >= 6 && (Is(Tail + Size - 6, "QDIOBS", 6) || Is(Tail + Size - 6, "\0\0SEFT", 6)));
}

}  // namespace

std::uint64_t JpegDataEnd(const std::uint8_t* F, std::uint64_t Size)
{
    if (Size < 2 || F[0] != 0xFF || F[1] != 0xD8) return 0;
    std::uint64_t At = 2;
    while (At < Size) {
        if (F[At] != 0xFF) return 0;
        while (At < Size && F[At] == 0xFF) ++At;  // fill bytes
        if (At >= Size) return 0;
        const std::uint8_t Marker = F[At++];
        if (Marker == 0xD9) return At;
        if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD7)) continue;
        if (Marker == 0x00 || Marker == 0xD8 || At + 2 > Size) return 0;
        const std::uint32_t Length = std::uint32_t(F[At]) << 8 | F[At + 1];
        if (Length < 2 || Length > Size - At) return 0;
        At += Length;
        if (Marker != 0xDA) continue;
        // Entropy-coded data: an FF is followed by 00 (a stuffed byte) or a restart marker, until
        // the marker that ends the scan.
        while (At < Size) {
            const void* Ff = std::memchr(F + At, 0xFF, std::size_t(Size - At));
            if (!Ff) return 0;
            At = std::uint64_t(static_cast<const std::uint8_t*>(Ff) - F);
            if (At + 1 >= Size) return 0;
            const std::uint8_t Next = F[At + 1];
            if (Next != 0x00 && (Next < 0xD0 || Next > 0xD7)) break;
            At += 2;
        }
    }
    return 0;
}

TKeptTrailers FindKeptTrailers(const std::uint8_t* File, std::uint64_t Size, std::uint64_t JpegEnd)
{
    TKeptTrailers Kept;
    std::uint64_t End = Size;
    while (End > JpegEnd) {
        std::optional<TTrailer> One = TrailerEndingAt(File, End);
        if (!One || One->First < JpegEnd || One->First >= End) break;
        if (Size - One->First > std::uint64_t(MaxKeptMetadataBytes)) break;
        End = One->First;
        Kept.Trailers.insert(Kept.Trailers.begin(), std::move(*One));
    }
    if (Kept.Trailers.empty()) return Kept;
    Kept.First = End;
    Kept.Bytes.assign(File + End, File + Size);
    return Kept;
}

TKeptTrailers ReadKeptTrailers(const std::string& FileName)
{
    TFileStream File(FileName, TFileMode::fmOpenRead);
    const std::int64_t Size = File.Size();
    std::uint8_t Tail[12];
    const std::int64_t TailSize = std::min<std::int64_t>(Size, sizeof Tail);
    File.Seek(Size - TailSize, TSeekOrigin::soBeginning);
    if (File.Read(Tail, TailSize) != TailSize || !EndsLikeTrailer(Tail, std::size_t(TailSize))) return {};
    TMemoryStream Whole;
    Whole.LoadFromFile(FileName);
    const std::uint8_t* Bytes = Whole.Memory();
    const std::uint64_t JpegEnd = JpegDataEnd(Bytes, std::uint64_t(Whole.Size()));
    if (JpegEnd == 0) return {};
    return FindKeptTrailers(Bytes, std::uint64_t(Whole.Size()), JpegEnd);
}

TByteString PlacedTrailers(const TKeptTrailers& Kept, std::uint64_t NewFirst)
{
    TByteString Out = Kept.Bytes;
    for (const TTrailer& T : Kept.Trailers) {
        for (const TTrailerOffset& Field : T.Offsets) {
            std::uint8_t* B = Out.data() + (Field.At - Kept.First);
            const std::uint64_t Value = Get32(B, Field.Motorola);
            const std::uint64_t Moved = Value - T.First + (NewFirst + (T.First - Kept.First));
            if (Value >= T.First && Value <= T.End && Moved <= 0xFFFFFFFFu) Put32(B, static_cast<std::uint32_t>(Moved), Field.Motorola);
        }
    }
    return Out;
}

}  // namespace monoka
