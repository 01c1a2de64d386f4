// FastEntropyDecode.cpp: the fast entropy decoder's preparation and rarely taken paths (see
// FastEntropyDecode.h): the lookup tables built from a Huffman table, the plan of a scan's MCU, the
// refill byte by byte near a marker, and what happens at a marker or a code no table holds.
//
// Equality with the plain decoder. The plain one is the bit-string form: FBitBuffer takes one byte
// at a time when a lookup or a value needs more bits, and codes are found in the table's group of
// codes with the buffer's count of leading 1 bits. The fast one keeps the same bits in a 64-bit
// word, refilled up to 56 bits at once, and finds codes by a 9-bit lookup table with a second level
// for longer codes; a table whose lookups could answer otherwise than the groups is left to the
// plain decoder (BuildFastHuffman). Its reading ahead is invisible: a marker or the end of the data
// is acted on only when the plain decoder would have fetched it, and bytes it loaded but did not
// use are put back before the stream is read directly. The tests decode the corpus and damaged
// files both ways and require the same pixels, the same errors and the same progress reports
// (DecodeTest.cpp; the fuzz target runs both as well).
#include "codec/decoder/FastEntropyDecode.h"

#include "platform/Exceptions.h"

namespace monoka::detail {

bool BuildFastHuffman(const THaffmanTable& T, TFastHuffman& F)
{
    F = TFastHuffman{};
    F.Table = &T;
    for (const auto& Entry : T.FEntries) {
        const int L = Entry->Code->Size();
        if (L < 1 || L > 16 || Entry->Index < 0 || Entry->Index >= 0xFFFF) return false;
        std::uint32_t Code = 0;
        for (int I = 0; I < L; ++I) Code = Code << 1 | Entry->Code->Bits()[I];
        if (L < 16 && Code == (1u << L) - 1) return false;
        const std::uint32_t Left = Code << (16 - L);  // left-aligned in 16 bits
        const TFastHuffman::TSlot Mine{std::uint16_t(Entry->Index), std::uint8_t(L), Entry->Run, Entry->Category};
        if (L <= 9) {
            for (std::uint32_t P = Left >> 7, N = 0; N < (1u << (9 - L)); ++N, ++P) {
                if (F.Primary[P].Index != TFastHuffman::None) return false;
                F.Primary[P] = Mine;
            }
            continue;
        }
        TFastHuffman::TSlot& Head = F.Primary[Left >> 7];
        if (Head.Index == TFastHuffman::None) {
            Head = {std::uint16_t(F.Secondary.size()), 0, 0, 0};
            F.Secondary.resize(F.Secondary.size() + 128);
        } else if (Head.Length != 0) {
            return false;
        }
        for (std::uint32_t Q = Left & 127, N = 0; N < (1u << (16 - L)); ++N, ++Q) {
            TFastHuffman::TSlot& Slot = F.Secondary[Head.Index + Q];
            if (Slot.Index != TFastHuffman::None) return false;
            Slot = Mine;
        }
    }
    constexpr int W = TFastHuffman::ValueBits;
    for (std::uint32_t Window = 0; Window < (1u << W); ++Window) {
        const TFastHuffman::TSlot& Slot = F.Primary[Window >> (W - 9)];
        const int L = Slot.Length, S = Slot.Category;
        if (L == 0 || L + S > W) continue;
        const std::uint32_t Extra = S == 0 ? 0 : (Window >> (W - L - S)) & ((1u << S) - 1);
        F.WithValue[Window] = {S == 0 ? std::int16_t(0) : Extend(Extra, S), std::uint8_t(L + S), Slot.Run};
    }
    return true;
}

TMcuPlan MakePlan(const TTessel& S, const TDecodeRun& Run, const std::array<const TQuantTable*, 3>& Quant,
                  const std::array<const TFastHuffman*, 3>& Dc, const std::array<const TFastHuffman*, 3>& Ac)
{
    TMcuPlan Plan;
    for (int C = 0; C < 3; ++C) {
        if (!Run.ScanHas[C]) continue;
        const TFrameComponent& Comp = S.FComponents[C];
        const int Blocks = Run.ScanSingle ? 1 : Comp.HSampling * Comp.VSampling;
        if (Blocks <= 0) continue;
        if (!Quant[C] || !Dc[C] || !Ac[C] || Plan.Count + Blocks > TMcuPlan::MaxBlocks) return TMcuPlan{};
        const int Luma = S.FComponents[0].HSampling * S.FComponents[0].VSampling;
        for (int B = 0; B < Blocks; ++B) {
            // As PlaceOnPlanes numbers the slots, with BlocksLeft = Blocks - B.
            const int Slot = C == 0 ? Luma - (Blocks - B) : C == 1 ? TFastPlanes::CbSlot : TFastPlanes::CrSlot;
            if (Slot < 0) return TMcuPlan{};
            Plan.Blocks[std::size_t(Plan.Count++)] = {Dc[C], Ac[C], Quant[C], std::uint8_t(C), std::uint8_t(Slot)};
        }
    }
    Plan.Ready = Plan.Count > 0;
    return Plan;
}

TFastEntropy::TBits TFastEntropy::FillBytes(TBits B, const std::uint8_t* Data, std::int64_t Size)
{
    while (B.Count <= 56 && B.Pos < Size) {
        const std::uint8_t Byte = Data[B.Pos];
        bool Stuffed = false;
        if (Byte == 0xFF) {
            if (B.Pos + 1 >= Size || Data[B.Pos + 1] != 0x00) {
                const std::int64_t Last = StuffedAfterFill(Data, Size, B.Pos);
                if (Last < 0) break;
                B.Pos = Last;
            }
            Stuffed = true;
        }
        B.Word |= std::uint64_t(Byte) << (56 - B.Count);
        B.Count += 8;
        B.Stuff = B.Stuff << 1 | (Stuffed ? 1 : 0);
        B.Pos += Stuffed ? 2 : 1;
    }
    return B;
}

void TFastEntropy::SkipToBoundary()
{
    FRun.BitWord = 0;
    FRun.BitCount = 0;
    FRun.StuffMask = 0;
    while (FPos < FSize) {
        if (FData[FPos] != 0xFF) {
            ++FPos;
        } else if (FPos + 1 < FSize && FData[FPos + 1] == 0x00) {
            FPos += 2;
        } else if (const std::int64_t Last = StuffedAfterFill(FData, FSize, FPos); Last >= 0) {
            FPos = Last + 2;
        } else {
            break;
        }
    }
}

void TFastEntropy::Boundary()
{
    const std::int64_t Code = FillEnd(FData, FSize, FPos + 1);
    if (Code >= FSize) throw EReadError(PlatformMessages::StreamRead);
    const std::uint8_t C = FData[Code];
    if (C >= 0xD0 && C <= 0xD7) {
        FPos = Code + 1;
        FS.FData->SetPosition(FPos);
        FS.HandleRestart(FRun, C & 15, true);
        return;
    }
    if (C < 0xC0 && FS.FRestartInterval > 0) {
        FS.FData->SetPosition(Code + 1);
        ResyncAfterBadMarker(FS, FRun);
        FPos = FS.FData->Position();
        return;
    }
    FRun.EndMarkerSeen = true;
    FPos = Code - 1;
    FS.FData->SetPosition(FPos);
}

}  // namespace monoka::detail
