// KeptMetadata.cpp: reads the metadata segments of a photo's header (ITU T.81 B.1.1.2, B.2.4) and
// patches its EXIF block in place (TIFF 6.0 section 2, EXIF 2.2 4.6) for a save that keeps both.
#include "exif/KeptMetadata.h"

#include "exif/ExifInfo.h"
#include "platform/Exceptions.h"
#include "platform/JpegFrameHeader.h"
#include "platform/Limits.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace monoka {

namespace {

bool StartsWith(const TByteString& Data, const char* Prefix, std::size_t Length)
{
    return Data.size() >= Length && std::memcmp(Data.data(), Prefix, Length) == 0;
}

// Bytes per element of each TIFF type; 8 for the unknown types, as the reader counts them.
std::uint64_t TypeUnitSize(std::uint16_t Type)
{
    switch (Type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    default: return 8;
    }
}

// The TIFF block in memory, every access checked against its size in 64 bits.
class TTiffBlock {
public:
    explicit TTiffBlock(TByteString& Bytes) : FBytes(Bytes), FMotorola(Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'M') {}

    bool Has(std::uint64_t Offset, std::uint64_t Count) const { return Offset <= FBytes.size() && Count <= FBytes.size() - Offset; }
    std::uint32_t Get16(std::uint64_t At) const
    {
        const std::uint8_t* B = FBytes.data() + At;
        return FMotorola ? std::uint32_t(B[0]) << 8 | B[1] : std::uint32_t(B[1]) << 8 | B[0];
    }
    std::uint32_t Get32(std::uint64_t At) const
    {
        const std::uint8_t* B = FBytes.data() + At;
        if (FMotorola) return std::uint32_t(B[0]) << 24 | std::uint32_t(B[1]) << 16 | std::uint32_t(B[2]) << 8 | B[3];
        return std::uint32_t(B[3]) << 24 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[1]) << 8 | B[0];
    }
    void Put16(std::uint64_t At, std::uint32_t V)
    {
        FBytes[At + (FMotorola ? 0 : 1)] = static_cast<std::uint8_t>(V >> 8);
        FBytes[At + (FMotorola ? 1 : 0)] = static_cast<std::uint8_t>(V);
    }
    void Put32(std::uint64_t At, std::uint32_t V)
    {
        for (int I = 0; I < 4; ++I) FBytes[At + (FMotorola ? 3 - I : I)] = static_cast<std::uint8_t>(V >> (8 * I));
    }
    // A SHORT or LONG entry's first value, from its value field (count 1 keeps it there).
    bool InlineNumber(std::uint64_t Entry, std::uint32_t& Value) const
    {
        const std::uint32_t Type = Get16(Entry + 2);
        if (Type == 3) Value = Get16(Entry + 8);
        else if (Type == 4) Value = Get32(Entry + 8);
        else return false;
        return Get32(Entry + 4) >= 1;
    }
    // Makes an entry a LONG of count 1 holding Value, or a SHORT when it was one and Value fits.
    void SetNumber(std::uint64_t Entry, std::uint32_t Value)
    {
        const bool Short = Get16(Entry + 2) == 3 && Value <= 0xFFFF;
        Put16(Entry + 2, Short ? 3 : 4);
        Put32(Entry + 4, 1);
        Put32(Entry + 8, 0);
        if (Short) Put16(Entry + 8, Value);
        else Put32(Entry + 8, Value);
    }

private:
    TByteString& FBytes;
    bool FMotorola;
};

enum class TIfdKind { ikIfd0, ikExif, ikGps, ikInterop, ikIfd1 };

struct TRegion {
    std::uint64_t First, End;
};

// What the walk of a block found: the entries it patches and every byte range that an IFD or a
// value occupies, which the old thumbnail's bytes must not touch to be cleared or reused.
struct TBlockMap {
    std::vector<TRegion> Regions;
    std::uint64_t Ifd0Link = 0;  // where IFD0's next-IFD link stands; 0 when IFD0 was not read
    std::uint64_t PixelX = 0, PixelY = 0, ThumbOffset = 0, ThumbLength = 0;  // entries; 0 when absent
};

// Walks IFD0, the Exif, GPS and interoperability IFDs and IFD1. Pointers count only as LONG or
// SHORT offsets past the 8-byte header, as in the reader; an IFD met twice is walked once.
TBlockMap MapBlock(const TTiffBlock& T)
{
    TBlockMap Map;
    if (!T.Has(0, 8)) return Map;
    Map.Regions.push_back({0, 8});
    struct TPending {
        std::uint32_t Offset;
        TIfdKind Kind;
    };
    std::vector<TPending> Queue = {{T.Get32(4), TIfdKind::ikIfd0}};
    for (std::size_t I = 0; I < Queue.size() && I < std::size_t(KeptExifIfdCount); ++I) {
        const std::uint32_t Offset = Queue[I].Offset;
        const TIfdKind Kind = Queue[I].Kind;
        // An IFD reached twice (a pointer back to one already walked) is walked once.
        const bool Seen = std::any_of(Queue.begin(), Queue.begin() + std::ptrdiff_t(I), [&](const TPending& P) { return P.Offset == Offset; });
        if (Seen || Offset < 8 || !T.Has(Offset, 2)) continue;
        const std::uint32_t Count = T.Get16(Offset);
        if (!T.Has(Offset + 2, 12 * std::uint64_t(Count) + 4)) continue;  // a table cut short is not ours to patch
        const std::uint64_t LinkAt = Offset + 2 + 12 * std::uint64_t(Count);
        Map.Regions.push_back({Offset, LinkAt + 4});
        for (std::uint32_t E = 0; E < Count; ++E) {
            const std::uint64_t Entry = Offset + 2 + 12 * std::uint64_t(E);
            const std::uint32_t Tag = T.Get16(Entry);
            const std::uint64_t Size = std::uint64_t(T.Get32(Entry + 4)) * TypeUnitSize(static_cast<std::uint16_t>(T.Get16(Entry + 2)));
            if (Size > 4) {
                const std::uint64_t At = T.Get32(Entry + 8);
                Map.Regions.push_back({At, At + Size});
            }
            std::uint32_t Value = 0;
            const bool Pointer = T.InlineNumber(Entry, Value) && Value >= 8;
            if (Kind == TIfdKind::ikIfd0 && Pointer && Tag == 34665) Queue.push_back({Value, TIfdKind::ikExif});
            if (Kind == TIfdKind::ikIfd0 && Pointer && Tag == 34853) Queue.push_back({Value, TIfdKind::ikGps});
            if (Kind == TIfdKind::ikExif && Pointer && Tag == 40965) Queue.push_back({Value, TIfdKind::ikInterop});
            if (Kind == TIfdKind::ikExif && Tag == 40962) Map.PixelX = Entry;
            if (Kind == TIfdKind::ikExif && Tag == 40963) Map.PixelY = Entry;
            if (Kind == TIfdKind::ikIfd1 && Tag == 513) Map.ThumbOffset = Entry;
            if (Kind == TIfdKind::ikIfd1 && Tag == 514) Map.ThumbLength = Entry;
        }
        if (Kind == TIfdKind::ikIfd0) {
            Map.Ifd0Link = LinkAt;
            const std::uint32_t Next = T.Get32(LinkAt);
            if (Next != 0) Queue.push_back({Next, TIfdKind::ikIfd1});
        }
    }
    return Map;
}

bool Overlaps(const std::vector<TRegion>& Regions, std::uint64_t First, std::uint64_t End)
{
    return std::any_of(Regions.begin(), Regions.end(), [&](const TRegion& R) { return R.First < End && First < R.End; });
}

}  // namespace

bool IsCarriedSegment(std::uint8_t Marker, const TByteString& Data)
{
    if (Marker == 0xFE) return true;                   // COM
    if (Marker < 0xE0 || Marker > 0xEF) return false;  // tables, frame and scan headers: the old coding
    // The JFIF header is our encoder's own; JFXX holds an old colour thumbnail; MPF's offsets
    // point into images that are not written; Adobe's colour transform describes the old coding.
    if (Marker == 0xE0) return !StartsWith(Data, "JFIF\0", 5) && !StartsWith(Data, "JFXX\0", 5);
    if (Marker == 0xE2) return !StartsWith(Data, "MPF\0", 4);
    if (Marker == 0xEE) return !StartsWith(Data, "Adobe", 5);
    return true;
}

// An ICC profile travels in APP2 chunks: "ICC_PROFILE\0", the chunk's number from 1, the count,
// then the profile's bytes, whose header holds the data colour space at bytes 16 .. 19. A CMYK
// (or other non-RGB, non-grey) profile of a CMYK or YCCK photo would tell colour-managed viewers
// to read our YCbCr output as inks: all its chunks stay behind.
namespace {
void DropForeignIccProfile(std::vector<TJpegSegment>& Segments)
{
    constexpr std::size_t Header = 14;  // "ICC_PROFILE\0", number, count
    const auto IsIcc = [](const TJpegSegment& S) { return S.Marker == 0xE2 && S.Data.size() >= Header && StartsWith(S.Data, "ICC_PROFILE\0", 12); };
    bool Foreign = false;
    for (const TJpegSegment& S : Segments) {
        if (!IsIcc(S) || S.Data[12] != 1 || S.Data.size() < Header + 20) continue;
        const char* Space = reinterpret_cast<const char*>(S.Data.data() + Header + 16);
        Foreign = std::memcmp(Space, "RGB ", 4) != 0 && std::memcmp(Space, "GRAY", 4) != 0;
    }
    if (Foreign) Segments.erase(std::remove_if(Segments.begin(), Segments.end(), IsIcc), Segments.end());
}
}  // namespace

// JPEG header layout (T.81 B.1.1.2): FF D8, then segments until SOS:
//   FF xx            marker, after any number of FF fill bytes
//   2 bytes          length, most significant first, counting itself
//   length - 2       data
std::vector<TJpegSegment> ReadKeptSegments(const std::string& FileName)
{
    std::vector<TJpegSegment> Segments;
    TFileStream File(FileName, TFileMode::fmOpenRead);
    std::uint8_t B[2];
    if (File.Read(B, 2) != 2 || B[0] != 0xFF || B[1] != 0xD8) return Segments;
    std::int64_t Kept = 0;
    for (;;) {
        if (File.Read(B, 1) != 1 || B[0] != 0xFF) break;
        std::uint8_t Marker = 0xFF;
        while (Marker == 0xFF) {
            if (File.Read(&Marker, 1) != 1) return Segments;
        }
        if (Marker == 0x01 || (Marker >= 0xD0 && Marker <= 0xD7)) continue;  // TEM, RSTn: no length
        if (Marker == 0x00 || Marker == 0xD8 || Marker == 0xD9 || Marker == 0xDA) break;
        if (File.Read(B, 2) != 2) break;
        const int Length = B[0] << 8 | B[1];
        if (Length < 2) break;
        TJpegSegment Segment;
        Segment.Marker = Marker;
        Segment.DataOffset = File.Position();
        Segment.Data.resize(std::size_t(Length - 2));
        if (File.Read(Segment.Data.data(), Length - 2) != Length - 2) break;  // a cut segment is not carried
        if (!IsCarriedSegment(Marker, Segment.Data)) continue;
        Kept += Length + 2;
        if (Kept > MaxKeptMetadataBytes) break;
        Segments.push_back(std::move(Segment));
    }
    DropForeignIccProfile(Segments);
    return Segments;
}

TByteString KeptExifThumbnail(const TByteString& Tiff)
{
    TByteString Copy = Tiff;
    const TTiffBlock T(Copy);
    const TBlockMap Map = MapBlock(T);
    std::uint32_t Offset = 0, Length = 0;
    if (!Map.ThumbOffset || !Map.ThumbLength || !T.InlineNumber(Map.ThumbOffset, Offset) || !T.InlineNumber(Map.ThumbLength, Length) ||
        Length == 0 || !T.Has(Offset, Length)) {
        return {};
    }
    return TByteString(Tiff.begin() + Offset, Tiff.begin() + Offset + Length);
}

// The block keeps its bytes and their places; what changes is patched where it stands:
//   PixelXDimension, PixelYDimension   the entries' values (a SHORT becomes a LONG when the
//                                      size needs it; count 1 keeps it in the value field)
//   JPEGInterchangeFormat, ...Length   the new thumbnail's place and size
//   old thumbnail bytes                cleared when nothing else points into them, and then
//                                      reused for the new one when it fits, or cut off when
//                                      they end the block; otherwise the new one is appended
//   IFD0's next-IFD link               0 when no thumbnail fits: IFD1 is dropped, nothing else
TByteString PatchKeptExifBlock(const TByteString& Tiff, std::uint32_t PictureWidth, std::uint32_t PictureHeight,
                               const TThumbnailMaker& MakeThumbnail)
{
    TByteString Out = Tiff;
    TTiffBlock T(Out);
    const TBlockMap Map = MapBlock(T);
    if (Map.PixelX) T.SetNumber(Map.PixelX, PictureWidth);
    if (Map.PixelY) T.SetNumber(Map.PixelY, PictureHeight);

    if (Map.ThumbOffset && Map.ThumbLength) {
        const TByteString Old = KeptExifThumbnail(Tiff);
        std::uint32_t OldOffset = 0, OldLength = 0;
        T.InlineNumber(Map.ThumbOffset, OldOffset);
        T.InlineNumber(Map.ThumbLength, OldLength);
        const std::uint64_t OldEnd = std::uint64_t(OldOffset) + OldLength;
        const bool Free = !Old.empty() && !Overlaps(Map.Regions, OldOffset, OldEnd);
        std::uint64_t RegionsEnd = 0;
        for (const TRegion& R : Map.Regions) RegionsEnd = std::max(RegionsEnd, std::min<std::uint64_t>(R.End, Out.size()));
        const bool Tail = Free && RegionsEnd <= OldOffset &&
                          std::all_of(Out.begin() + std::ptrdiff_t(OldEnd), Out.end(), [](std::uint8_t B) { return B == 0; });
        if (Free) std::fill(Out.begin() + OldOffset, Out.begin() + std::ptrdiff_t(OldEnd), std::uint8_t(0));
        if (Tail) Out.resize(OldOffset);

        // Appended values start at an even offset, as TIFF asks of every value.
        const std::size_t AppendAt = Out.size() + Out.size() % 2;
        const std::size_t Budget = MaxExifPayloadBytes - 6;
        const std::size_t AppendRoom = AppendAt < Budget ? Budget - AppendAt : 0;
        const std::size_t InPlaceRoom = Free && !Tail ? OldLength : 0;
        const TByteString New = MakeThumbnail ? MakeThumbnail(Old, std::max(AppendRoom, InPlaceRoom)) : TByteString();
        if (New.empty() || New.size() > std::max(AppendRoom, InPlaceRoom)) {
            if (Map.Ifd0Link) T.Put32(Map.Ifd0Link, 0);
        } else {
            std::size_t At = OldOffset;
            if (New.size() > InPlaceRoom) {
                At = AppendAt;
                Out.resize(AppendAt + New.size(), 0);
            }
            std::copy(New.begin(), New.end(), Out.begin() + std::ptrdiff_t(At));
            T.SetNumber(Map.ThumbOffset, static_cast<std::uint32_t>(At));
            T.SetNumber(Map.ThumbLength, static_cast<std::uint32_t>(New.size()));
        }
    }

    // Sized once and filled: GCC 12 misreads an insert behind a six-byte vector as out of bounds.
    TByteString Payload(Out.size() + 6);
    constexpr std::uint8_t Identifier[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::copy(std::begin(Identifier), std::end(Identifier), Payload.begin());
    std::copy(Out.begin(), Out.end(), Payload.begin() + 6);
    return Payload;
}

// Saved file with everything kept:
//   FF D8                 SOI
//   FF E1, length, data   the photo's EXIF block, patched (or the described block when it had none)
//   FF E0 ... JFIF        the saved file's own JFIF header, when it starts with one
//   segments              the photo's other metadata segments, in its order
//   the rest              the saved file's tables, frame, scan and EOI, unchanged
void TExifInfo::WriteExifKeepingMetadata(const std::string& FileName, const TThumbnailMaker& MakeThumbnail) const
{
    CheckExifTarget(FileName);
    // Measured by our own header walk, as WriteExif does (libjpeg refuses sides above 65,500).
    const TJpegFrameHeader Frame = ReadJpegFrameHeader(FileName);
    TMemoryStream Target;
    Target.LoadFromFile(FileName);
    WriteFileSafely(FileName, [&](TStream& Out) {
        WriteExifKeepingMetadataInto(Out, Target.Memory(), Target.Size(), std::uint32_t(Frame.Width), std::uint32_t(Frame.Height),
                                     MakeThumbnail, FileName);
    });
}

void TExifInfo::WriteExifKeepingMetadataInto(TStream& Out, const std::uint8_t* Jpeg, std::int64_t Size, std::uint32_t Width,
                                             std::uint32_t Height, const TThumbnailMaker& MakeThumbnail,
                                             const std::string& FileName) const
{
    if (Size < 2 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) throw EFOpenError(FormatMessage(ExifMessages::FileInvalid, {FileName}));
    const TByteString Payload =
        FKeptTiff.empty() ? BuildExifPayload(Width, Height) : PatchKeptExifBlock(FKeptTiff, Width, Height, MakeThumbnail);
    if (Payload.size() > MaxExifPayloadBytes) {
        throw EFOpenError(FormatMessage(ExifMessages::BlockTooLarge, {FileName, std::to_string(Payload.size())}));
    }

    std::int64_t RestAt = 2;
    if (Size >= 11 && Jpeg[2] == 0xFF && Jpeg[3] == 0xE0 && std::memcmp(Jpeg + 6, "JFIF\0", 5) == 0) {
        RestAt = std::min<std::int64_t>(Size, 4 + (Jpeg[4] << 8 | Jpeg[5]));
    }

    const std::uint16_t Length = static_cast<std::uint16_t>(Payload.size() + 2);
    const std::uint8_t Head[6] = {0xFF, 0xD8, 0xFF, 0xE1, static_cast<std::uint8_t>(Length >> 8), static_cast<std::uint8_t>(Length)};
    Out.WriteBuffer(Head, sizeof Head);
    Out.WriteBuffer(Payload.data(), static_cast<std::int64_t>(Payload.size()));
    Out.WriteBuffer(Jpeg + 2, RestAt - 2);
    for (const TJpegSegment& Segment : FKeptSegments) {
        if (!FKeptTiff.empty() && Segment.DataOffset == FKeptTiffSegmentData) continue;  // the block written above
        const auto SegmentLength = static_cast<std::uint16_t>(Segment.Data.size() + 2);
        const std::uint8_t Marker[4] = {0xFF, Segment.Marker, static_cast<std::uint8_t>(SegmentLength >> 8),
                                        static_cast<std::uint8_t>(SegmentLength)};
        Out.WriteBuffer(Marker, sizeof Marker);
        Out.WriteBuffer(Segment.Data.data(), static_cast<std::int64_t>(Segment.Data.size()));
    }
    Out.WriteBuffer(Jpeg + RestAt, Size - RestAt);
}

}  // namespace monoka
