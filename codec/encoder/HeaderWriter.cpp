// HeaderWriter.cpp: writes the header segments of a baseline JPEG file, SOI to SOS
// (ITU T.81 B.2, JFIF 1.02 APP0), byte-exact.
//
// The file the encoder produces:
//   SOI                       FF D8
//   APP0 "JFIF"               FF E0, length 16, "JFIF" 0, version 1.01, unit, X and Y density,
//                             thumbnail 0 x 0
//   COM (comment not empty)   FF FE, length = text + 3, the text and a zero byte
//   DQT                       FF DB, length, each table: (precision shl 4) + number, 64 entries
//                             in zig-zag order (one byte each, or two bytes high first)
//   SOF0                      FF C0, length 8 + 3n, precision 8, height, width, n, per component
//                             its id, sampling byte (H shl 4) + V, quantisation table
//   DHT                       FF C4, length, each table: class-and-id, 16 counts, the symbols
//   DRI (restart rows set)    FF DD, length 4, the interval in MCUs
//   SOS                       FF DA, length 6 + 2n, n, per component id and (DC shl 4) + AC,
//                             then 0, 63, 0 (the whole spectrum, no approximation)
// then the entropy-coded scan and EOI (Encoder.cpp). A grey picture (FGrayscale) is one
// component, Y with table 0 everywhere.
#include "codec/Tessel.h"

namespace monoka {

namespace {

// Marker codes (T.81 Table B.1).
constexpr std::uint16_t MarkerSOI = 0xFFD8;
constexpr std::uint16_t MarkerAPP0 = 0xFFE0;
constexpr std::uint16_t MarkerCOM = 0xFFFE;
constexpr std::uint16_t MarkerDQT = 0xFFDB;
constexpr std::uint16_t MarkerSOF0 = 0xFFC0;
constexpr std::uint16_t MarkerDHT = 0xFFC4;
constexpr std::uint16_t MarkerDRI = 0xFFDD;
constexpr std::uint16_t MarkerSOS = 0xFFDA;

// One DHT table: class-and-id byte, the 16 code-length counts, the symbols in code order.
void WriteHuffmanTable(TStream& Stream, std::uint8_t ClassAndId, const THaffmanTable& Table)
{
    TTessel::WriteByte(Stream, ClassAndId);
    for (std::uint8_t Length = 1; Length <= 16; ++Length) TTessel::WriteByte(Stream, Table.CountOfLength(Length));
    for (std::int32_t I = 0; I < Table.Count(); ++I) TTessel::WriteByte(Stream, Table.SymbolOf(I));
}

}  // namespace

void TTessel::WriteByte(TStream& Stream, std::uint8_t Value) { Stream.WriteBuffer(&Value, 1); }

void TTessel::WriteWord(TStream& Stream, std::uint16_t Value, bool Raw)
{
    std::uint8_t Bytes[2];
    if (Raw) {
        // The machine's own order (little-endian): JFIF's version and thumbnail size are written
        // this way, which only matters for values whose two bytes differ.
        Bytes[0] = std::uint8_t(Value & 0xFF);
        Bytes[1] = std::uint8_t(Value >> 8);
    } else {
        Bytes[0] = std::uint8_t(Value >> 8);
        Bytes[1] = std::uint8_t(Value & 0xFF);
    }
    Stream.WriteBuffer(Bytes, 2);
}

void TTessel::WriteText(TStream& Stream, const std::string& S)
{
    if (!S.empty()) Stream.WriteBuffer(S.data(), std::int64_t(S.size()));
    WriteByte(Stream, 0);
}

void TTessel::WriteHeaders(TStream& Stream)
{
    const bool Grey = FGrayscale;
    const std::uint8_t ComponentCount = Grey ? 1 : 3;

    WriteWord(Stream, MarkerSOI);

    // APP0: 2 + 5 + 2 + 1 + 2 + 2 + 2 = 16 bytes after the marker.
    WriteWord(Stream, MarkerAPP0);
    WriteWord(Stream, 16);
    WriteText(Stream, "JFIF");
    WriteWord(Stream, 0x0101, true);
    WriteByte(Stream, FDensityUnit);
    WriteWord(Stream, FXDensity);
    WriteWord(Stream, FYDensity);
    WriteWord(Stream, 0, true);

    if (!FComment.empty()) {
        WriteWord(Stream, MarkerCOM);
        WriteWord(Stream, std::uint16_t(FComment.size() + 3));
        // A plain write whose count is not examined: the length above is what the reader trusts.
        Stream.Write(FComment.data(), std::int64_t(FComment.size()));
        WriteByte(Stream, 0);
    }

    // DQT: one segment carrying every table the frame refers to.
    auto Precision = [&](std::size_t I) {
        if (I >= FQuantPrecision.size()) RaiseListIndexError(std::int64_t(I));
        return FQuantPrecision[I];
    };
    auto TableBytes = [&](std::size_t I) { return Precision(I) == 1 ? 128 : 64; };
    const std::size_t TableCount = Grey ? 1 : FQuantPrecision.size();
    std::uint16_t DqtLength;
    if (Grey) {
        DqtLength = std::uint16_t(3 + TableBytes(0));
    } else {
        std::int32_t Sum = 2 + std::int32_t(FQuantTables.size());
        for (std::size_t I = 0; I < FQuantPrecision.size(); ++I) Sum += TableBytes(I);
        DqtLength = std::uint16_t(Sum);
    }
    WriteWord(Stream, MarkerDQT);
    WriteWord(Stream, DqtLength);
    for (std::size_t I = 0; I < TableCount; ++I) {
        const TQuantTable& Table = QuantTable(std::int32_t(I));
        WriteByte(Stream, std::uint8_t((Precision(I) << 4) + I));
        for (const std::int16_t Entry : Table) {
            if (Precision(I) == 1)
                WriteWord(Stream, std::uint16_t(Entry));
            else
                WriteByte(Stream, std::uint8_t(Entry & 0xFF));
        }
    }

    // SOF0. The frame size comes from the bitmap, or without one (the row encoder's) from the size
    // held; the encoder has refused sizes beyond 16 bits.
    WriteWord(Stream, MarkerSOF0);
    WriteWord(Stream, std::uint16_t(8 + 3 * ComponentCount));
    WriteByte(Stream, 8);
    WriteWord(Stream, std::uint16_t(FBitmap ? FBitmap->GetHeight() : FHeight));
    WriteWord(Stream, std::uint16_t(FBitmap ? FBitmap->GetWidth() : FWidth));
    WriteByte(Stream, ComponentCount);
    for (std::uint8_t C = 0; C < ComponentCount; ++C) {
        const TFrameComponent& Component = FComponents[C];
        WriteByte(Stream, std::uint8_t(C + 1));
        WriteByte(Stream, std::uint8_t(((Component.HSampling & 15) << 4) + (Component.VSampling & 15)));
        WriteByte(Stream, C == 0 ? 0 : 1);
    }

    PrepareHuffmanTables(true);
    const THaffmanTables& Tables = *FHuffmanTables;
    const THaffmanTable& LuminanceDC = Tables.Tables(FComponents[0].DCIndex);
    const THaffmanTable& LuminanceAC = Tables.Tables(FComponents[0].ACIndex);
    std::int32_t DhtLength = 2 + LuminanceDC.SegmentSize() + LuminanceAC.SegmentSize();
    if (!Grey) {
        DhtLength += Tables.Tables(FComponents[1].DCIndex).SegmentSize();
        DhtLength += Tables.Tables(FComponents[1].ACIndex).SegmentSize();
    }
    WriteWord(Stream, MarkerDHT);
    WriteWord(Stream, std::uint16_t(DhtLength));
    WriteHuffmanTable(Stream, LuminanceDCTableId, LuminanceDC);
    if (!Grey) WriteHuffmanTable(Stream, ChrominanceDCTableId, Tables.Tables(FComponents[1].DCIndex));
    WriteHuffmanTable(Stream, LuminanceACTableId, LuminanceAC);
    if (!Grey) WriteHuffmanTable(Stream, ChrominanceACTableId, Tables.Tables(FComponents[1].ACIndex));

    if (FRestartRows > 0) {
        // MCUs in FRestartRows MCU rows, kept to the 16 bits of the field.
        const std::int64_t McuWidth = 8 * std::int64_t(FComponents[0].HSampling);
        const std::int64_t McusPerRow = McuWidth > 0 ? (std::int64_t(FWidth) + McuWidth - 1) / McuWidth : 0;
        FRestartInterval = std::int32_t((McusPerRow * FRestartRows) % 65536);
        WriteWord(Stream, MarkerDRI);
        WriteWord(Stream, 4);
        WriteWord(Stream, std::uint16_t(FRestartInterval));
    }

    WriteWord(Stream, MarkerSOS);
    WriteWord(Stream, std::uint16_t(6 + 2 * ComponentCount));
    WriteByte(Stream, ComponentCount);
    WriteByte(Stream, 1);
    WriteByte(Stream, 0x00);
    if (!Grey) {
        WriteByte(Stream, 2);
        WriteByte(Stream, 0x11);
        WriteByte(Stream, 3);
        WriteByte(Stream, 0x11);
    }
    WriteByte(Stream, 0);
    WriteByte(Stream, 63);
    WriteByte(Stream, 0);
}

}  // namespace monoka
