// BinaryValue.h: TBinaryValue, the codec's bit string (Huffman codes, the entropy coder's bit
// buffer, coefficient bits), with an exact count of its leading 1 bits (ITU T.81 Annex C/F codes).
#pragma once

#include "platform/Graphics.h"

#include <cstdint>
#include <string>
#include <vector>

namespace monoka {

// A string of bits, first bit first. Read as a number the first bit is the most
// significant. Bits are held one per byte: this is the plain form every faster bit
// buffer of the codec is checked against.
//
// LeadingOnes is the number of 1 bits before the first 0 bit (Size when every bit is 1,
// 0 for the empty string). It is exact after every public operation and is kept without
// scanning wherever the change allows it; Huffman lookups choose their candidate group
// by it and PrefixEquals refuses most candidates by it without reading a bit.
class TBinaryValue : public TPersistent {
public:
    TBinaryValue() : FBits(1, 0) {}
    TBinaryValue(const TBinaryValue& Other) = default;
    TBinaryValue& operator=(const TBinaryValue& Other) = default;
    std::string ClassName() const override { return "TBinaryValue"; }

    // From a TBinaryValue: storage, Size and LeadingOnes. Anything else: the assignment error.
    void Assign(TPersistent* Source) override;

    std::int32_t Size() const { return FSize; }
    std::int32_t LeadingOnes() const { return FLeadingOnes; }
    // The bits themselves, one byte (0 or 1) per bit; Size() of them count.
    const std::uint8_t* Bits() const { return FBits.data(); }

    void AppendBit(std::uint8_t Bit);  // 1 appends a 1, any other value a 0
    void AppendByte(std::uint8_t Value);  // most significant bit first
    // The first Count bits of Source; Count 0 or above Source's Size appends all of it.
    void AppendBits(const TBinaryValue& Source, std::int32_t Count);
    // The content becomes the first min(Count, Source.Size) bits of Source.
    void CopyLeading(const TBinaryValue& Source, std::int32_t Count);
    // Keeps the last min(Size, NewSize) bits as the last bits: growing adds 0 bits at the
    // front (the value is kept), shrinking drops bits at the front.
    void Resize(std::int32_t NewSize);
    std::uint8_t GetBit(std::int32_t Index) const;  // 0 outside 0 .. Size - 1
    // Grows the string to Index + 1 bits (new bits 0) when Index is at or beyond Size;
    // a negative Index raises range error 8.
    void SetBit(std::int32_t Index, bool Bit);
    // Adds 1 to the unsigned value; a carry out of the first bit lengthens the string.
    void Increment();
    // Both strings hold at least Count bits and their first Count bits are equal.
    bool PrefixEquals(const TBinaryValue& Other, std::int32_t Count) const;
    std::uint16_t ToWord() const;     // the unsigned value; above 16 bits range error 10
    std::uint16_t CodeValue() const;  // the same; above 16 bits range error 5
    void FromWord(std::int16_t Value);  // the 16 bits of Value, two's complement
    // The up to 8 bits from Index on as a byte, the bit at Index most significant; missing
    // low-order places are 0.
    std::uint8_t ByteAt(std::int32_t Index) const;
    std::string ToText() const;
    // Every character must be '0' or '1'; otherwise the general Exception with
    // "0 と 1 以外の文字は使用できません" and the string keeps its content.
    void FromText(const std::string& S);

    void UpdateLeadingOnes();
    [[noreturn]] static void RangeError(std::uint8_t Number);

private:
    std::vector<std::uint8_t> FBits;  // may be longer than FSize
    std::int32_t FSize = 0;
    std::int32_t FLeadingOnes = 0;
};

}  // namespace monoka
