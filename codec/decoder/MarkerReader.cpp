// MarkerReader.cpp: takes JPEG data in: captures one stream from SOI to EOI, finds the frame size
// without decoding, and reads the marker segments (ITU T.81 B.2, JFIF APP0) into the picture's fields.
//
// Most segment readers find their end by the shape of what follows (the 0xFF of the next marker)
// rather than by the segment length; every byte still comes through the stream's bounded reads,
// so a segment that runs off the end of the data is a stream read error, never a read outside it.
#include "codec/Tessel.h"

#include "platform/JPEGImage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace monoka {

namespace {

std::uint8_t ReadByte(TStream& Stream)
{
    std::uint8_t B = 0;
    Stream.ReadBuffer(&B, 1);
    return B;
}

void Skip(TStream& Stream, std::int64_t Count) { Stream.Seek(Count, TSeekOrigin::soCurrent); }

// A forward reader over any source stream with a 64 KiB window, so that capturing a file does not
// cost one virtual stream call per byte. Positions are the source's own; a position past the end
// is allowed (a segment length that points beyond the data) and reads nothing there.
class TSourceReader {
public:
    explicit TSourceReader(TStream& Source) : FSource(Source), FSize(Source.Size()), FPos(Source.Position()) {}

    std::int64_t Position() const { return FPos; }
    std::int64_t Size() const { return FSize; }
    void Seek(std::int64_t Pos) { FPos = std::max<std::int64_t>(Pos, 0); }
    void Skip(std::int64_t Count) { Seek(FPos + Count); }

    // False at the end of the source.
    bool TryByte(std::uint8_t& B)
    {
        if (FPos >= FSize) return false;
        if (FPos < FBase || FPos >= FBase + std::int64_t(FFill)) Load();
        if (FFill == 0) return false;
        B = FWindow[std::size_t(FPos - FBase)];
        ++FPos;
        return true;
    }
    std::uint8_t Byte()
    {
        std::uint8_t B = 0;
        if (!TryByte(B)) throw EReadError(PlatformMessages::StreamRead);
        return B;
    }
    std::uint16_t Word()
    {
        const std::uint8_t High = Byte();
        return std::uint16_t(High << 8 | Byte());
    }
    // Moves to the next 0xFF byte at or after the position; false when the source ends first.
    bool FindByteFF()
    {
        while (FPos < FSize) {
            if (FPos < FBase || FPos >= FBase + std::int64_t(FFill)) Load();
            if (FFill == 0) return false;
            const std::uint8_t* From = FWindow.data() + (FPos - FBase);
            const auto Left = std::size_t(FBase + std::int64_t(FFill) - FPos);
            if (const void* Found = std::memchr(From, 0xFF, Left)) {
                FPos += static_cast<const std::uint8_t*>(Found) - From;
                return true;
            }
            FPos += std::int64_t(Left);
        }
        return false;
    }
    // A marker word, passing over the fill bytes (0xFF) that may stand before it.
    std::uint16_t Marker()
    {
        std::uint16_t W = Word();
        while (W == 0xFFFF) W = std::uint16_t(0xFF00 | Byte());
        return W;
    }

private:
    void Load()
    {
        FWindow.resize(1 << 16);
        FBase = FPos;
        FSource.SetPosition(FPos);
        const std::int64_t Got = FSource.Read(FWindow.data(), std::int64_t(FWindow.size()));
        FFill = std::size_t(std::max<std::int64_t>(Got, 0));
    }

    TStream& FSource;
    std::int64_t FSize;
    std::int64_t FPos;
    std::int64_t FBase = 0;
    std::size_t FFill = 0;
    std::vector<std::uint8_t> FWindow;
};

// TTessel::SkipToMarker on a reader of bytes (TryByte, Position, Seek): returns the count of bytes
// passed over; the reader stands at the marker's first 0xFF, or at the end of the data.
template <class TReader> std::int64_t PassToMarker(TReader& In)
{
    std::int64_t Count = 0;
    for (;;) {
        const std::int64_t At = In.Position();
        std::uint8_t B = 0;
        if (!In.TryByte(B)) return Count;
        if (B != 0xFF) {
            ++Count;
            continue;
        }
        do {
            if (!In.TryByte(B)) {
                In.Seek(At);
                return Count;
            }
        } while (B == 0xFF);
        if (B != 0x00) {
            In.Seek(At);
            return Count;
        }
        Count += 2;  // as libjpeg-turbo counts a stuffed zero there, whatever fill bytes came before it
    }
}

// A stream as PassToMarker's reader.
class TStreamBytes {
public:
    explicit TStreamBytes(TStream& Stream) : FStream(Stream) {}
    bool TryByte(std::uint8_t& B) { return FStream.Read(&B, 1) == 1; }
    std::int64_t Position() { return FStream.Position(); }
    void Seek(std::int64_t Pos) { FStream.SetPosition(Pos); }

private:
    TStream& FStream;
};

// Sources up to this size are read whole before the capture (a file with a JPEG inside a large
// container is scanned through a window instead).
constexpr std::int64_t WholeReadBytes = std::int64_t(256) << 20;

constexpr std::uint16_t MarkerSOF0 = 0xFFC0;
constexpr std::uint16_t MarkerSOF2 = 0xFFC2;
constexpr std::uint16_t MarkerSOS = 0xFFDA;
constexpr std::uint8_t MarkerSOI = 0xD8;
constexpr std::uint8_t MarkerEOI = 0xD9;

}  // namespace

std::uint16_t TTessel::ReadWord(TStream& Stream)
{
    std::uint8_t Bytes[2];
    Stream.ReadBuffer(Bytes, 2);
    return std::uint16_t(Bytes[0] << 8 | Bytes[1]);
}

// T.81 B.1.1.2: any marker may be preceded by any number of fill bytes 0xFF.
std::uint16_t TTessel::ReadMarker(TStream& Stream)
{
    std::uint16_t W = ReadWord(Stream);
    while (W == 0xFFFF) W = std::uint16_t(0xFF00 | ReadByte(Stream));
    return W;
}

// The markers a JPEG header can begin with after SOI (T.81 B.2.1, B.2.4): APPn, COM, DQT, DHT,
// DRI, DAC and the frame headers SOF0 .. SOF15 (0xC4, 0xC8 and 0xCC among them are DHT, the
// reserved JPG and DAC; JPG alone cannot begin one). Files stripped of their metadata begin with
// DQT, embedded previews with DHT or DQT; what else follows SOI is not JPEG data.
bool TTessel::BeginsHeader(std::uint16_t Marker)
{
    if (Marker >= 0xFFE0 && Marker <= 0xFFEF) return true;
    if (Marker >= 0xFFC0 && Marker <= 0xFFCF) return Marker != 0xFFC8;
    return Marker == 0xFFFE || Marker == 0xFFDB || Marker == 0xFFDD;
}

std::int64_t TTessel::SkipToMarker(TStream& Stream)
{
    TStreamBytes In(Stream);
    return PassToMarker(In);
}

void TTessel::ReadText(TStream& Stream, std::string& S)
{
    S.clear();
    for (std::uint8_t B = ReadByte(Stream); B != 0; B = ReadByte(Stream)) S.push_back(char(B));
}

// Capture: SOI, then a marker that can begin a header, then the header segments by their lengths
// up to SOS (fill bytes before each marker passed over), then the entropy-coded data byte by byte
// (stuffed 0xFF 0x00 and restart markers pass, fill bytes before a marker too, other segments are
// skipped by their lengths) up to EOI or the end of the source.
namespace {

// Where the picture lies in Source, from its position on: Start, its SOI, and Count bytes.
void FindCapture(TStream& Source, std::int64_t& Start, std::int64_t& Count)
{
    TSourceReader In(Source);

    // FF D8, where a second FF may start the pair again (FF FF D8).
    Start = -1;
    std::uint8_t B = 0;
    bool HaveByte = In.TryByte(B);
    while (HaveByte && Start < 0) {
        if (B != 0xFF) {
            HaveByte = In.TryByte(B);
            continue;
        }
        std::uint8_t C = 0;
        if (!In.TryByte(C)) break;
        if (C == MarkerSOI)
            Start = In.Position() - 2;
        else if (C == 0xFF)
            B = C;  // the second FF serves as the first byte of the next pair
        else
            HaveByte = In.TryByte(B);
    }
    if (Start < 0) throw ETessel(TesselMessages::OpenFailed);

    std::uint16_t Marker = In.Marker();
    if (!TTessel::BeginsHeader(Marker)) throw ETessel(TesselMessages::OpenFailed);
    for (;;) {
        const std::uint16_t Length = In.Word();
        In.Skip(std::int64_t(Length) - 2);
        if (Marker == MarkerSOS) break;
        PassToMarker(In);  // stray bytes between segments, which the decoder warns of
        Marker = In.Marker();
    }

    // Data bytes other than 0xFF are passed over a window at a time.
    bool EndSeen = false;
    while (!EndSeen && In.FindByteFF()) {
        In.Byte();
        std::uint8_t C = In.Byte();
        while (C == 0xFF) C = In.Byte();  // fill bytes
        if (C == MarkerEOI)
            EndSeen = true;
        else if (C == 0x00 || (C >= 0xD0 && C <= 0xD9))
            continue;
        else
            In.Skip(std::int64_t(In.Word()) - 2);
    }

    // A last segment whose length points past the end keeps the data up to the end of the source.
    Count = std::min(In.Position(), In.Size()) - Start;
}

// What may stand before the SOI that the capture finds. The search for SOI is right for a stream
// that carries a header of its own before a whole JPEG (the picture opens, with a warning), and
// wrong when the JPEG found lies inside another file: the thumbnail in the EXIF block of a photo
// whose own SOI is damaged, or a preview inside a PNG, TIFF, HEIF or raw file named .jpg. Opening
// that as the picture would show the wrong one without a word, and saving would replace the file
// by it. Such a file begins with its own signature, or, when it is a JPEG file whose SOI was
// damaged or cut away, with the segments that follow an SOI.
struct TSignature {
    std::size_t Offset;
    std::string_view Bytes;
};
using namespace std::string_view_literals;
constexpr TSignature PictureSignatures[] = {
    {0, "\x89PNG\r\n\x1A\n"sv},
    {0, "GIF87a"sv},
    {0, "GIF89a"sv},
    {0, "BM"sv},
    {0, "II*\0"sv},  // TIFF, and the raw files built on it (DNG, NEF, CR2, ARW, PEF ...)
    {0, "MM\0*"sv},
    {0, "II+\0"sv},  // BigTIFF
    {0, "MM\0+"sv},
    {0, "IIRO"sv},  // Olympus raw
    {0, "IIRS"sv},
    {0, "MMOR"sv},
    {0, "IIU\0"sv},  // Panasonic raw
    {0, "II\x1A\0\0\0HEAPCCDR"sv},  // Canon CRW
    {0, "FUJIFILMCCD-RAW"sv},
    {0, "\0MRM"sv},  // Minolta raw
    {0, "FOVb"sv},   // Sigma raw
    {0, "8BPS"sv},   // Photoshop
    {0, "RIFF"sv},   // WebP, AVI
    {4, "ftyp"sv},   // ISO media files: HEIF, AVIF, CR3, MP4, QuickTime
    {0, "\0\0\0\x0CjP  \r\n\x87\n"sv},  // JPEG 2000
    {0, "\xFF\x4F\xFF\x51"sv},             // its bare code stream
    {0, "\0\0\0\x0CJXL \r\n\x87\n"sv},  // JPEG XL
    {0, "\xFF\x0A"sv},                       // its bare code stream
    {0, "Exif\0\0"sv},                       // an EXIF block alone
};
// The identifiers of the segments a JPEG file begins with, at their place after marker and length
// (and SOI): a damaged file still shows them when the bytes before them are lost.
constexpr std::string_view JpegSegmentIdentifiers[] = {"Exif\0"sv, "JFIF\0"sv, "JFXX\0"sv, "ICC_PROFILE\0"sv,
                                                       "http://ns.adobe.com/"sv};
constexpr std::size_t LeadLookedAt = 32;  // the longest of these, at its offset, fits

// True when Lead, the first Size bytes before the SOI found (LeadLookedAt at most), begin a file that
// the JPEG data lies inside.
bool BeginsAnotherFile(const std::uint8_t* Lead, std::size_t Size)
{
    const std::string_view Bytes(reinterpret_cast<const char*>(Lead), Size);
    for (const TSignature& S : PictureSignatures)
        if (Bytes.substr(std::min(S.Offset, Size)).starts_with(S.Bytes)) return true;
    for (const std::size_t Segment : {0, 2}) {  // without SOI, or after two bytes where it stands
        for (const std::string_view Id : JpegSegmentIdentifiers)
            if (Bytes.substr(std::min(Segment + 4, Size)).starts_with(Id)) return true;
        // A marker that can begin a header, after any fill bytes.
        std::size_t P = Segment;
        if (Size <= P || Lead[P] != 0xFF) continue;
        while (P < Size && Lead[P] == 0xFF) ++P;
        if (P < Size && TTessel::BeginsHeader(std::uint16_t(0xFF00 | Lead[P]))) return true;
    }
    return false;
}

// True when the bytes of Source from From up to Start hold the start of an EXIF block ("Exif", two
// zero bytes and a TIFF header): the JPEG found after it is the block's thumbnail, or the preview of
// the file the block describes, wherever the block stands.
bool HoldsExifBlock(TStream& Source, std::int64_t From, std::int64_t Start)
{
    constexpr std::string_view Intel = "Exif\0\0II*\0"sv, Motorola = "Exif\0\0MM\0*"sv;
    constexpr std::int64_t Overlap = std::int64_t(Intel.size()) - 1;
    std::vector<char> Window(std::size_t(std::min<std::int64_t>(Start - From, std::int64_t(1) << 16)));
    for (std::int64_t At = From; At + Overlap < Start; At += std::int64_t(Window.size()) - Overlap) {
        const std::int64_t N = std::min<std::int64_t>(Start - At, std::int64_t(Window.size()));
        Source.SetPosition(At);
        Source.ReadBuffer(Window.data(), N);
        const std::string_view Bytes(Window.data(), std::size_t(N));
        if (Bytes.find(Intel) != std::string_view::npos || Bytes.find(Motorola) != std::string_view::npos) return true;
        if (At + N >= Start) break;
    }
    return false;
}

// The bytes of Source from From up to the SOI at Start: OpenFailed when they begin a file of their
// own or hold an EXIF block, otherwise their count, less the fill bytes (0xFF) that may stand right
// before a marker.
std::int64_t CheckBytesBefore(TStream& Source, std::int64_t From, std::int64_t Start)
{
    std::uint8_t Lead[LeadLookedAt];
    const auto Looked = std::size_t(std::min<std::int64_t>(Start - From, LeadLookedAt));
    Source.SetPosition(From);
    Source.ReadBuffer(Lead, std::int64_t(Looked));
    if (BeginsAnotherFile(Lead, Looked) || HoldsExifBlock(Source, From, Start)) throw ETessel(TesselMessages::OpenFailed);
    std::int64_t End = Start;
    std::uint8_t Chunk[4096];
    while (End > From) {
        const std::int64_t N = std::min<std::int64_t>(End - From, sizeof Chunk);
        Source.SetPosition(End - N);
        Source.ReadBuffer(Chunk, N);
        std::int64_t Kept = N;
        while (Kept > 0 && Chunk[Kept - 1] == 0xFF) --Kept;
        End -= N - Kept;
        if (Kept > 0) break;
    }
    return End - From;
}

}  // namespace

void TTessel::ReadStream(TStream& Source)
{
    std::int64_t Start = 0, Count = 0;
    // A file is read into memory once and captured there, rather than read by the scan and read
    // again by the copy; the capture is then usually all of it, and becomes FData as it is.
    if (!dynamic_cast<TMemoryStream*>(&Source)) {
        const std::int64_t From = Source.Position();
        const std::int64_t Left = Source.Size() - From;
        if (Left > 0 && Left <= WholeReadBytes) {
            auto Whole = std::make_unique<TMemoryStream>();
            Whole->CopyFrom(Source, Left);
            Whole->SetPosition(0);
            FindCapture(*Whole, Start, Count);
            const std::int64_t Skipped = Start > 0 ? CheckBytesBefore(*Whole, 0, Start) : 0;
            Source.SetPosition(From + Start + Count);
            if (Start == 0 && Count == Whole->Size()) {
                Whole->SetPosition(Count);
                FData = std::move(Whole);  // its position is at its end, as after the copy
                FSkippedBytes = 0;
                return;
            }
            Whole->SetPosition(Start);
            ResetData();
            FData->CopyFrom(*Whole, Count);
            FSkippedBytes = Skipped;
            return;
        }
    }
    const std::int64_t From = Source.Position();
    FindCapture(Source, Start, Count);
    const std::int64_t Skipped = Start > From ? CheckBytesBefore(Source, From, Start) : 0;
    Source.SetPosition(Start);
    ResetData();
    FData->CopyFrom(Source, Count);
    FSkippedBytes = Skipped;
}

void TTessel::ReadSizeFromHeader()
{
    if (!FData) return;
    FData->SetPosition(2);
    for (;;) {
        SkipToMarker(*FData);
        const std::uint16_t Marker = ReadMarker(*FData);
        const std::uint16_t Length = ReadWord(*FData);
        if (Marker == MarkerSOF0 || Marker == MarkerSOF2) {
            Skip(*FData, 1);  // sample precision
            FHeight = ReadWord(*FData);
            FWidth = ReadWord(*FData);
            return;
        }
        Skip(*FData, std::int64_t(Length) - 2);
        if (Marker == MarkerSOS || (Marker >> 8) != 0xFF) return;
    }
}

// JFIF APP0 (JFIF 1.02 section 4): identifier "JFIF\0", version (2 bytes), units (1), Xdensity (2),
// Ydensity (2), Xthumbnail (1), Ythumbnail (1), then 3 * Xthumbnail * Ythumbnail bytes of RGB.
// Only a four-character identifier in APP0 is read as such; any other first segment is skipped.
void TTessel::ReadJfifHeader(TStream& Stream, std::uint16_t Marker, std::uint16_t Length)
{
    const std::int64_t SegmentStart = Stream.Position() - 2;  // just after the marker
    std::string Identifier;
    ReadText(Stream, Identifier);
    if (Identifier.size() == 4 && Marker == 0xFFE0) {
        Skip(Stream, 2);
        const std::uint8_t Unit = ReadByte(Stream);
        FDensityUnit = Unit <= 2 ? Unit : 0;
        FXDensity = ReadWord(Stream);
        FYDensity = ReadWord(Stream);
        const std::int64_t ThumbWidth = ReadByte(Stream);
        const std::int64_t ThumbHeight = ReadByte(Stream);
        Skip(Stream, 3 * ThumbWidth * ThumbHeight);
        // Bytes the segment holds beyond its fields are its own (libjpeg-turbo passes over them
        // too), not bytes before the next marker.
        if (Stream.Position() < SegmentStart + Length) Stream.SetPosition(SegmentStart + Length);
        return;
    }
    Stream.SetPosition(SegmentStart + Length);
}

// The text runs to the first zero byte inside the segment, or over the whole segment when it has
// none (most writers add no zero byte); the stream then stands at the segment's end. A comment our
// writer made ends with the zero byte as its last byte, so it reads back the same either way.
void TTessel::ReadComment(TStream& Stream)
{
    const std::int64_t TextStart = Stream.Position();
    Stream.SetPosition(TextStart - 2);
    const std::int64_t Length = ReadWord(Stream);
    const std::int64_t TextLength = std::max<std::int64_t>(Length - 2, 0);
    std::string Text(std::size_t(TextLength), '\0');
    if (TextLength > 0) Stream.ReadBuffer(Text.data(), TextLength);
    const std::size_t Zero = Text.find('\0');
    if (Zero != std::string::npos) Text.resize(Zero);
    FComment = std::move(Text);
}

// DHT (T.81 B.2.4.2): per table Tc/Th (1 byte), 16 code counts, then one symbol per code; the
// tables follow each other until the 0xFF of the next marker. A table whose Tc/Th the set already
// holds replaces that table's content (T.81 B.2.4: a table stays in force until it is redefined),
// so a scan after a DHT between scans decodes with the new table.
void TTessel::ReadHuffmanTables(TStream& Stream, std::int64_t End)
{
    if (!FHuffmanTables) FHuffmanTables = CreateHuffmanTables(false);
    std::uint8_t Id = ReadByte(Stream);
    for (;;) {
        std::int32_t At = FHuffmanTables->IndexOfId(Id);
        if (At < 0) At = FHuffmanTables->Add(Id);
        switch (Id) {
        case LuminanceDCTableId: FComponents[0].DCIndex = At; break;
        case ChrominanceDCTableId: FComponents[1].DCIndex = FComponents[2].DCIndex = At; break;
        case LuminanceACTableId: FComponents[0].ACIndex = At; break;
        default: FComponents[1].ACIndex = FComponents[2].ACIndex = At; break;
        }
        THaffmanTable& Table = FHuffmanTables->Tables(At);
        Table.Clear();

        THuffmanCounts Counts{};
        for (int& Count : Counts) Count = ReadByte(Stream);
        std::vector<std::string> Codes;
        THaffmanTable::GenerateCodes(Counts, Codes);

        const bool IsDC = Table.TableId() == LuminanceDCTableId || Table.TableId() == ChrominanceDCTableId;
        for (const std::string& Code : Codes) {
            const std::uint8_t Symbol = ReadByte(Stream);
            const auto Length = std::uint8_t(Code.size());
            if (IsDC) {
                // A DC symbol is a size category; the table keeps 17 category groups (0 .. 16),
                // and a larger one can only come from a damaged segment.
                if (Symbol >= HuffmanGroupCount) throw ETessel(TesselMessages::InvalidJpeg);
                Table.AddCode(THaffmanTable::CodeFromText(Code), 0, Symbol, Length);
            } else {
                Table.AddCode(THaffmanTable::CodeFromText(Code), Symbol >> 4, Symbol & 15, Length);
            }
        }

        if (Stream.Position() == End) return;
        const std::uint8_t Next = ReadByte(Stream);
        if (Next == 0xFF) {
            Skip(Stream, -1);
            return;
        }
        Id = Next;
    }
}

// DQT (T.81 B.2.4.1): per table Pq/Tq (1 byte), then 64 entries of 8 or 16 bits in zig-zag order;
// the tables follow each other until the 0xFF of the next marker.
void TTessel::ReadQuantTables(TStream& Stream, std::int64_t End)
{
    std::uint8_t Head = ReadByte(Stream);
    for (;;) {
        const std::size_t T = Head & 15;
        if (T >= FQuantTables.size()) FQuantTables.resize(T + 1);
        if (!FQuantTables[T]) FQuantTables[T] = std::make_unique<TQuantTable>();
        if (FQuantPrecision.size() < T + 1) FQuantPrecision.resize(T + 1, 0);
        FQuantPrecision[T] = (Head >> 4) & 1;

        TQuantTable& Table = *FQuantTables[T];
        if (FQuantPrecision[T] == 0) {
            std::uint8_t Bytes[64];
            Stream.ReadBuffer(Bytes, 64);
            for (int I = 0; I < 64; ++I) Table[I] = Bytes[I];
        } else {
            std::uint8_t Bytes[128];
            Stream.ReadBuffer(Bytes, 128);
            for (int I = 0; I < 64; ++I) Table[I] = std::int16_t(std::uint16_t(Bytes[2 * I] << 8 | Bytes[2 * I + 1]));
        }

        if (Stream.Position() == End) return;
        const std::uint8_t Next = ReadByte(Stream);
        if (Next == 0xFF) {
            Skip(Stream, -1);
            return;
        }
        Head = Next;
    }
}

// SOF0 (T.81 B.2.2): P (1), Y (2), X (2), Nf (1), then per component C (1), H/V (1), Tq (1).
// The records are the frame's components in the order the header lists them, whatever their
// identifiers (1, 2, 3 from most writers, 0, 1, 2 from some cameras); scan headers select them by
// identifier, so two components of one identifier make the frame invalid. Frames of four or more
// components are refused as a format this codec does not handle, and so are the three components
// "R", "G", "B", which hold no YCbCr picture (libjpeg's rule for telling an RGB frame).
void TTessel::ReadFrameHeader(TStream& Stream)
{
    if (ReadByte(Stream) != 8) throw ETessel(TesselMessages::Unsupported);
    FHeight = ReadWord(Stream);
    FWidth = ReadWord(Stream);
    const std::uint8_t Count = ReadByte(Stream);
    if (Count >= 4) throw ETessel(TesselMessages::Unsupported);
    FComponents = {};
    FComponentIds = {NoComponentId, NoComponentId, NoComponentId};
    for (int I = 0; I < Count; ++I) {
        std::uint8_t Bytes[3];
        Stream.ReadBuffer(Bytes, 3);
        if (ComponentOfId(Bytes[0]) >= 0) throw ETessel(TesselMessages::InvalidJpeg);
        FComponentIds[std::size_t(I)] = Bytes[0];
        TFrameComponent& C = FComponents[std::size_t(I)];
        C.HSampling = Bytes[1] >> 4;
        C.VSampling = Bytes[1] & 15;
        C.QuantIndex = Bytes[2];
    }
    if (Count == 3 && FComponentIds[0] == 'R' && FComponentIds[1] == 'G' && FComponentIds[2] == 'B')
        throw ETessel(TesselMessages::Unsupported);

    const auto Blocks = [&](int I) { return std::uint8_t(FComponents[I].HSampling * FComponents[I].VSampling); };
    const std::uint8_t A = Blocks(0), C = Blocks(1), D = Blocks(2);
    // A layout whose chrominance components differ, or whose luminance blocks do not divide four,
    // leaves the grey flag as it was.
    if (C != D || A == 0 || 4 % A != 0) return;
    FGrayBitmap = C == 0;
}

// A frame of any process outside the baseline model that libjpeg-turbo decodes (progressive,
// extended sequential, arithmetic coding; CMYK and YCCK; RGB) is decoded whole by the platform's
// JPEG class. The caller has checked the precision and the size. The frame header is read for the
// size and the sampling factors, which libjpeg refuses above 4 too; the components stand in
// FComponents by their place in the frame (a fourth one has no record).
void TTessel::ReadProgressiveFrame(TStream& Stream)
{
    Skip(Stream, 1);  // sample precision
    FHeight = ReadWord(Stream);
    FWidth = ReadWord(Stream);
    const std::uint8_t Count = ReadByte(Stream);
    if (Count == 0 || FWidth == 0 || FHeight == 0) throw ETessel(TesselMessages::InvalidJpeg);
    FComponents = {};
    for (int I = 0; I < Count; ++I) {
        std::uint8_t Bytes[3];
        Stream.ReadBuffer(Bytes, 3);
        const int H = Bytes[1] >> 4, V = Bytes[1] & 15;
        if (H < 1 || H > 4 || V < 1 || V > 4) throw ETessel(TesselMessages::InvalidJpeg);
        if (I < 3) FComponents[std::size_t(I)] = {std::uint8_t(H), std::uint8_t(V), Bytes[2], 0, 0};
    }
    FGrayBitmap = Count == 1;
    if (!FData) return;
    // libjpeg's passes reported over what is left of the file after this header, as the baseline
    // decoder reports its scans by their place in the file.
    const std::int64_t Size = FData->Size();
    const int Start = Size > 0 ? int(std::clamp<std::int64_t>(FData->Position(), 0, Size) * 100 / Size) : 0;
    FData->SetPosition(0);
    TJPEGImage Image;
    Image.LoadFromStream(*FData);
    Image.SetDecodeProgress([this, Start, Last = -1](int PercentDone) mutable {
        const int Percent = Start + (100 - Start) * PercentDone / 100;
        if (Percent == Last) return;
        Last = Percent;
        Progress(TProgressStage::psRunning, Percent, false, Rect(0, 0, FWidth, FHeight), TesselMessages::StageDecoding);
    });
    if (!FBitmap) NewBitmap();
    FBitmap->Assign(&Image);
    // When the data ended early, libjpeg made up an end and complains about it further (a scan
    // cut short, bytes before a marker): the cause alone is said.
    const std::vector<TJpegWarning>& Warnings = Image.Warnings();
    const bool EndedEarly = std::find(Warnings.begin(), Warnings.end(), TJpegWarning::EndOfFile) != Warnings.end();
    for (const TJpegWarning Kind : Warnings) {
        if (EndedEarly && Kind != TJpegWarning::EndOfFile) continue;
        switch (Kind) {
        case TJpegWarning::DamagedData: AddWarning(TesselMessages::WarnDamagedData); break;
        case TJpegWarning::ScanCutShort: AddWarning(TesselMessages::WarnScanCutShort); break;
        case TJpegWarning::ExtraData: AddWarning(TesselMessages::WarnExtraData); break;
        case TJpegWarning::BytesBeforeMarker: AddWarning(TesselMessages::WarnBytesBeforeMarker); break;
        case TJpegWarning::EndOfFile: AddWarning(TesselMessages::WarnDataEndsEarly); break;
        case TJpegWarning::Other: AddWarning(TesselMessages::WarnOther); break;
        }
    }
}

// SOS (T.81 B.2.3): Ns (1), per component Cs (1) and Td/Ta (1), then Ss, Se, Ah/Al. A sequential
// scan codes all 64 coefficients without a point transform, so these are always 0, 63, 0, 0;
// files with other values exist (zeros, mostly), and libjpeg-turbo decodes them as sequential
// scans all the same, with a warning.
bool TTessel::ReadScanHeader(TStream& Stream)
{
    const std::uint8_t Count = ReadByte(Stream);
    for (int I = 0; I < Count; ++I) {
        std::uint8_t Bytes[2];
        Stream.ReadBuffer(Bytes, 2);
        const int Record = ComponentOfId(Bytes[0]);
        if (Record < 0) throw ETessel(TesselMessages::InvalidJpeg);
        TFrameComponent& C = FComponents[std::size_t(Record)];
        C.DCIndex = FHuffmanTables ? FHuffmanTables->IndexOfId(Bytes[1] >> 4) : -1;
        C.ACIndex = FHuffmanTables ? FHuffmanTables->IndexOfId(std::uint8_t((Bytes[1] & 15) + 0x10)) : -1;
    }
    std::uint8_t Spectral[3];
    Stream.ReadBuffer(Spectral, 3);
    return Spectral[0] == 0 && Spectral[1] == 63 && Spectral[2] == 0;
}

int TTessel::ComponentOfId(int Id) const
{
    for (std::size_t I = 0; I < FComponentIds.size(); ++I)
        if (FComponentIds[I] == Id) return int(I);
    return -1;
}

void TTessel::ReadRestartInterval(TStream& Stream, std::int32_t McusPerRow)
{
    FRestartInterval = ReadWord(Stream);
    FRestartRows = McusPerRow > 0 ? FRestartInterval / McusPerRow : 0;
}

}  // namespace monoka
