// ExifStructureFuzz.cpp: libFuzzer entry that decodes its input into a TIFF structure (IFDs laid
// over each other or over their values, shared value bytes, pointer and link cycles, odd offsets,
// counts at every limit, thumbnails pointing into IFDs or past the end, both byte orders) and
// feeds the block to the reader, the rebuilt block and the keep path, then walks the source and
// the kept block itself to check that the patch changed nothing it did not mean to change.
#include "FuzzSupport.h"

#include "codec/Tessel.h"
#include "exif/ExifInfo.h"
#include "exif/KeptMetadata.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>

using namespace monoka;

namespace {

// The fuzzer's bytes read in turn; zeros once they are used up, so every input decodes.
class TInput {
public:
    TInput(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    std::uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::uint32_t U32() { return U16() | std::uint32_t(U16()) << 16; }
    std::size_t Left() const { return FSize - std::min(FAt, FSize); }
    const std::uint8_t* Rest() const { return FData + std::min(FAt, FSize); }

private:
    const std::uint8_t* FData;
    std::size_t FSize, FAt = 0;
};

// Tags that steer the walk or the patch, and a few ordinary ones.
constexpr std::array<std::uint16_t, 14> Tags = {34665, 34853, 40965, 40962, 40963, 513, 514, 37500, 271, 259, 274, 1, 37510, 0};
// Counts at every limit: none, one, the 4-byte value field's edge for each unit size, 2^31, 2^32-1.
constexpr std::array<std::uint32_t, 14> Counts = {0, 1, 2, 3, 4, 5, 8, 9, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
// Picture sizes given to the patch: small, SHORT's limit, beyond a SHORT.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> Sizes = {{{24, 16}, {65535, 1}, {70000, 3}, {1, 65536}}};

// The writer of a block under construction: writes that fall outside it are left out. The
// tables' writes are held back (Into) and made after the values', in an order the input picks,
// so that where tables overlap one of them stands whole.
struct TPiece {
    std::uint64_t At;
    std::uint32_t Value;
    int Bytes;
};

struct TBlock {
    TByteString Bytes;
    bool Motorola = false;
    std::vector<TPiece>* Into = nullptr;
    void Put(std::uint64_t At, std::uint32_t V, int Count)
    {
        if (Into) {
            Into->push_back({At, V, Count});
            return;
        }
        if (At + std::uint64_t(Count) > Bytes.size()) return;
        for (int I = 0; I < Count; ++I) Bytes[At + std::uint64_t(Motorola ? Count - 1 - I : I)] = static_cast<std::uint8_t>(V >> (8 * I));
    }
    void Put16(std::uint64_t At, std::uint32_t V) { Put(At, V, 2); }
    void Put32(std::uint64_t At, std::uint32_t V) { Put(At, V, 4); }
};

// Input layout: a flags byte (bit 0 Motorola order, bit 1 the rest is a TIFF block as it is,
// bits 2-3 the picture size, bits 4-6 the new thumbnail's size, bit 7 IFD0's offset raw), then
// the structure, each choice a byte unless named:
//   block size (2), fill byte, IFD count
//   per IFD: its place, its entry count (2: also which IFD a place relative to another takes)
//   thumbnail place, thumbnail length
//   per IFD: count field (true or lying), per entry: kind, pick, twist (and a byte or four more
//   where a choice needs them), then its next-IFD link
//   which tables are written last (they stand whole where tables overlap); IFD0's raw offset (4)
TByteString Generate(TInput& In, std::uint8_t Flags)
{
    TBlock B;
    B.Motorola = Flags & 1;
    std::size_t Size = 16 + In.U16() % 1024;
    B.Bytes.assign(Size, In.Byte());
    const int IfdCount = 1 + In.Byte() % 6;
    std::vector<std::uint32_t> At, EntryCounts;
    std::uint32_t Sequential = 8;
    for (int I = 0; I < IfdCount; ++I) {
        // Half the IFDs follow the previous table, as writers lay them out; IFD0 is at 8 or odd.
        const std::uint8_t Mode = In.Byte();
        const std::uint32_t Any = In.U16();
        std::uint32_t Offset = Sequential;
        const std::uint32_t Other = At.empty() ? 8 : At[Any % At.size()];
        const int How = Mode % 16 < 8 ? 0 : Mode % 16 - 7;
        switch (I == 0 ? (How == 2 ? 2 : 0) : How) {
        case 0: Offset = Sequential; break;                                              // after the previous table
        case 1: Offset = 8 + 2 * (Any % (Size / 2)); break;                              // even, anywhere
        case 2: Offset = 9 + 2 * (Any % (Size / 2)); break;                              // odd
        case 3: Offset = Other + (Mode >> 4) - 8; break;                                 // over another, a few bytes apart
        case 4: Offset = Other + 12 * ((Mode >> 4) % 4 + 1); break;                     // over another, entries aligned
        case 5: Offset = std::uint32_t(Size) - (Mode >> 4); break;                       // near or past the end
        case 6: Offset = In.U32(); break;                                                 // anywhere at all
        default: Offset = Other + 2 + 12 * ((Mode >> 4) % 4) + 8; break;                 // on another's value field
        }
        At.push_back(Offset);
        EntryCounts.push_back(Any % 8);
        Sequential = Offset + 2 + 12 * (Any % 8) + 4 + (Mode >> 6) * 16;
    }
    // Room for the tables laid one after another and some of their values.
    if (Sequential < 4096 && Sequential + 64 > Size) {
        Size = Sequential + 64;
        B.Bytes.resize(Size, B.Bytes[0]);
    }
    // The thumbnail: behind the tables, in a table, in the middle, past the end.
    const std::uint8_t ThumbMode = In.Byte();
    std::uint32_t ThumbLength = 4 + In.Byte() % 32;
    std::uint32_t ThumbAt = std::uint32_t(Size);
    switch (ThumbMode % 5) {
    case 0: break;
    case 1: ThumbAt = At[ThumbMode / 5 % At.size()] + (ThumbMode >> 4); break;
    case 2: ThumbAt = 8 + In.U16() % std::uint32_t(Size); break;
    case 3: ThumbAt = std::uint32_t(Size) + (ThumbMode >> 3); break;
    default: ThumbLength = In.U32(); break;
    }
    if (ThumbAt == Size && ThumbMode % 5 == 0) {
        B.Bytes.resize(Size + ThumbLength, 0);
        for (std::uint32_t I = 0; I < ThumbLength; ++I) B.Bytes[ThumbAt + I] = static_cast<std::uint8_t>(0xC0 + I);
    }

    std::vector<std::vector<TPiece>> Tables(static_cast<std::size_t>(IfdCount));
    for (int I = 0; I < IfdCount; ++I) {
        const std::uint8_t Shape = In.Byte();
        B.Into = &Tables[std::size_t(I)];
        const std::uint32_t Entries = EntryCounts[std::size_t(I)];
        std::uint32_t CountField = Entries;
        if ((Shape & 0xC0) == 0xC0) CountField = (Shape & 0x20) ? 0xFFFF : Entries + 1;  // a count that lies
        B.Put16(At[I], CountField);
        for (std::uint32_t E = 0; E < Entries; ++E) {
            const std::uint64_t Entry = std::uint64_t(At[I]) + 2 + 12 * E;
            // What the entry is meant to be (a pointer to one of the IFDs, a size entry, the
            // thumbnail's offset or length, a value outside its entry, or anything at all), then
            // a twist that gives it another type, a count at a limit or another value field.
            const std::uint8_t Kind = In.Byte(), Pick = In.Byte(), Twist = In.Byte();
            const auto PickValue = [&](std::uint8_t How, std::uint8_t Which) -> std::uint32_t {
                switch (How % 8) {
                case 0: return At[Which % At.size()];                          // an IFD (a pointer, a cycle)
                case 1: return ThumbAt;
                case 2: return ThumbLength;
                case 3: return At[Which % At.size()] + (How >> 3);              // into a table
                case 4: return Sequential + Which % 64;                          // among the values behind the tables
                case 5: return std::uint32_t(Size) - (How >> 3);                 // at or past the end
                case 6: return std::uint32_t(B.Bytes.size()) + Which;
                default: return In.U32();
                }
            };
            std::uint16_t Tag = 0, Type = 4;
            std::uint32_t Count = 1, Value = 0;
            switch (Kind % 8) {
            case 0:
                Tag = std::array<std::uint16_t, 4>{34665, 34853, 40965, 34665}[Pick & 3];
                Value = At[(Pick >> 2) % At.size()];
                break;
            case 1:
                Tag = static_cast<std::uint16_t>(40962 + Pick % 2);
                Type = (Pick & 2) ? 3 : 4;
                Value = Pick * 37u;
                break;
            case 2: Tag = 513; Value = ThumbAt; break;
            case 3: Tag = 514; Value = ThumbLength; break;
            case 4:  // a maker note or a text, its bytes somewhere
                Tag = Tags[Pick % Tags.size()];
                Type = 7;
                Count = 5 + Pick % 40;
                Value = PickValue(Kind >> 3, Pick);
                break;
            default:
                Tag = Pick < 200 ? Tags[Pick % Tags.size()] : In.U16();
                Type = Kind < 240 ? (Kind >> 3) % 14 : In.U16();
                Count = Counts[Twist % Counts.size()];
                Value = PickValue(Twist >> 3, In.Byte());
                break;
            }
            if (Kind % 8 < 5 && (Twist & 0x30) == 0x30) {
                if (Twist & 1) Type = static_cast<std::uint16_t>((Twist >> 4) % 14);
                if (Twist & 2) Count = Counts[(Twist >> 4) % Counts.size()];
                if (Twist & 4) Value = PickValue(Twist >> 3, In.Byte());
                if (Twist & 8) Type = 3;
            }
            const std::uint8_t ValuePick = Twist;
            B.Put16(Entry, Tag);
            B.Put16(Entry + 2, Type);
            B.Put32(Entry + 4, Count);
            // A SHORT stands in the first two bytes of the field, as TIFF keeps it.
            if (Type == 3 && Count <= 2) {
                B.Put32(Entry + 8, 0);
                B.Put16(Entry + 8, Value);
            } else {
                B.Put32(Entry + 8, Value);
            }
            // Some values' bytes, written where the field points.
            if ((ValuePick & 0x40) && Kind % 8 >= 4) {
                for (std::uint32_t K = 0; K < 8; ++K) {
                    if (std::uint64_t(Value) + K < B.Bytes.size()) B.Bytes[Value + K] = static_cast<std::uint8_t>(Pick + K);
                }
            }
        }
        const std::uint8_t LinkPick = In.Byte();
        std::uint32_t Link = 0;
        switch (LinkPick & 3) {
        case 0: Link = 0; break;
        case 1: Link = At[(LinkPick >> 2) % At.size()]; break;  // another IFD, itself, or back
        case 2: Link = std::uint32_t(B.Bytes.size()) + (LinkPick >> 2); break;
        default: Link = In.U32(); break;
        }
        B.Put32(std::uint64_t(At[I]) + 2 + 12 * std::uint64_t(CountField), Link);
    }
    B.Into = nullptr;
    const bool Reversed = In.Byte() & 1;  // IFD0 last, so that it stands whole
    for (int I = 0; I < IfdCount; ++I) {
        for (const TPiece& P : Tables[std::size_t(Reversed ? IfdCount - 1 - I : I)]) B.Put(P.At, P.Value, P.Bytes);
    }
    B.Bytes[0] = B.Bytes[1] = B.Motorola ? 'M' : 'I';
    B.Put16(2, 42);
    B.Put32(4, (Flags & 0x80) ? In.U32() : At[0]);
    if (B.Bytes.size() > MaxExifPayloadBytes - 6) B.Bytes.resize(MaxExifPayloadBytes - 6);
    return B.Bytes;
}

// An independent walk of a block, as a reader meets it: IFD0, the Exif, GPS and interoperability
// pointers in any IFD, every next-IFD link; each IFD once, at most as many as the reader takes.
struct TWalk {
    std::map<std::uint64_t, std::uint32_t> Ifds;  // offset -> entry count, for tables within the block
    std::set<std::uint64_t> CutIfds;               // tables that run past the block's end
    std::vector<std::uint64_t> Entries;
};

std::uint32_t Get(const TByteString& B, std::uint64_t At, int Bytes, bool Motorola)
{
    std::uint32_t V = 0;
    for (int I = 0; I < Bytes; ++I) {
        const std::uint8_t Byte = B[At + (Motorola ? I : Bytes - 1 - I)];
        V = V << 8 | Byte;
    }
    return V;
}

TWalk Walk(const TByteString& B)
{
    TWalk W;
    if (B.size() < 8) return W;
    const bool M = B[0] == 'M' && B[1] == 'M';
    std::vector<std::uint64_t> Queue = {Get(B, 4, 4, M)};
    const auto Reach = [&Queue](std::uint64_t Offset) {
        if (std::find(Queue.begin(), Queue.end(), Offset) == Queue.end() && Queue.size() < std::size_t(ExifIfdQueueSize)) Queue.push_back(Offset);
    };
    for (std::size_t I = 0; I < Queue.size(); ++I) {
        const std::uint64_t At = Queue[I];
        if (At < 8) continue;
        if (At + 2 > B.size()) {
            W.CutIfds.insert(At);
            continue;
        }
        const std::uint32_t Count = Get(B, At, 2, M);
        if (At + 2 + 12 * std::uint64_t(Count) + 4 > B.size()) {
            W.CutIfds.insert(At);
            continue;
        }
        W.Ifds[At] = Count;
        for (std::uint32_t E = 0; E < Count; ++E) {
            const std::uint64_t Entry = At + 2 + 12 * std::uint64_t(E);
            W.Entries.push_back(Entry);
            const std::uint32_t Tag = Get(B, Entry, 2, M), Type = Get(B, Entry + 2, 2, M);
            const std::uint32_t Value = Type == 3 ? Get(B, Entry + 8, 2, M) : Get(B, Entry + 8, 4, M);
            const bool Pointer = (Type == 3 || Type == 4) && Get(B, Entry + 4, 4, M) >= 1 && Value >= 8;
            if (Pointer && (Tag == 34665 || Tag == 34853 || Tag == 40965)) Reach(Value);
        }
        const std::uint32_t Next = Get(B, At + 2 + 12 * std::uint64_t(Count), 4, M);
        if (Next != 0) Reach(Next);
    }
    return W;
}

std::uint64_t UnitSize(std::uint32_t Type)
{
    switch (Type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    default: return 8;
    }
}

bool Patchable(std::uint32_t Tag) { return Tag == 40962 || Tag == 40963 || Tag == 513 || Tag == 514; }

// What the kept block must keep of the source: every IFD it reaches was reached in the source
// with the same entry count; every entry it reaches but those the patch sets (picture size,
// thumbnail) has the source's 12 bytes, and its value outside the entry the source's bytes, none
// of them coming into or falling out of the block; a table cut short stays cut short.
void CheckKeptStructure(const TByteString& Source, const TByteString& Kept)
{
    const TWalk Before = Walk(Source), After = Walk(Kept);
    const bool M = Source[0] == 'M' && Source[1] == 'M';
    for (const auto& [At, Count] : After.Ifds) {
        const auto Was = Before.Ifds.find(At);
        if (Was == Before.Ifds.end()) fuzz::Finding("the kept block reaches an IFD the source did not");
        if (Was->second != Count) fuzz::Finding("an IFD's entry count changed");
    }
    for (const std::uint64_t Entry : After.Entries) {
        const std::uint32_t Tag = Get(Kept, Entry, 2, M);
        if (Patchable(Tag)) continue;
        if (!std::equal(Kept.begin() + std::ptrdiff_t(Entry), Kept.begin() + std::ptrdiff_t(Entry + 12), Source.begin() + std::ptrdiff_t(Entry))) {
            fuzz::Finding("an entry the patch did not mean to change changed");
        }
        const std::uint64_t Size = std::uint64_t(Get(Kept, Entry + 4, 4, M)) * UnitSize(Get(Kept, Entry + 2, 2, M));
        if (Size <= 4) continue;
        const std::uint64_t From = Get(Kept, Entry + 8, 4, M), To = From + Size;
        const std::uint64_t Shorter = std::min(Source.size(), Kept.size()), Longer = std::max(Source.size(), Kept.size());
        if (Shorter < Longer && From < Longer && To > Shorter) fuzz::Finding("a value's bytes came into or fell out of the block");
        if (From < Shorter && std::memcmp(Source.data() + From, Kept.data() + From, std::min(To, Shorter) - From) != 0) {
            fuzz::Finding("a value's bytes changed");
        }
    }
    for (const std::uint64_t At : Before.CutIfds) {
        if (After.Ifds.count(At)) fuzz::Finding("a table cut short in the source is whole in the kept block");
    }
}

// A JPEG file holding Tiff as its EXIF block, and whether the reader took it without a complaint.
bool ReadsCleanly(const TByteString& Tiff, const std::string& File, TExifInfo& Info)
{
    std::vector<std::uint8_t> Jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
    const std::size_t Length = Tiff.size() + 8;
    Jpeg.push_back(static_cast<std::uint8_t>(Length >> 8));
    Jpeg.push_back(static_cast<std::uint8_t>(Length));
    for (const char C : {'E', 'x', 'i', 'f', '\0', '\0'}) Jpeg.push_back(static_cast<std::uint8_t>(C));
    Jpeg.insert(Jpeg.end(), Tiff.begin(), Tiff.end());
    Jpeg.insert(Jpeg.end(), {0xFF, 0xD9});
    fuzz::WriteWholeFile(File, Jpeg.data(), Jpeg.size());
    bool Clean = true;
    Info.OnReadError = [&Clean](TExifInfo*) { Clean = false; };
    try {
        Info.SetImageFileName(File);
    } catch (const Exception&) {
        Clean = false;
    }
    Info.OnReadError = nullptr;
    return Clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const std::string File = fuzz::ScratchFolder() + "/structure.jpg";
    static const std::string Again = fuzz::ScratchFolder() + "/again.jpg";
    static const std::string Saved = fuzz::ScratchFolder() + "/structure-saved.jpg";
    // A small picture encoded once: the keep path rewrites a copy of it in every run.
    static const std::vector<std::uint8_t>& Encoded = *[] {
        TBitmap Picture;
        Picture.SetSize(24, 16);
        for (int Y = 0; Y < 16; ++Y) {
            for (int X = 0; X < 24 * 3; ++X) Picture.ScanLine(Y)[X] = static_cast<std::uint8_t>(X * 3 + Y * 11);
        }
        TTessel Jpeg;
        Jpeg.Assign(&Picture);
        Jpeg.SaveToFile(Saved);
        return new std::vector<std::uint8_t>(fuzz::ReadWholeFile(Saved));
    }();

    TInput In(Data, Size);
    const std::uint8_t Flags = In.Byte();
    TByteString Tiff;
    if (Flags & 2) {
        Tiff.assign(In.Rest(), In.Rest() + std::min<std::size_t>(In.Left(), MaxExifPayloadBytes - 6));
    } else {
        Tiff = Generate(In, Flags);
    }
    if (Tiff.size() < 8) return 0;
    const auto [Width, Height] = Sizes[(Flags >> 2) & 3];
    const std::size_t NewThumbnail = std::array<std::size_t, 8>{0, 1, 6, 64, 500, 4000, 60000, 70000}[(Flags >> 4) & 7];

    // The reader, and the block rebuilt from what it read.
    TExifInfo Info;
    const bool SourceClean = ReadsCleanly(Tiff, File, Info);
    if (Info.BuildExifPayload(Width, Height).size() < 372) fuzz::Finding("a rebuilt block shorter than its fixed part");

    // The patch, with a thumbnail of the chosen size, as long as the room allows or one byte more.
    std::vector<TByteRange> Written;
    const TByteString Payload = PatchKeptExifBlock(Tiff, Width, Height, [&](const TByteString&, std::size_t MaxBytes) {
        return TByteString(std::min(NewThumbnail, MaxBytes + 1), 0xD5);
    }, &Written);
    if (!Payload.empty()) {
        if (Payload.size() > MaxExifPayloadBytes) fuzz::Finding("a patched block larger than its segment");
        if (Payload.size() < 6 || std::memcmp(Payload.data(), "Exif\0\0", 6) != 0) fuzz::Finding("a payload without its identifier");
        const TByteString Kept(Payload.begin() + 6, Payload.end());
        // MONOKA_FUZZ_DUMP=PREFIX keeps the two blocks of a replayed finding for a look.
        if (const char* Dump = std::getenv("MONOKA_FUZZ_DUMP")) {
            fuzz::WriteWholeFile(std::string(Dump) + ".source.tif", Tiff.data(), Tiff.size());
            fuzz::WriteWholeFile(std::string(Dump) + ".kept.tif", Kept.data(), Kept.size());
        }
        for (std::size_t I = 0; I < std::min(Kept.size(), Tiff.size()); ++I) {
            const bool Named = std::any_of(Written.begin(), Written.end(), [I](const TByteRange& R) { return I >= R.First && I < R.End; });
            if (!Named && Kept[I] != Tiff[I]) fuzz::Finding("a byte changed outside the places the patch named");
        }
        CheckKeptStructure(Tiff, Kept);
        // Our own output reads no worse than its source.
        TExifInfo Back;
        if (ReadsCleanly(Kept, Again, Back) < SourceClean) fuzz::Finding("the kept block reads worse than its source");
        const TByteString Thumbnail = KeptExifThumbnail(Kept);
        if (!Thumbnail.empty() && Thumbnail != TByteString(Thumbnail.size(), 0xD5)) fuzz::Finding("the kept block's thumbnail is not the new one");
    }

    // The whole keep path into a saved picture, with a thumbnail maker as cheap as the one above
    // (the exif entry runs the real one).
    fuzz::WriteWholeFile(Saved, Encoded.data(), Encoded.size());
    try {
        Info.WriteExifKeepingMetadata(Saved, [&](const TByteString&, std::size_t MaxBytes) {
            return TByteString(std::min(NewThumbnail, MaxBytes + 1), 0xD5);
        });
        const std::vector<std::uint8_t> Out = fuzz::ReadWholeFile(Saved);
        if (Out.size() < 6 || Out[2] != 0xFF || Out[3] != 0xE1) fuzz::Finding("the kept block is not right after SOI");
        if (std::size_t(Out[4] << 8 | Out[5]) > MaxExifPayloadBytes + 2) fuzz::Finding("the kept block overruns its segment");
    } catch (const Exception&) {
    }
    return 0;
}
