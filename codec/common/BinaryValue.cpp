// BinaryValue.cpp: the bit string TBinaryValue and the conversion between signed values and the
// additional bits of a coefficient (ITU T.81 F.1.2.1 and F.2.2.1).
#include "codec/Tessel.h"

#include <algorithm>
#include <cstring>

namespace monoka {

void TBinaryValue::Assign(TPersistent* Source)
{
    if (auto* Other = dynamic_cast<TBinaryValue*>(Source)) {
        if (Other != this) *this = *Other;
        return;
    }
    TPersistent::Assign(Source);
}

void TBinaryValue::UpdateLeadingOnes()
{
    std::int32_t I = 0;
    while (I < FSize && FBits[I] != 0) ++I;
    FLeadingOnes = I;
}

void TBinaryValue::RangeError(std::uint8_t Number)
{
    throw Exception(FormatMessage(TesselMessages::BitsOutOfRange, {std::to_string(Number)}));
}

void TBinaryValue::AppendBit(std::uint8_t Bit)
{
    const std::uint8_t Value = Bit == 1 ? 1 : 0;
    const bool WasAllOnes = FLeadingOnes == FSize;
    if (static_cast<std::size_t>(FSize) >= FBits.size()) FBits.resize(std::size_t(FSize) + 1);
    FBits[FSize++] = Value;
    if (Value == 1 && WasAllOnes) ++FLeadingOnes;
}

void TBinaryValue::AppendByte(std::uint8_t Value)
{
    const bool WasAllOnes = FLeadingOnes == FSize;
    if (FBits.size() < std::size_t(FSize) + 8) FBits.resize(std::size_t(FSize) + 8);
    for (int I = 0; I < 8; ++I) FBits[FSize + I] = (Value >> (7 - I)) & 1;
    FSize += 8;
    if (WasAllOnes) UpdateLeadingOnes();
}

void TBinaryValue::AppendBits(const TBinaryValue& Source, std::int32_t Count)
{
    if (Count == 0 || Count > Source.FSize) Count = Source.FSize;
    if (Count <= 0) return;
    const bool WasAllOnes = FLeadingOnes == FSize;
    if (FBits.size() < std::size_t(FSize) + std::size_t(Count)) FBits.resize(std::size_t(FSize) + std::size_t(Count));
    // Source may be this string: its first Count bits stay where they are while they are copied.
    std::memmove(FBits.data() + FSize, Source.FBits.data(), std::size_t(Count));
    FSize += Count;
    if (WasAllOnes) UpdateLeadingOnes();
}

void TBinaryValue::CopyLeading(const TBinaryValue& Source, std::int32_t Count)
{
    const std::int32_t Length = std::max(0, std::min(Count, Source.FSize));
    const std::int32_t Ones = std::min(Length, Source.FLeadingOnes);
    if (&Source != this) {
        if (FBits.size() < std::size_t(Length)) FBits.resize(std::size_t(Length));
        std::memcpy(FBits.data(), Source.FBits.data(), std::size_t(Length));
    }
    FSize = Length;
    FLeadingOnes = Ones;
}

void TBinaryValue::Resize(std::int32_t NewSize)
{
    NewSize = std::max(NewSize, 0);
    const std::int32_t Kept = std::min(FSize, NewSize);
    if (NewSize > FSize) {
        // Growing: zeros in front, the old bits move to the end.
        if (FBits.size() < std::size_t(NewSize)) FBits.resize(std::size_t(NewSize));
        std::memmove(FBits.data() + (NewSize - Kept), FBits.data() + (FSize - Kept), std::size_t(Kept));
        std::fill(FBits.begin(), FBits.begin() + (NewSize - Kept), std::uint8_t(0));
    } else {
        std::memmove(FBits.data(), FBits.data() + (FSize - Kept), std::size_t(Kept));
    }
    FSize = NewSize;
    UpdateLeadingOnes();
}

std::uint8_t TBinaryValue::GetBit(std::int32_t Index) const
{
    if (Index < 0 || Index >= FSize) return 0;
    return FBits[Index];
}

void TBinaryValue::SetBit(std::int32_t Index, bool Bit)
{
    if (Index < 0) RangeError(TesselMessages::RangeSetBit);
    if (Index >= FSize) {
        if (FBits.size() < std::size_t(Index) + 1) FBits.resize(std::size_t(Index) + 1);
        std::fill(FBits.begin() + FSize, FBits.begin() + Index + 1, std::uint8_t(0));
        FSize = Index + 1;
    }
    FBits[Index] = Bit ? 1 : 0;
    if (Index <= FLeadingOnes) UpdateLeadingOnes();
}

void TBinaryValue::Increment()
{
    for (std::int32_t I = FSize - 1; I >= 0; --I) {
        if (FBits[I] != 0) {
            FBits[I] = 0;
            continue;
        }
        FBits[I] = 1;
        if (I <= FLeadingOnes + 1) UpdateLeadingOnes();
        return;
    }
    // The carry left the first bit: n ones became n zeros; one more bit, a 1, in front.
    Resize(FSize + 1);
    FBits[0] = 1;
    UpdateLeadingOnes();
}

bool TBinaryValue::PrefixEquals(const TBinaryValue& Other, std::int32_t Count) const
{
    if (FSize < Count || Other.FSize < Count) return false;
    if (FLeadingOnes != Other.FLeadingOnes) return FLeadingOnes >= Count && Other.FLeadingOnes >= Count;
    for (std::int32_t I = 0; I < Count; ++I)
        if (FBits[I] != Other.FBits[I]) return false;
    return true;
}

std::uint16_t TBinaryValue::ToWord() const
{
    if (FSize > 16) RangeError(TesselMessages::RangeToWord);
    std::uint16_t Value = 0;
    for (std::int32_t I = 0; I < FSize; ++I) Value = std::uint16_t((Value << 1) | FBits[I]);
    return Value;
}

std::uint16_t TBinaryValue::CodeValue() const
{
    if (FSize > 16) RangeError(TesselMessages::RangeCodeValue);
    std::uint16_t Value = 0;
    for (std::int32_t I = 0; I < FSize; ++I) Value = std::uint16_t((Value << 1) | FBits[I]);
    return Value;
}

void TBinaryValue::FromWord(std::int16_t Value)
{
    const auto Bits = static_cast<std::uint16_t>(Value);
    if (FBits.size() < 16) FBits.resize(16);
    for (int I = 0; I < 16; ++I) FBits[I] = (Bits >> (15 - I)) & 1;
    FSize = 16;
    UpdateLeadingOnes();
}

std::uint8_t TBinaryValue::ByteAt(std::int32_t Index) const
{
    std::uint8_t Value = 0;
    for (int I = 0; I < 8; ++I) Value = std::uint8_t((Value << 1) | GetBit(Index + I));
    return Value;
}

std::string TBinaryValue::ToText() const
{
    std::string Text(std::size_t(FSize), '0');
    for (std::int32_t I = 0; I < FSize; ++I)
        if (FBits[I]) Text[std::size_t(I)] = '1';
    return Text;
}

void TBinaryValue::FromText(const std::string& S)
{
    for (const char C : S)
        if (C != '0' && C != '1') throw Exception(TesselMessages::BitsTextInvalid);
    if (FBits.size() < S.size()) FBits.resize(S.size());
    for (std::size_t I = 0; I < S.size(); ++I) FBits[I] = S[I] == '1' ? 1 : 0;
    FSize = static_cast<std::int32_t>(S.size());
    UpdateLeadingOnes();
}

// Additional bits (T.81 F.1.2.1): a value v >= 1 is sent as its own bits from the first 1 on;
// a value v <= -1 as the ones' complement of |v| in as many bits, which is v - 1 in two's
// complement with the leading ones dropped. The encoder passes v - 1 for v < 1, so dropping the
// leading bits equal to bit 0 serves both signs. Decoding (F.2.2.1, EXTEND): bits whose first bit
// is 0 stand for bits - (2^s - 1).
void TTessel::ConvertAdditionalBits(TBinaryValue& Value, bool Encode)
{
    const std::uint8_t First = Value.GetBit(0);
    if (Encode) {
        std::int32_t P = 15;
        for (std::int32_t I = 1; I <= 14; ++I) {
            if (Value.GetBit(I) != First) {
                P = I;
                break;
            }
        }
        Value.Resize(Value.Size() - P);
        return;
    }
    if (First == 1) return;
    const std::int32_t S = Value.Size();
    Value.Increment();
    Value.Resize(16);
    for (std::int32_t I = 0; I <= 15 - S; ++I) Value.SetBit(I, true);
}

}  // namespace monoka
