// ExifReader.cpp: finds the APP1 "Exif" segment of a JPEG file (ITU T.81 B.1.1, EXIF 2.2 4.5.4)
// and walks its TIFF IFDs (TIFF 6.0 section 2) into the fields of TExifInfo.
#include "exif/ExifInfo.h"
#include "exif/ExifSource.h"
#include "exif/ExifTexts.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace monoka {

namespace {

// The 6 identifier bytes after an APP1 marker and its length: "Exif", 00, then one byte
// that may hold anything. The four letters count in any letter case.
bool IsExifIdentifier(TExifSource& Source, std::int64_t At)
{
    std::uint8_t Id[6];
    if (Source.ReadAt(At, Id, 6) != 6) return false;
    const std::size_t Length = ::strnlen(reinterpret_cast<const char*>(Id), 6);
    return SameTextIgnoringCase(std::string(reinterpret_cast<const char*>(Id), Length), "exif");
}

// The end of the APP1 segment whose marker is at MarkerAt (the file position after its last
// byte), by its length field; the block's values are read only before it.
std::int64_t App1SegmentEnd(TExifSource& Source, std::int64_t MarkerAt)
{
    std::uint8_t LengthBytes[2];
    if (Source.ReadAt(MarkerAt + 2, LengthBytes, 2) != 2) return MarkerAt + 2;
    return MarkerAt + 2 + (LengthBytes[0] << 8 | LengthBytes[1]);
}

// Whether the segment is long enough for its length, the identifier and the TIFF header's
// byte-order mark: a shorter one holds no block (its decoder would not get past it either).
bool HoldsTiffHeader(TExifSource& Source, std::int64_t MarkerAt)
{
    return App1SegmentEnd(Source, MarkerAt) >= MarkerAt + 12;
}

// Looks for the bytes FF E1 at the offsets 2 to SearchRange - 1 (only offset 2 when
// SearchRange is below 3). The scan looks at bytes, not segments.
bool ScanForApp1(TExifSource& Source, std::int32_t SearchRange, std::int64_t& MarkerAt)
{
    for (std::int64_t K = 2;; ++K) {
        std::uint8_t Pair[2];
        if (Source.ReadAt(K, Pair, 2) != 2) return false;
        if (Pair[0] == 0xFF && Pair[1] == 0xE1) {
            MarkerAt = K;
            return true;
        }
        if (K + 2 > SearchRange) return false;
    }
}

// Walks the marker segments after SOI, each by its length, up to the first SOS, and
// returns the first APP1 segment that holds an EXIF identifier. This finds the block behind
// an APP2 colour profile or any other segment that pushes it past the scanned bytes, and
// never takes an FF E1 pair that stands inside another segment's data.
//   FF xx            marker (any number of FF fill bytes may come first)
//   2 bytes          length, most significant first, counting itself
//   length - 2       data; for APP1: "Exif", 00, 00, then the TIFF header
bool WalkToExifSegment(TExifSource& Source, std::int64_t& MarkerAt)
{
    std::int64_t P = 2;
    while (P < Source.Size()) {
        std::uint8_t Marker[2];
        if (Source.ReadAt(P, Marker, 2) != 2 || Marker[0] != 0xFF) return false;
        if (Marker[1] == 0xFF) {  // fill byte
            ++P;
            continue;
        }
        if (Marker[1] == 0x01 || (Marker[1] >= 0xD0 && Marker[1] <= 0xD7)) {  // TEM, RSTn: no length
            P += 2;
            continue;
        }
        // The header ends at SOS; an EXIF block may stand after the frame header, as some
        // editors write it, so SOF and the tables are stepped over like any other segment.
        if (Marker[1] == 0x00 || Marker[1] == 0xD8 || Marker[1] == 0xD9 || Marker[1] == 0xDA) return false;
        std::uint8_t LengthBytes[2];
        if (Source.ReadAt(P + 2, LengthBytes, 2) != 2) return false;
        const int Length = LengthBytes[0] << 8 | LengthBytes[1];
        if (Length < 2) return false;
        if (Marker[1] == 0xE1 && IsExifIdentifier(Source, P + 4) && HoldsTiffHeader(Source, P)) {
            MarkerAt = P;
            return true;
        }
        P += 2 + Length;
    }
    return false;
}

// Bytes per element of each TIFF type; 8 for the unknown types 0 and 13 to 255.
std::uint32_t TypeUnitSize(int Type)
{
    switch (Type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    default: return 8;
    }
}

std::string WithoutZeroBytes(std::string Bytes)
{
    Bytes.erase(std::remove(Bytes.begin(), Bytes.end(), '\0'), Bytes.end());
    return Bytes;
}

std::string UpperHex(const std::string& Bytes)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Hex(Bytes.size() * 2, '0');
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        const auto B = static_cast<std::uint8_t>(Bytes[I]);
        Hex[2 * I] = Digits[B >> 4];
        Hex[2 * I + 1] = Digits[B & 15];
    }
    return Hex;
}

}  // namespace

bool TExifInfo::FindExifHeader(const std::string& FileName, std::int64_t& TiffHeaderPosition) const
{
    if (FileName.empty()) return false;
    std::error_code Ignored;
    if (!std::filesystem::is_regular_file(FileName, Ignored)) return false;
    try {
        TFileStream SourceStream(FileName, TFileMode::fmOpenRead);
        TExifSource Source(SourceStream, 0);
        std::uint8_t Soi[2];
        if (Source.ReadAt(0, Soi, 2) != 2 || Soi[0] != 0xFF || Soi[1] != 0xD8) return false;
        std::int64_t MarkerAt = 0;
        if ((ScanForApp1(Source, FSearchRange, MarkerAt) && IsExifIdentifier(Source, MarkerAt + 4) &&
             HoldsTiffHeader(Source, MarkerAt)) ||
            WalkToExifSegment(Source, MarkerAt)) {
            // FF E1, 2 bytes of length, 6 identifier bytes, then the TIFF header.
            TiffHeaderPosition = MarkerAt + 10;
            return true;
        }
        return false;
    } catch (const std::exception&) {
        return false;  // locating never raises: a file that cannot be read has no block
    }
}

void TExifInfo::ReadValue(TExifSource& Source, std::int64_t ValueField, TDatas& Datas, std::int64_t Base,
                          std::uint32_t Count, int Type)
{
    Datas = TDatas();
    const std::uint32_t Size = Count * TypeUnitSize(Type);  // wraps modulo 2^32 like the count does
    std::int64_t At = ValueField;
    if (Size > 4) {
        // Larger values stand at an offset from the TIFF header, added in 32 bits.
        std::uint8_t Offset[4];
        Source.ReadAt(ValueField, Offset, 4);
        At = static_cast<std::uint32_t>(ConvertOrder(Offset, 4) + static_cast<std::uint32_t>(Base));
    }
    std::uint8_t B[8];
    switch (Type) {
    case 1:  // BYTE
        Source.ReadAt(At, B, 1);
        Datas.UnsignedValue = B[0];
        break;
    case 2:  // ASCII: zero bytes are dropped wherever they stand
        if (static_cast<std::int32_t>(Count) > 0) Datas.TextValue = WithoutZeroBytes(Source.ReadValueBytes(At, Count));
        break;
    case 3:  // SHORT
        Source.ReadAt(At, B, 2);
        Datas.UnsignedValue = ConvertOrder(B, 2);
        break;
    case 4:  // LONG
        Source.ReadAt(At, B, 4);
        Datas.UnsignedValue = ConvertOrder(B, 4);
        break;
    case 5: {  // RATIONAL
        Source.ReadAt(At, B, 8);
        const std::uint32_t N = ConvertOrder(B, 4), D = ConvertOrder(B + 4, 4);
        Datas.TextValue = UnsignedRationalText(N, D);
        if (D != 0) Datas.RealValue = static_cast<double>(static_cast<long double>(N) / static_cast<long double>(D));
        break;
    }
    case 6:  // SBYTE
        Source.ReadAt(At, B, 1);
        Datas.SignedValue = static_cast<std::int8_t>(B[0]);
        break;
    case 7:  // UNDEFINED: two upper-case hex digits per byte
        if (static_cast<std::int32_t>(Count) > 0) Datas.TextValue = UpperHex(Source.ReadValueBytes(At, Count));
        break;
    case 8:  // SSHORT
        Source.ReadAt(At, B, 2);
        Datas.SignedValue = ConvertOrderSigned(B, 2);
        break;
    case 9:  // SLONG
        Source.ReadAt(At, B, 4);
        Datas.SignedValue = ConvertOrderSigned(B, 4);
        break;
    case 10: {  // SRATIONAL
        Source.ReadAt(At, B, 8);
        const std::int32_t N = ConvertOrderSigned(B, 4), D = ConvertOrderSigned(B + 4, 4);
        Datas.TextValue = SignedRationalText(N, D);
        if (D != 0) Datas.RealValue = static_cast<double>(static_cast<long double>(N) / static_cast<long double>(D));
        break;
    }
    case 11: {  // FLOAT: IEEE single in the block's byte order
        Source.ReadAt(At, B, 4);
        const std::uint32_t Bits = ConvertOrder(B, 4);
        float F;
        std::memcpy(&F, &Bits, 4);
        Datas.RealValue = F;
        break;
    }
    case 12: {  // DOUBLE: IEEE double in the block's byte order
        Source.ReadAt(At, B, 8);
        std::uint64_t Bits = 0;
        for (int I = 0; I < 8; ++I) Bits |= std::uint64_t(B[MotorolaOrder ? 7 - I : I]) << (8 * I);
        std::memcpy(&Datas.RealValue, &Bits, 8);
        break;
    }
    default:
        break;
    }
}

// IFD layout (TIFF 6.0 section 2), offsets from the TIFF header:
//   2 bytes   entry count N
//   N × 12    tag (2), type (2), count (4), value or value offset (4)
//   4 bytes   offset of the next IFD, 0 for none
void TExifInfo::ReadExif(std::int64_t Base)
{
    TFileStream Stream(FImageFileName, TFileMode::fmOpenRead);
    ReadExifFrom(Stream, Base);
}

void TExifInfo::ReadExifFrom(TStream& Stream, std::int64_t Base)
{
    TExifSource Source(Stream, MaxExifValueBytesPerRead);
    // The block is the rest of the APP1 segment that holds it: FF E1, the length, the 6
    // identifier bytes, then the TIFF header at Base.
    std::uint8_t App1[2];
    if (Base >= 10 && Source.ReadAt(Base - 10, App1, 2) == 2 && App1[0] == 0xFF && App1[1] == 0xE1) {
        Source.LimitTo(Base, App1SegmentEnd(Source, Base - 10));
    } else {
        Source.LimitTo(Base, Source.Size());
    }
    // The block as it is, for a save that keeps it whole.
    FKeptTiff.resize(static_cast<std::size_t>(std::clamp<std::int64_t>(Source.Size() - Base, 0, MaxExifPayloadBytes - 6)));
    FKeptTiff.resize(static_cast<std::size_t>(Source.ReadAt(Base, FKeptTiff.data(), std::int64_t(FKeptTiff.size()))));
    FKeptTiffSegmentData = Base - 6;

    // TIFF header: "II" or "MM", 42, the offset of IFD0.
    std::uint8_t Header[8];
    if (Source.ReadAt(Base, Header, 2) != 2) throw EReadError(PlatformMessages::StreamRead);
    MotorolaOrder = Header[0] == 0x4D && Header[1] == 0x4D ? 1 : 0;
    Source.ReadAt(Base + 4, Header + 4, 4);

    // IFD0 first, then every IFD pointer and next-IFD link in the order they are met.
    // A link back to an IFD already queued is not followed, so a loop ends; a queue that
    // is full takes nothing more.
    std::int64_t Queue[ExifIfdQueueSize];
    int Last = 0;
    Queue[0] = Base + ConvertOrder(Header + 4, 4);
    // An IFD pointer is a LONG or SHORT offset past the 8-byte TIFF header: one of another
    // type (ASCII, say) holds no offset, and one into the header would walk the header itself
    // as an IFD of thousands of garbage entries that overwrite the fields read so far.
    auto IsIfdPointer = [](int Type, std::uint32_t Offset) { return (Type == 3 || Type == 4) && Offset >= 8; };
    auto Append = [&](std::uint32_t Offset) {
        const std::int64_t Position = Base + Offset;
        for (int J = 0; J <= Last; ++J) {
            if (Queue[J] == Position) return;
        }
        if (Last + 1 < ExifIfdQueueSize) Queue[++Last] = Position;
    };
    bool Thumbnail = false;  // InteropIndex "THM": the file is a DCF thumbnail file
    MakerNoteOffset = 0;

    TDatas Datas;
    for (int I = 0; I <= Last; ++I) {
        const bool LaterIfd = I > 0;
        std::uint8_t CountBytes[2];
        if (Source.ReadAt(Queue[I], CountBytes, 2) != 2) break;
        const std::uint32_t EntryCount = ConvertOrder(CountBytes, 2);
        const std::int64_t FirstEntry = Queue[I] + 2;
        for (std::uint32_t E = 0; E < EntryCount; ++E) {
            const std::int64_t EntryAt = FirstEntry + 12 * std::int64_t(E);
            // Entries past the end of the file read as zero: tag 0, which nothing stores.
            if (!Source.Contains(EntryAt)) break;
            std::uint8_t Entry[12];
            Source.ReadAt(EntryAt, Entry, 12);
            const std::uint32_t Tag = ConvertOrder(Entry, 2);
            const int Type = ConvertOrderSigned(Entry + 2, 2) & 0xFF;
            const std::uint32_t Count = ConvertOrder(Entry + 4, 4);
            const std::int64_t ValueField = EntryAt + 8;

            auto Value = [&]() -> const TDatas& {
                ReadValue(Source, ValueField, Datas, Base, Count, Type);
                return Datas;
            };
            auto Text = [&](std::string& Field) { Field = Value().TextValue; };
            auto Rational = [&](TExifRational& Field) {
                Value();
                Field.Text = Datas.TextValue;
                Field.Value = Datas.RealValue;
            };
            auto Coded = [&](TExifStringValue& Field, TExifCodeTable Table) {
                Field.Value = Value().UnsignedValue;
                Field.Text = ExifCodeText(Table, Field.Value);
            };

            switch (Tag) {
            case 1:  // InteroperabilityIndex
                Thumbnail = SameTextIgnoringCase(Value().TextValue, "THM");
                break;
            case 256: ImageWidth = Value().UnsignedValue; break;
            case 257: ImageLength = Value().UnsignedValue; break;
            case 259: Coded(Compression, TExifCodeTable::ctCompression); break;
            case 262: Coded(PhotometricInterpretation, TExifCodeTable::ctPhotometricInterpretation); break;
            case 270: Text(ImageDescription); break;
            case 271: Text(Make); break;
            case 272: Text(Model); break;
            case 274:  // Orientation; values above 8 leave the field as it is
                OrientationFromExif(Value().UnsignedValue, LaterIfd ? ThumbnailOrientation : Orientation);
                break;
            case 277: SamplesPerPixel = static_cast<std::uint16_t>(Value().UnsignedValue); break;
            case 282: Rational(LaterIfd ? ThumbnailXResolution : XResolution); break;
            case 283: Rational(LaterIfd ? ThumbnailYResolution : YResolution); break;
            case 284: PlanarConfiguration = static_cast<std::uint16_t>(Value().UnsignedValue); break;
            case 296: {  // ResolutionUnit: a code without a text leaves the text as it is
                TExifStringValue& Field = LaterIfd ? ThumbnailResolutionUnit : ResolutionUnit;
                Field.Value = Value().UnsignedValue;
                if (Field.Value == 2 || Field.Value == 3) Field.Text = ExifCodeText(TExifCodeTable::ctResolutionUnit, Field.Value);
                break;
            }
            case 305: Text(Software); break;
            case 306: Text(DateTime); break;
            case 513: JPEGInterchangeFormat = Value().UnsignedValue; break;
            case 514: JPEGInterchangeFormatLength = Value().UnsignedValue; break;
            case 4097:  // RelatedImageWidth
                if (Thumbnail) {
                    if (ImageWidth == 0) ImageWidth = Value().UnsignedValue;
                } else if (PixelXDimension == 0) {
                    PixelXDimension = Value().UnsignedValue;
                }
                break;
            case 4098:  // RelatedImageLength
                if (Thumbnail) {
                    if (ImageLength == 0) ImageLength = Value().UnsignedValue;
                } else if (PixelYDimension == 0) {
                    PixelYDimension = Value().UnsignedValue;
                }
                break;
            case 33432: Text(Copyright); break;
            case 33434: Rational(ExposureTime); break;
            case 33437: Rational(FNumber); break;
            case 34665:  // Exif IFD pointer
                if (IsIfdPointer(Type, Value().UnsignedValue)) Append(Datas.UnsignedValue);
                break;
            case 34850: Coded(ExposureProgram, TExifCodeTable::ctExposureProgram); break;
            case 34855: ISOSpeedRatings = static_cast<std::uint16_t>(Value().UnsignedValue); break;
            case 36864: ExifVersion = HexToText(Value().TextValue); break;
            case 36867: Text(DateTimeOriginal); break;
            case 36868: Text(DateTimeDigitized); break;
            case 37122: Rational(CompressedBitsPerPixel); break;
            case 37377: Rational(ShutterSpeedValue); break;
            case 37378: Rational(ApertureValue); break;
            case 37379: Rational(BrightnessValue); break;
            case 37380: Rational(ExposureBiasValue); break;
            case 37381: Rational(MaxApertureValue); break;
            case 37382: Rational(SubjectDistance); break;
            case 37383: Coded(MeteringMode, TExifCodeTable::ctMeteringMode); break;
            case 37384: Coded(LightSource, TExifCodeTable::ctLightSource); break;
            case 37385: Coded(Flash, TExifCodeTable::ctFlash); break;
            case 37386: Rational(FocalLength); break;
            case 37500:  // MakerNote: where its data lies, whatever its size; its bytes are not read
                MakerNoteCount = Count;
                MakerNoteOffset = ConvertOrder(Entry + 8, 4) + static_cast<std::uint32_t>(Base);
                break;
            case 37510:  // UserComment: one line per entry, by the entry's type
                Value();
                switch (Type) {
                case 7:
                    if (!Datas.TextValue.empty()) UserComment.push_back(DecodeUserComment(Datas.TextValue, MotorolaOrder));
                    break;
                case 1: case 3: case 4: UserComment.push_back(std::to_string(Datas.UnsignedValue)); break;
                case 2: case 5: case 10: UserComment.push_back(Datas.TextValue); break;
                case 6: case 8: case 9: UserComment.push_back(std::to_string(Datas.SignedValue)); break;
                case 11: case 12: UserComment.push_back(FloatToStrGeneral(Datas.RealValue)); break;
                default: break;
                }
                break;
            case 37520: Text(SubSecTime); break;
            case 37521: Text(SubSecTimeOriginal); break;
            case 37522: Text(SubSecTimeDigitized); break;
            case 40960: FlashpixVersion = HexToText(Value().TextValue); break;
            case 40961: Coded(ColorSpace, TExifCodeTable::ctColorSpace); break;
            case 40962: PixelXDimension = Value().UnsignedValue; break;
            case 40963: PixelYDimension = Value().UnsignedValue; break;
            case 40964: Text(RelatedSoundFile); break;
            case 40965:  // interoperability IFD pointer
                if (IsIfdPointer(Type, Value().UnsignedValue)) Append(Datas.UnsignedValue);
                break;
            case 41486: Rational(FocalPlaneXResolution); break;
            case 41487: Rational(FocalPlaneYResolution); break;
            case 41488: Coded(FocalPlaneResolutionUnit, TExifCodeTable::ctResolutionUnit); break;
            case 41493: {  // ExposureIndex, rounded half to even into ISOSpeedRatings
                const double Index = Value().RealValue;
                // NaN, infinities and values beyond 64 bits have no integer: the platform's
                // invalid-operation error, raised here rather than left to the conversion.
                if (!std::isfinite(Index) || !(Index >= -0x1p63 && Index < 0x1p63)) {
                    throw EInvalidOp(PlatformMessages::InvalidOp);
                }
                ISOSpeedRatings = static_cast<std::uint16_t>(std::llrint(Index));
                break;
            }
            case 41495: Coded(SensingMethod, TExifCodeTable::ctSensingMethod); break;
            default:
                break;  // a tag the component does not keep: its value is not needed
            }
        }
        std::uint8_t Link[4];
        Source.ReadAt(FirstEntry + 12 * std::int64_t(EntryCount), Link, 4);
        const std::uint32_t Next = ConvertOrder(Link, 4);
        if (Next != 0) Append(Next);
    }
}

}  // namespace monoka
