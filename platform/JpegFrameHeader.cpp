// JpegFrameHeader.cpp: finds a JPEG file's frame header by its marker segments (ITU T.81 B.1.1.2,
// B.2.2), every read checked against the data's size.
#include "platform/JpegFrameHeader.h"

#include "platform/Exceptions.h"

namespace monoka {

namespace {

bool IsStartOfFrame(int Code) { return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC; }

}  // namespace

// Marker segments up to the frame header:
//   FF xx, 2-byte length (counting itself), data; FF fill bytes may stand before a marker, and
//   TEM (FF 01) and RSTn (FF D0 .. FF D7) stand alone
// SOFn data: P (1), Y (2), X (2), Nf (1), then Nf x (C, H<<4 | V, Tq)
TJpegFrameSearch FindJpegFrameHeader(TStream& Stream, TJpegFrameHeader& Frame)
{
    const std::int64_t Size = Stream.Size();
    auto ReadAt = [&](std::int64_t Offset, std::uint8_t* Buffer, std::int64_t Count) {
        if (Offset < 0 || Offset > Size || Count > Size - Offset) return false;
        Stream.SetPosition(Offset);
        return Stream.Read(Buffer, Count) == Count;
    };
    std::uint8_t B[4];
    if (!ReadAt(0, B, 2) || B[0] != 0xFF || B[1] != 0xD8) return TJpegFrameSearch::NotJpeg;
    std::int64_t P = 2;
    while (ReadAt(P, B, 2) && B[0] == 0xFF) {
        if (B[1] == 0xFF) {
            ++P;
            continue;
        }
        if (B[1] == 0x01 || (B[1] >= 0xD0 && B[1] <= 0xD7)) {
            P += 2;
            continue;
        }
        if (B[1] == 0xD8 || B[1] == 0xD9 || B[1] == 0xDA) break;
        const bool Frame0 = IsStartOfFrame(B[1]);
        if (!ReadAt(P + 2, B + 2, 2)) return Frame0 ? TJpegFrameSearch::Damaged : TJpegFrameSearch::Missing;
        const int Length = B[2] << 8 | B[3];
        if (Frame0) {
            if (Length < 8) return TJpegFrameSearch::Damaged;
            std::vector<std::uint8_t> Data(static_cast<std::size_t>(Length - 2));
            if (!ReadAt(P + 4, Data.data(), Length - 2)) return TJpegFrameSearch::Damaged;
            const int Count = Data[5];
            if (6 + 3 * Count > Length - 2) return TJpegFrameSearch::Damaged;
            Frame = TJpegFrameHeader{};
            Frame.Marker = B[1];
            Frame.Precision = Data[0];
            Frame.Height = Data[1] << 8 | Data[2];
            Frame.Width = Data[3] << 8 | Data[4];
            for (int C = 0; C < Count; ++C) {
                const std::uint8_t* Component = Data.data() + 6 + 3 * C;
                Frame.Components.push_back({Component[0], Component[1] >> 4, Component[1] & 15});
            }
            return TJpegFrameSearch::Found;
        }
        if (Length < 2) break;
        P += 2 + Length;
    }
    return TJpegFrameSearch::Missing;
}

TJpegFrameHeader ReadJpegFrameHeader(const std::string& FileName)
{
    TFileStream File(FileName, TFileMode::fmOpenRead);
    TJpegFrameHeader Frame;
    switch (FindJpegFrameHeader(File, Frame)) {
    case TJpegFrameSearch::Found: return Frame;
    case TJpegFrameSearch::Damaged: throw EInvalidGraphic(JpegFrameDamagedMessage);
    default: throw EInvalidGraphic(JpegFrameMissingMessage);
    }
}

}  // namespace monoka
