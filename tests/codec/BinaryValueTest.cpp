// BinaryValueTest.cpp: the bit string's operations, its exact leading-ones count, its errors, and the
// conversion of coefficient additional bits both ways.
#include "codec/Tessel.h"

#include <gtest/gtest.h>

#include <random>

using namespace monoka;

namespace {

// Builds a value from a text of '0' and '1' through FromText, so each case below can be written as
// its bits.
TBinaryValue Bits(const std::string& Text)
{
    TBinaryValue Value;
    Value.FromText(Text);
    return Value;
}

// The leading-ones count read off the text, independent of the class's bookkeeping.
int CountLeadingOnes(const std::string& Text)
{
    // Counts from the first character up to the first one that is not '1': "1101" gives 2, "0111"
    // gives 0 and "" gives 0.
    int N = 0;
    while (N < int(Text.size()) && Text[std::size_t(N)] == '1') ++N;
    return N;
}

// Checks the text, the size and the kept leading-ones count together, so every case below also
// tests the count the class keeps against the one read off the text.
void ExpectBits(const TBinaryValue& Value, const std::string& Text)
{
    EXPECT_EQ(Value.ToText(), Text);
    EXPECT_EQ(Value.Size(), int(Text.size()));
    EXPECT_EQ(Value.LeadingOnes(), CountLeadingOnes(Text)) << Text;
}

// Returns the message of an Exception thrown by Action, or "(no exception)", so a missing throw
// shows up as a wrong message; other exception types are not caught here.
std::string MessageOf(const std::function<void()>& Action)
{
    try {
        Action();
    } catch (const Exception& E) {
        return E.Message();
    }
    return "(no exception)";
}

}  // namespace

TEST(BinaryValue, NewStringIsEmpty)
{
    TBinaryValue Value;
    ExpectBits(Value, "");
    EXPECT_EQ(Value.ToWord(), 0);
    EXPECT_EQ(Value.ByteAt(0), 0);
}

TEST(BinaryValue, IncrementCarriesAndLengthens)
{
    const std::pair<const char*, const char*> Cases[] = {
        {"111", "1000"}, {"0110", "0111"}, {"1011", "1100"}, {"", "1"}, {"0", "1"}, {"1", "10"},
        {"1101", "1110"},  // the first 0 moves: the count must follow
        {"0111", "1000"},
    };
    // A carry can run through every bit and lengthen the string, as "111" becomes "1000", and can
    // also raise the count from 0, as "0111" becomes "1000" with one leading one.
    for (const auto& [From, To] : Cases) {
        TBinaryValue Value = Bits(From);
        Value.Increment();
        ExpectBits(Value, To);
    }
}

TEST(BinaryValue, ResizeKeepsTheLastBits)
{
    // Growing pads zeros at the front ("1011" to 6 gives "001011"), and shrinking drops front
    // bits, so "0111" to 3 gives "111" and the count jumps from 0 to 3.
    const std::tuple<const char*, int, const char*> Cases[] = {
        {"1011", 6, "001011"}, {"1011", 2, "11"}, {"1011", 0, ""}, {"1011", 4, "1011"}, {"0111", 3, "111"},
        {"", 3, "000"},
    };
    for (const auto& [From, NewSize, To] : Cases) {
        TBinaryValue Value = Bits(From);
        Value.Resize(NewSize);
        ExpectBits(Value, To);
    }
}

TEST(BinaryValue, NumbersAndTheirRangeErrors)
{
    // ToWord reads the bits as an unsigned number, so sixteen ones give 0xFFFF rather than -1.
    EXPECT_EQ(Bits("0000000000000101").ToWord(), 5);
    EXPECT_EQ(Bits("1111111111111111").ToWord(), 0xFFFF);
    EXPECT_EQ(Bits("101").CodeValue(), 5);
    // With one bit past sixteen, ToWord and CodeValue each throw their own message, and the bits
    // stay as they were (checked after both throws).
    const TBinaryValue Long = Bits("10000000000000000");  // 17 bits
    EXPECT_EQ(MessageOf([&] { Long.ToWord(); }), "10: 数値の範囲を超えています");
    EXPECT_EQ(MessageOf([&] { Long.CodeValue(); }), "5: 数値の範囲を超えています");
    ExpectBits(Long, "10000000000000000");

    TBinaryValue Word;
    // FromWord always writes sixteen bits in two's complement: -6 gives "1111111111111010".
    Word.FromWord(-6);
    ExpectBits(Word, "1111111111111010");
    Word.FromWord(5);
    ExpectBits(Word, "0000000000000101");
}

TEST(BinaryValue, ByteAtFillsMissingPlacesWithZero)
{
    // ByteAt takes eight bits from the given position and fills with zeros past the end: "101" at
    // 0 is 10100000, which is 160, and "0110100111" at 2 is 10100111, which is 0xA7.
    EXPECT_EQ(Bits("101").ByteAt(0), 160);
    EXPECT_EQ(Bits("000000001011").ByteAt(8), 0xB0);  // the last 4 bits in the high half
    EXPECT_EQ(Bits("0110100111").ByteAt(2), 0xA7);
}

TEST(BinaryValue, GetBitOutsideIsZero)
{
    // Position 0 is the leftmost bit; a position before the start or past the end reads as 0
    // rather than throwing.
    const TBinaryValue Value = Bits("111");
    EXPECT_EQ(Value.GetBit(-1), 0);
    EXPECT_EQ(Value.GetBit(3), 0);
    EXPECT_EQ(Value.GetBit(2), 1);
}

TEST(BinaryValue, SetBitGrowsAndKeepsTheCount)
{
    // Setting past the end grows the string with zeros before the new bit: "11" with bit 3 set
    // becomes "1101".
    TBinaryValue Value = Bits("11");
    Value.SetBit(3, true);
    ExpectBits(Value, "1101");

    Value = Bits("11");
    Value.SetBit(2, true);
    ExpectBits(Value, "111");

    // Filling the 0 at position 2 joins the two runs, so the count goes from 2 to 4; clearing bit
    // 0 then drops it to 0.
    Value = Bits("1101");
    Value.SetBit(2, true);
    ExpectBits(Value, "1111");
    Value.SetBit(0, false);
    ExpectBits(Value, "0111");

    EXPECT_EQ(MessageOf([&] { Value.SetBit(-1, true); }), "8: 数値の範囲を超えています");
    ExpectBits(Value, "0111");
}

TEST(BinaryValue, PrefixEquals)
{
    // Only the first Count bits are compared, and Count 0 matches anything. A Count of 4 against
    // the three bits of "110" does not match.
    EXPECT_TRUE(Bits("1101").PrefixEquals(Bits("110"), 3));
    EXPECT_FALSE(Bits("1101").PrefixEquals(Bits("111"), 3));
    EXPECT_FALSE(Bits("1101").PrefixEquals(Bits("110"), 4));
    EXPECT_TRUE(Bits("1101").PrefixEquals(Bits("110"), 0));
    EXPECT_TRUE(Bits("").PrefixEquals(Bits(""), 0));
    // Different leading-ones counts that both cover Count: the prefixes are all ones.
    EXPECT_TRUE(Bits("1110").PrefixEquals(Bits("11110"), 3));
    EXPECT_FALSE(Bits("1110").PrefixEquals(Bits("11110"), 4));
    EXPECT_FALSE(Bits("0101").PrefixEquals(Bits("0100"), 4));
}

TEST(BinaryValue, FromTextRefusesOtherCharactersAndKeepsTheContent)
{
    // A refused text throws before anything changes, so "1100" survives both attempts.
    TBinaryValue Value = Bits("1100");
    EXPECT_EQ(MessageOf([&] { Value.FromText("01a1"); }), "0 と 1 以外の文字は使用できません");
    EXPECT_EQ(MessageOf([&] { Value.FromText("2"); }), "0 と 1 以外の文字は使用できません");
    ExpectBits(Value, "1100");
    Value.FromText("0");
    ExpectBits(Value, "0");
    Value.FromText("");
    ExpectBits(Value, "");
}

TEST(BinaryValue, AppendingAndCopying)
{
    // AppendByte adds eight bits, high bit first, so 0xC5 adds "11000101", and after "11" a byte
    // 0xF0 makes six leading ones.
    TBinaryValue Value;
    Value.AppendBit(1);
    Value.AppendBit(2);  // anything but 1 is a 0
    Value.AppendBit(1);
    ExpectBits(Value, "101");
    Value.AppendByte(0xC5);
    ExpectBits(Value, "10111000101");

    TBinaryValue Ones = Bits("11");
    Ones.AppendByte(0xF0);
    ExpectBits(Ones, "1111110000");

    const TBinaryValue Source = Bits("11010");
    // Count 2 appends "11". Counts of 0, 5 and 9 all append the whole "11010".
    const std::pair<int, const char*> AppendCases[] = {{0, "11111010"}, {2, "11111"}, {9, "11111010"}, {5, "11111010"}};
    for (const auto& [Count, Text] : AppendCases) {
        TBinaryValue Target = Bits("111");
        Target.AppendBits(Source, Count);
        ExpectBits(Target, Text);
    }
    // Appending a value to itself with Count 0 doubles it.
    TBinaryValue Self = Bits("101");
    Self.AppendBits(Self, 0);
    ExpectBits(Self, "101101");

    // CopyLeading replaces the target with the source's first Count bits, all five of them when
    // Count is 7, and nothing when Count is 0.
    const std::pair<int, const char*> CopyCases[] = {{0, ""}, {1, "1"}, {3, "110"}, {7, "11010"}};
    for (const auto& [Count, Text] : CopyCases) {
        TBinaryValue Target = Bits("0001");
        Target.CopyLeading(Source, Count);
        ExpectBits(Target, Text);
    }
}

TEST(BinaryValue, AssignCopiesBitStringsOnly)
{
    TBinaryValue Source = Bits("1101");
    TBinaryValue Target = Bits("0");
    Target.Assign(&Source);
    ExpectBits(Target, "1101");
    Source.SetBit(0, false);
    ExpectBits(Target, "1101");

    // Assigning a table throws EConvertError and leaves the target's bits unchanged.
    THaffmanTable Table(LuminanceDCTableId);
    EXPECT_THROW(Target.Assign(&Table), EConvertError);
    ExpectBits(Target, "1101");
}

// Random sequences of every changing operation: after each, the count the class keeps without
// scanning must equal the count read off its bits.
TEST(BinaryValue, LeadingOnesStaysExactUnderRandomOperations)
{
    // A fixed seed repeats the same 200000 steps on each run, so a failing step number can be
    // replayed.
    std::mt19937 Random(12345);
    auto RandomBits = [&](int MaxLength) {
        TBinaryValue Value;
        const int Length = int(Random() % std::uint32_t(MaxLength + 1));
        // Half the values are mostly ones (seven in eight bits), which gives long leading runs for
        // the operations to break or extend.
        const bool Ones = Random() % 2 == 0;  // strings of ones make the tricky cases
        for (int I = 0; I < Length; ++I) Value.AppendBit(Ones ? (Random() % 8 != 0) : Random() % 2);
        return Value;
    };
    TBinaryValue Value;
    for (int Step = 0; Step < 200000; ++Step) {
        switch (Random() % 11) {
        // Values 0 to 2, where 2 is taken as a 0 bit.
        case 0: Value.AppendBit(std::uint8_t(Random() % 3)); break;
        case 1: Value.AppendByte(Random() % 2 ? 0xFF : std::uint8_t(Random())); break;
        case 2: Value.AppendBits(RandomBits(12), int(Random() % 14)); break;
        case 3: Value.CopyLeading(RandomBits(20), int(Random() % 22)); break;
        // Changes the size by -5 to +3 without going below zero.
        case 4: Value.Resize(std::max(0, Value.Size() + int(Random() % 9) - 5)); break;
        // The position can be up to two past the end, so SetBit also grows the string; three calls
        // in four set the bit.
        case 5: Value.SetBit(int(Random() % std::uint32_t(Value.Size() + 3)), Random() % 4 != 0); break;
        case 6: Value.Increment(); break;
        case 7: Value.FromWord(std::int16_t(Random())); break;
        case 8: Value.FromText(RandomBits(10).ToText()); break;
        case 9: { TBinaryValue Other = RandomBits(8); Value.Assign(&Other); } break;
        default:
            // Keeps the string short, so later operations keep reaching its leading bits.
            if (Value.Size() > 40) Value.Resize(8);
            break;
        }
        const std::string Text = Value.ToText();
        ASSERT_EQ(Value.LeadingOnes(), CountLeadingOnes(Text)) << "step " << Step << ": " << Text;
        ASSERT_EQ(Value.Size(), int(Text.size()));
    }
}

TEST(AdditionalBits, DecodeToSignedValues)
{
    // A leading 1 is read as the value itself; otherwise the value is the bits minus 2^n - 1:
    // "011" is 3 - 7 = -4, and "0" is 0 - 1 = -1.
    const std::pair<const char*, int> Cases[] = {
        {"1", 1}, {"0", -1}, {"10", 2}, {"01", -2}, {"00", -3}, {"011", -4}, {"11", 3},
        {"000000000000000", -32767}, {"111111111111111", 32767}, {"0111111111", -512},
    };
    for (const auto& [Text, Expected] : Cases) {
        TBinaryValue Value = Bits(Text);
        TTessel::ConvertAdditionalBits(Value, false);
        EXPECT_EQ(std::int16_t(Value.ToWord()), Expected) << Text;
    }
}

TEST(AdditionalBits, EncodeFromSixteenBits)
{
    // The encoder passes v - 1 for v below 1.
    const std::pair<int, const char*> Cases[] = {
        {5, "101"}, {0, "0"}, {-6, "010"}, {-2, "0"}, {1, "1"}, {1023, "1111111111"}, {-1024, "0000000000"},
    };
    // -6 stands for v = -5: the three bits of 5, "101", are flipped to "010".
    for (const auto& [Word, Text] : Cases) {
        TBinaryValue Value;
        Value.FromWord(std::int16_t(Word));
        TTessel::ConvertAdditionalBits(Value, true);
        ExpectBits(Value, Text);
    }
}

// The additional bits of T.81 F.1.2.1 built here from the magnitude alone: the category is the
// bit length of |v|; a positive v is sent as itself, a negative one as |v| with every bit flipped.
TEST(AdditionalBits, EveryValueAgreesWithTheMagnitudeRuleBothWays)
{
    for (int V = -32767; V <= 32767; ++V) {
        // Zero has category 0 and no additional bits, so it is skipped.
        if (V == 0) continue;
        const int Magnitude = V < 0 ? -V : V;
        int Category = 0;
        while ((1 << Category) <= Magnitude) ++Category;
        std::string Expected;
        for (int Bit = Category - 1; Bit >= 0; --Bit) {
            const bool One = ((Magnitude >> Bit) & 1) != 0;
            Expected += (One != (V < 0)) ? '1' : '0';
        }
        TBinaryValue Value;
        // Negatives are passed as V - 1, as the encoder passes them, and decoding the result must
        // give V back.
        Value.FromWord(std::int16_t(V > 0 ? V : V - 1));
        TTessel::ConvertAdditionalBits(Value, true);
        ASSERT_EQ(Value.ToText(), Expected) << V;
        TTessel::ConvertAdditionalBits(Value, false);
        ASSERT_EQ(std::int16_t(Value.ToWord()), V) << V;
    }
}
