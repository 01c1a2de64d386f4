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

// The TIFF block in memory, read only: every access checked against its size in 64 bits, a read
// outside it being our error (the walk checks before it reads).
class TTiffView {
public:
    explicit TTiffView(const TByteString& Bytes) : FBytes(Bytes), FMotorola(Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'M') {}

    bool Motorola() const { return FMotorola; }
    std::uint64_t Size() const { return FBytes.size(); }
    bool Has(std::uint64_t Offset, std::uint64_t Count) const { return Offset <= FBytes.size() && Count <= FBytes.size() - Offset; }
    std::uint32_t Get16(std::uint64_t At) const
    {
        if (!Has(At, 2)) throw ERangeError(PlatformMessages::Range);
        const std::uint8_t* B = FBytes.data() + At;
        return FMotorola ? std::uint32_t(B[0]) << 8 | B[1] : std::uint32_t(B[1]) << 8 | B[0];
    }
    std::uint32_t Get32(std::uint64_t At) const
    {
        if (!Has(At, 4)) throw ERangeError(PlatformMessages::Range);
        const std::uint8_t* B = FBytes.data() + At;
        if (FMotorola) return std::uint32_t(B[0]) << 24 | std::uint32_t(B[1]) << 16 | std::uint32_t(B[2]) << 8 | B[3];
        return std::uint32_t(B[3]) << 24 | std::uint32_t(B[2]) << 16 | std::uint32_t(B[1]) << 8 | B[0];
    }
    // A SHORT or LONG entry's first value, from its value field (count 1 keeps it there).
    bool InlineNumber(std::uint64_t Entry, std::uint32_t& Value) const
    {
        const std::uint32_t Type = Get16(Entry + 2);
        if (Type != 3 && Type != 4) return false;
        Value = Type == 3 ? Get16(Entry + 8) : Get32(Entry + 8);
        return Get32(Entry + 4) >= 1;
    }

private:
    const TByteString& FBytes;
    bool FMotorola;
};

// Writes into the patched copy, each checked against its size: a write outside it is our error.
class TTiffWriter {
public:
    TTiffWriter(TByteString& Bytes, bool Motorola) : FBytes(Bytes), FMotorola(Motorola) {}

    void Put16(std::uint64_t At, std::uint32_t V)
    {
        Check(At, 2);
        FBytes[At + (FMotorola ? 0 : 1)] = static_cast<std::uint8_t>(V >> 8);
        FBytes[At + (FMotorola ? 1 : 0)] = static_cast<std::uint8_t>(V);
    }
    void Put32(std::uint64_t At, std::uint32_t V)
    {
        Check(At, 4);
        for (int I = 0; I < 4; ++I) FBytes[At + (FMotorola ? 3 - I : I)] = static_cast<std::uint8_t>(V >> (8 * I));
    }
    void Fill(std::uint64_t First, std::uint64_t End, std::uint8_t V)
    {
        Check(First, End - First);
        std::fill(FBytes.begin() + std::ptrdiff_t(First), FBytes.begin() + std::ptrdiff_t(End), V);
    }
    void Copy(std::uint64_t At, const TByteString& Bytes)
    {
        Check(At, Bytes.size());
        std::copy(Bytes.begin(), Bytes.end(), FBytes.begin() + std::ptrdiff_t(At));
    }
    // Makes an entry a LONG of count 1 holding Value, or a SHORT when it was one (Type) and Value
    // fits; the entry's bytes 2 to 11 (type, count, value field) are written.
    void SetNumber(std::uint64_t Entry, std::uint32_t Type, std::uint32_t Value)
    {
        const bool Short = Type == 3 && Value <= 0xFFFF;
        Put16(Entry + 2, Short ? 3 : 4);
        Put32(Entry + 4, 1);
        Put32(Entry + 8, 0);
        if (Short) Put16(Entry + 8, Value);
        else Put32(Entry + 8, Value);
    }

private:
    void Check(std::uint64_t At, std::uint64_t Count) const
    {
        if (At > FBytes.size() || Count > FBytes.size() - At) throw ERangeError(PlatformMessages::Range);
    }

    TByteString& FBytes;
    bool FMotorola;
};

enum class TIfdKind { ikIfd0, ikExif, ikGps, ikInterop, ikIfd1, ikOther };

struct TRegion {
    std::uint64_t First, End;
};

bool Overlap(const TRegion& A, const TRegion& B) { return A.First < B.End && B.First < A.End; }

// What the walk of a block found: the entries it patches and every byte range that the structure
// occupies (the header, each IFD's count, each entry, each next-IFD link, each value stored
// outside its entry), which no patch may touch but the entry it means to change.
struct TBlockMap {
    std::vector<TRegion> Regions;
    std::uint64_t Ifd0Link = 0;  // where IFD0's next-IFD link stands; 0 when IFD0 was not read
    std::vector<std::uint64_t> PixelX, PixelY, ThumbOffset, ThumbLength;  // entries, every one met
};

// Walks the IFDs as the reader does: IFD0, then every IFD pointer (Exif, GPS, interoperability,
// in whichever IFD it stands) and every next-IFD link, in the order met. An IFD is of the kind of
// the first way that reached it (IFD1: IFD0's link); the size entries are patched in Exif IFDs,
// the thumbnail's in IFD1. Pointers count only as LONG or SHORT offsets past the 8-byte header, as
// in the reader; an IFD met twice is walked once. An IFD whose table runs past the block's end is
// not patched, and occupies all it claims: bytes appended to the block must not complete it.
TBlockMap MapBlock(const TTiffView& T)
{
    TBlockMap Map;
    if (!T.Has(0, 8)) return Map;
    Map.Regions.push_back({0, 8});
    struct TPending {
        std::uint32_t Offset;
        TIfdKind Kind;
    };
    std::vector<TPending> Queue = {{T.Get32(4), TIfdKind::ikIfd0}};
    const auto Reach = [&Queue](std::uint32_t Offset, TIfdKind Kind) {
        const bool Seen = std::any_of(Queue.begin(), Queue.end(), [&](const TPending& P) { return P.Offset == Offset; });
        if (!Seen && Queue.size() < std::size_t(KeptExifIfdCount)) Queue.push_back({Offset, Kind});
    };
    for (std::size_t I = 0; I < Queue.size(); ++I) {
        const std::uint32_t Offset = Queue[I].Offset;
        const TIfdKind Kind = Queue[I].Kind;
        if (Offset < 8) continue;
        if (!T.Has(Offset, 2)) {
            Map.Regions.push_back({Offset, std::uint64_t(Offset) + 2});
            continue;
        }
        const std::uint32_t Count = T.Get16(Offset);
        const std::uint64_t LinkAt = Offset + 2 + 12 * std::uint64_t(Count);
        if (!T.Has(Offset, LinkAt + 4 - Offset)) {  // a table cut short is not ours to patch
            Map.Regions.push_back({Offset, LinkAt + 4});
            continue;
        }
        Map.Regions.push_back({Offset, Offset + 2});
        Map.Regions.push_back({LinkAt, LinkAt + 4});
        for (std::uint32_t E = 0; E < Count; ++E) {
            const std::uint64_t Entry = Offset + 2 + 12 * std::uint64_t(E);
            Map.Regions.push_back({Entry, Entry + 12});
            const std::uint32_t Tag = T.Get16(Entry);
            const std::uint64_t Size = std::uint64_t(T.Get32(Entry + 4)) * TypeUnitSize(static_cast<std::uint16_t>(T.Get16(Entry + 2)));
            if (Size > 4) {
                const std::uint64_t At = T.Get32(Entry + 8);
                Map.Regions.push_back({At, At + Size});
            }
            std::uint32_t Value = 0;
            const bool Pointer = T.InlineNumber(Entry, Value) && Value >= 8;
            if (Pointer && Tag == 34665) Reach(Value, TIfdKind::ikExif);
            if (Pointer && Tag == 34853) Reach(Value, TIfdKind::ikGps);
            if (Pointer && Tag == 40965) Reach(Value, TIfdKind::ikInterop);
            if (Kind == TIfdKind::ikExif && Tag == 40962) Map.PixelX.push_back(Entry);
            if (Kind == TIfdKind::ikExif && Tag == 40963) Map.PixelY.push_back(Entry);
            if (Kind == TIfdKind::ikIfd1 && Tag == 513) Map.ThumbOffset.push_back(Entry);
            if (Kind == TIfdKind::ikIfd1 && Tag == 514) Map.ThumbLength.push_back(Entry);
        }
        if (Kind == TIfdKind::ikIfd0) Map.Ifd0Link = LinkAt;
        const std::uint32_t Next = T.Get32(LinkAt);
        if (Next != 0) Reach(Next, Kind == TIfdKind::ikIfd0 ? TIfdKind::ikIfd1 : TIfdKind::ikOther);
    }
    return Map;
}

bool OverlapsAny(const std::vector<TRegion>& Regions, const TRegion& Range)
{
    return std::any_of(Regions.begin(), Regions.end(), [&](const TRegion& R) { return Overlap(R, Range); });
}

// One place a patch writes: Range, inside the structure's region Own (an entry or a link it means
// to change), or in no region at all (Own empty: bytes nothing points into).
struct TWrite {
    TRegion Range;
    TRegion Own;
};

// Whether every write lies in the block, touches no other write, and touches no region but its
// own: one region equal to Own is its own; a second one (another IFD's entry on the same bytes)
// is not.
bool Accounted(const TBlockMap& Map, const std::vector<TWrite>& Writes, std::uint64_t BlockSize)
{
    for (std::size_t I = 0; I < Writes.size(); ++I) {
        const TWrite& W = Writes[I];
        if (W.Range.End > BlockSize || W.Range.First > W.Range.End) return false;
        if (W.Own.End > W.Own.First && (W.Range.First < W.Own.First || W.Range.End > W.Own.End)) return false;
        bool OwnSkipped = W.Own.End <= W.Own.First;
        for (const TRegion& R : Map.Regions) {
            if (!OwnSkipped && R.First == W.Own.First && R.End == W.Own.End) {
                OwnSkipped = true;
                continue;
            }
            if (Overlap(R, W.Range)) return false;
        }
        if (!OwnSkipped) return false;  // its own region is not in the map
        for (std::size_t J = 0; J < I; ++J) {
            if (Overlap(Writes[J].Range, W.Range)) return false;
        }
    }
    return true;
}

// The writes that set an entry's number: its type, count and value field.
void AddEntryWrites(std::vector<TWrite>& Writes, const std::vector<std::uint64_t>& Entries)
{
    for (const std::uint64_t E : Entries) Writes.push_back({{E + 2, E + 12}, {E, E + 12}});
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
    const TTiffView T(Tiff);
    const TBlockMap Map = MapBlock(T);
    std::uint32_t Offset = 0, Length = 0;
    // Two offset or length entries leave it open which thumbnail a reader takes: none is ours.
    if (Map.ThumbOffset.size() != 1 || Map.ThumbLength.size() != 1 || !T.InlineNumber(Map.ThumbOffset[0], Offset) ||
        !T.InlineNumber(Map.ThumbLength[0], Length) || Length == 0 || !T.Has(Offset, Length)) {
        return {};
    }
    return TByteString(Tiff.begin() + Offset, Tiff.begin() + Offset + Length);
}

namespace {

// The end of the last byte any region occupies within the block (a value said to lie past the
// block's end occupies none of it).
std::uint64_t RegionsEnd(const std::vector<TRegion>& Regions, std::uint64_t BlockSize)
{
    std::uint64_t End = 0;
    for (const TRegion& R : Regions) {
        if (R.First < BlockSize) End = std::max(End, std::min(R.End, BlockSize));
    }
    return End;
}

// The patched copy of a block and every range of it that a patch changed.
class TPatch {
public:
    explicit TPatch(const TByteString& Tiff, const TTiffView& Source) : FSource(Tiff), FOut(Tiff), FView(Source) {}

    void SetSizes(const TBlockMap& Map, std::uint32_t Width, std::uint32_t Height)
    {
        for (const std::uint64_t E : Map.PixelX) SetNumber(E, Width);
        for (const std::uint64_t E : Map.PixelY) SetNumber(E, Height);
    }
    void SetNumber(std::uint64_t Entry, std::uint32_t Value)
    {
        Writer().SetNumber(Entry, FView.Get16(Entry + 2), Value);
        FWritten.push_back({Entry + 2, Entry + 12});
    }
    void Unlink(std::uint64_t Link)
    {
        Writer().Put32(Link, 0);
        FWritten.push_back({Link, Link + 4});
    }
    void Clear(const TRegion& Range)
    {
        Writer().Fill(Range.First, Range.End, 0);
        FWritten.push_back(Range);
    }
    // Cuts the block at At: the bytes from there are the cleared thumbnail and zeros.
    void Cut(std::uint64_t At)
    {
        FWritten.push_back({At, FOut.size()});
        FOut.resize(At);
    }
    void Append(std::uint64_t At, const TByteString& Bytes)
    {
        const std::uint64_t End = FOut.size();  // the padding up to At is new too
        if (At < End) throw ERangeError(PlatformMessages::Range);
        FOut.resize(At + Bytes.size(), 0);
        Writer().Copy(At, Bytes);
        FWritten.push_back({End, FOut.size()});
    }
    void Put(std::uint64_t At, const TByteString& Bytes)
    {
        Writer().Copy(At, Bytes);
        FWritten.push_back({At, At + Bytes.size()});
    }
    std::uint64_t Size() const { return FOut.size(); }

    // The APP1 payload, once every byte that differs from the source's is known to lie in a range
    // the patch accounted for: one that does not is our error, and no block is written.
    TByteString Payload(std::vector<TByteRange>* Written) const
    {
        const std::size_t Common = std::min(FOut.size(), FSource.size());
        std::vector<bool> Accounted(std::max(FOut.size(), FSource.size()), false);
        for (const TRegion& R : FWritten) {
            for (std::uint64_t I = R.First; I < R.End && I < Accounted.size(); ++I) Accounted[I] = true;
        }
        for (std::size_t I = 0; I < Accounted.size(); ++I) {
            const bool Differs = I >= Common || FOut[I] != FSource[I];
            if (Differs && !Accounted[I]) throw ERangeError(PlatformMessages::Range);
        }
        if (Written) {
            Written->clear();
            for (const TRegion& R : FWritten) Written->push_back({R.First, R.End});
        }
        // Sized once and filled: GCC 12 misreads an insert behind a six-byte vector as out of bounds.
        TByteString Result(FOut.size() + 6);
        constexpr std::uint8_t Identifier[6] = {'E', 'x', 'i', 'f', 0, 0};
        std::copy(std::begin(Identifier), std::end(Identifier), Result.begin());
        std::copy(FOut.begin(), FOut.end(), Result.begin() + 6);
        return Result;
    }

private:
    TTiffWriter Writer() { return TTiffWriter(FOut, FView.Motorola()); }

    const TByteString& FSource;
    TByteString FOut;
    const TTiffView& FView;
    std::vector<TRegion> FWritten;
};

bool ZerosFrom(const TByteString& Bytes, std::uint64_t At)
{
    return std::all_of(Bytes.begin() + std::ptrdiff_t(std::min<std::uint64_t>(At, Bytes.size())), Bytes.end(), [](std::uint8_t B) { return B == 0; });
}

}  // namespace

// The block keeps its bytes and their places; what changes is patched where it stands:
//   PixelXDimension, PixelYDimension   the entries' values (a SHORT becomes a LONG when the
//                                      size needs it; count 1 keeps it in the value field)
//   JPEGInterchangeFormat, ...Length   the new thumbnail's place and size
//   old thumbnail bytes                cleared when nothing else points into them, and then
//                                      reused for the new one when it fits, or cut off when
//                                      they end the block; otherwise the new one is appended
//   IFD0's next-IFD link               0 when no thumbnail fits: IFD1 is dropped, nothing else
// Every place is taken from the source block and checked before anything is written: a write
// that would touch a byte of the structure it does not mean to change (another IFD's entry laid
// over the one patched, a value, another write) is not made. A thumbnail that cannot be replaced
// so is dropped with IFD1, where the block without IFD1 leaves every remaining write accounted
// for; otherwise nothing is patched and the result is empty.
TByteString PatchKeptExifBlock(const TByteString& Tiff, std::uint32_t PictureWidth, std::uint32_t PictureHeight,
                               const TThumbnailMaker& MakeThumbnail, std::vector<TByteRange>* Written)
{
    const TTiffView Source(Tiff);
    const TBlockMap Map = MapBlock(Source);
    std::vector<TWrite> Sizes;
    AddEntryWrites(Sizes, Map.PixelX);
    AddEntryWrites(Sizes, Map.PixelY);
    if (Map.ThumbOffset.empty() || Map.ThumbLength.empty()) {
        if (!Accounted(Map, Sizes, Tiff.size())) return {};
        TPatch Patch(Tiff, Source);
        Patch.SetSizes(Map, PictureWidth, PictureHeight);
        return Patch.Payload(Written);
    }

    // The old thumbnail's place, read once from the source.
    const TByteString Old = KeptExifThumbnail(Tiff);
    TRegion OldRange{0, 0};
    if (!Old.empty()) {
        std::uint32_t Offset = 0;
        Source.InlineNumber(Map.ThumbOffset[0], Offset);
        OldRange = {Offset, Offset + Old.size()};
    }

    // The new thumbnail in IFD1: the size entries, the thumbnail's two entries and the old
    // thumbnail's bytes (when nothing else occupies them) are written, nothing else.
    if (Map.ThumbOffset.size() == 1 && Map.ThumbLength.size() == 1) {
        std::vector<TWrite> Writes = Sizes;
        AddEntryWrites(Writes, Map.ThumbOffset);
        AddEntryWrites(Writes, Map.ThumbLength);
        const bool Free = !Old.empty() && !OverlapsAny(Map.Regions, OldRange);
        if (Free) Writes.push_back({OldRange, {0, 0}});
        if (Accounted(Map, Writes, Tiff.size())) {
            const bool Tail = Free && RegionsEnd(Map.Regions, Tiff.size()) <= OldRange.First && ZerosFrom(Tiff, OldRange.End);
            // Appended values start at an even offset, as TIFF asks of every value.
            const std::uint64_t Kept = Tail ? OldRange.First : Tiff.size();
            const std::uint64_t AppendAt = Kept + Kept % 2;
            const std::uint64_t Budget = MaxExifPayloadBytes - 6;
            const std::uint64_t AppendRoom = AppendAt < Budget ? Budget - AppendAt : 0;
            const std::uint64_t InPlaceRoom = Free && !Tail ? Old.size() : 0;
            const std::size_t Room = static_cast<std::size_t>(std::max(AppendRoom, InPlaceRoom));
            const TByteString New = MakeThumbnail ? MakeThumbnail(Old, Room) : TByteString();
            const bool InPlace = New.size() <= InPlaceRoom;
            // An appended thumbnail must not land where a value of the block claims to lie past
            // its end: that value would read the new thumbnail.
            const bool AppendFree = !OverlapsAny(Map.Regions, {Kept, AppendAt + New.size()});
            if (!New.empty() && New.size() <= Room && (InPlace || AppendFree)) {
                TPatch Patch(Tiff, Source);
                Patch.SetSizes(Map, PictureWidth, PictureHeight);
                if (Free) Patch.Clear(OldRange);
                if (Tail) Patch.Cut(OldRange.First);
                const std::uint64_t At = InPlace ? OldRange.First : AppendAt;
                if (InPlace) Patch.Put(At, New);
                else Patch.Append(At, New);
                Patch.SetNumber(Map.ThumbOffset[0], static_cast<std::uint32_t>(At));
                Patch.SetNumber(Map.ThumbLength[0], static_cast<std::uint32_t>(New.size()));
                return Patch.Payload(Written);
            }
        }
    }

    // No new thumbnail: IFD1 unlinked, and the block walked again as it will stand without it,
    // so that the bytes of IFD1 count no longer and every IFD still reached counts.
    if (!Map.Ifd0Link) return {};
    TByteString Unlinked = Tiff;
    TTiffWriter(Unlinked, Source.Motorola()).Put32(Map.Ifd0Link, 0);
    const TBlockMap Rest = MapBlock(TTiffView(Unlinked));
    std::vector<TWrite> Writes;
    AddEntryWrites(Writes, Rest.PixelX);
    AddEntryWrites(Writes, Rest.PixelY);
    Writes.push_back({{Map.Ifd0Link, Map.Ifd0Link + 4}, {Map.Ifd0Link, Map.Ifd0Link + 4}});
    const bool Free = !Old.empty() && !OverlapsAny(Rest.Regions, OldRange);
    if (Free) Writes.push_back({OldRange, {0, 0}});
    if (Rest.Ifd0Link != Map.Ifd0Link || !Accounted(Rest, Writes, Tiff.size())) return {};
    TPatch Patch(Tiff, Source);
    Patch.Unlink(Map.Ifd0Link);
    Patch.SetSizes(Rest, PictureWidth, PictureHeight);
    if (Free) Patch.Clear(OldRange);
    if (Free && RegionsEnd(Rest.Regions, Tiff.size()) <= OldRange.First && ZerosFrom(Tiff, OldRange.End)) Patch.Cut(OldRange.First);
    return Patch.Payload(Written);
}

std::vector<TJpegSegment> PhotoMetadataSegments(const TByteString& Xmp, const TByteString& Icc)
{
    std::vector<TJpegSegment> Segments;
    static const char XmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its terminating zero
    if (!Xmp.empty() && Xmp.size() + sizeof XmpId <= MaxExifPayloadBytes) {
        TJpegSegment S;
        S.Marker = 0xE1;
        S.DataOffset = -1;
        S.Data.assign(XmpId, XmpId + sizeof XmpId);
        S.Data.insert(S.Data.end(), Xmp.begin(), Xmp.end());
        Segments.push_back(std::move(S));
    }
    // "ICC_PROFILE\0", the chunk's number from 1, the count, then up to 65519 bytes of the profile.
    constexpr std::size_t Chunk = MaxExifPayloadBytes - 14;
    const std::size_t Count = (Icc.size() + Chunk - 1) / Chunk;
    if (!Icc.empty() && Count <= 255) {
        for (std::size_t I = 0; I < Count; ++I) {
            TJpegSegment S;
            S.Marker = 0xE2;
            S.DataOffset = -1;
            static const char IccId[] = "ICC_PROFILE";  // with its terminating zero
            S.Data.assign(IccId, IccId + sizeof IccId);
            S.Data.push_back(static_cast<std::uint8_t>(I + 1));
            S.Data.push_back(static_cast<std::uint8_t>(Count));
            const std::size_t First = I * Chunk, End = std::min(Icc.size(), First + Chunk);
            S.Data.insert(S.Data.end(), Icc.begin() + std::ptrdiff_t(First), Icc.begin() + std::ptrdiff_t(End));
            Segments.push_back(std::move(S));
        }
    }
    DropForeignIccProfile(Segments);
    return Segments;
}

void SetTopLeftOrientation(TByteString& Payload)
{
    if (Payload.size() < 6 + 8) return;
    const TByteString Tiff(Payload.begin() + 6, Payload.end());
    const TTiffView T(Tiff);
    const std::uint64_t Ifd0 = T.Get32(4);
    if (Ifd0 < 8 || !T.Has(Ifd0, 2)) return;
    const std::uint32_t Count = T.Get16(Ifd0);
    TTiffWriter W(Payload, T.Motorola());
    for (std::uint32_t E = 0; E < Count; ++E) {
        const std::uint64_t Entry = Ifd0 + 2 + 12 * std::uint64_t(E);
        if (!T.Has(Entry, 12)) return;
        if (T.Get16(Entry) == 274 && T.Get16(Entry + 2) == 3 && T.Get32(Entry + 4) == 1) W.Put16(6 + Entry + 8, 1);
    }
}

// Saved file with everything kept:
//   FF D8                 SOI
//   FF E1, length, data   the photo's EXIF block, patched (none when it had none)
//   FF E0 ... JFIF        the saved file's own JFIF header, when it starts with one
//   segments              the photo's other metadata segments, in its order
//   the rest              the saved file's tables, frame, scan and EOI, unchanged
//   trailers              the photo's metadata trailers after its EOI, offsets moved with them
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
    if (Size < 2 || Jpeg[0] != 0xFF || Jpeg[1] != 0xD8) throw EFOpenError(FormatMessage(ExifMessages::FileInvalid, {FileName}), FileName);
    // A photo without an EXIF block keeps none: keeping means what was there. A block the patch
    // cannot change safely is replaced by the block built from the fields.
    TByteString Payload;
    if (!FKeptTiff.empty()) {
        Payload = PatchKeptExifBlock(FKeptTiff, Width, Height, MakeThumbnail);
        if (!Payload.empty() && FKeptUpright) SetTopLeftOrientation(Payload);
        if (Payload.empty()) Payload = BuildExifPayload(Width, Height);
    } else if (FKeptBuilt) {
        Payload = BuildExifPayload(Width, Height);
    }
    if (Payload.size() > MaxExifPayloadBytes) {
        throw EFOpenError(FormatMessage(ExifMessages::BlockTooLarge, {FileName, std::to_string(Payload.size())}));
    }

    std::int64_t RestAt = 2;
    if (Size >= 11 && Jpeg[2] == 0xFF && Jpeg[3] == 0xE0 && std::memcmp(Jpeg + 6, "JFIF\0", 5) == 0) {
        RestAt = std::min<std::int64_t>(Size, 4 + (Jpeg[4] << 8 | Jpeg[5]));
    }

    std::uint64_t Written = 0;
    const auto Write = [&Out, &Written](const std::uint8_t* Bytes, std::int64_t Count) {
        Out.WriteBuffer(Bytes, Count);
        Written += std::uint64_t(Count);
    };
    const std::uint8_t Soi[2] = {0xFF, 0xD8};
    Write(Soi, sizeof Soi);
    if (!Payload.empty()) {
        const std::uint16_t Length = static_cast<std::uint16_t>(Payload.size() + 2);
        const std::uint8_t Head[4] = {0xFF, 0xE1, static_cast<std::uint8_t>(Length >> 8), static_cast<std::uint8_t>(Length)};
        Write(Head, sizeof Head);
        Write(Payload.data(), static_cast<std::int64_t>(Payload.size()));
    }
    Write(Jpeg + 2, RestAt - 2);
    for (const TJpegSegment& Segment : FKeptSegments) {
        if (!FKeptTiff.empty() && Segment.DataOffset == FKeptTiffSegmentData) continue;  // the block written above
        const auto SegmentLength = static_cast<std::uint16_t>(Segment.Data.size() + 2);
        const std::uint8_t Marker[4] = {0xFF, Segment.Marker, static_cast<std::uint8_t>(SegmentLength >> 8),
                                        static_cast<std::uint8_t>(SegmentLength)};
        Write(Marker, sizeof Marker);
        Write(Segment.Data.data(), static_cast<std::int64_t>(Segment.Data.size()));
    }
    Write(Jpeg + RestAt, Size - RestAt);
    // Our encoder's file ends with its EOI: the trailers follow it, as they followed the photo's.
    if (!FKeptTrailers.Bytes.empty()) {
        const TByteString Trailers = PlacedTrailers(FKeptTrailers, Written);
        Write(Trailers.data(), static_cast<std::int64_t>(Trailers.size()));
    }
}

}  // namespace monoka
