// TextTests.cpp: the platform's integer parsing and the Shift-JIS (CP932) conversions.
#include "platform/Exceptions.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace monoka {
namespace {

TEST(StrToInt, AcceptsAnOptionalSignAndDecimalDigitsWithinInt32)
{
    const std::pair<const char*, std::int32_t> Good[] = {
        {"0", 0}, {"289", 289}, {"+586", 586}, {"-114", -114}, {"007", 7}, {"-0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"1000", 1000},
    };
    for (const auto& [Text, Value] : Good) EXPECT_EQ(StrToInt(Text), Value) << Text;
}

TEST(StrToInt, RefusesEverythingElseWithTheConversionError)
{
    const char* const Bad[] = {
        "", "+", "-", "+-1", "1,000", "12a", "abc", " 12", "12 ", "1.5", "0x10", "$10", "１２",
        "2147483648", "-2147483649", "99999999999999999999", "--1",
    };
    for (const char* Text : Bad) {
        try {
            StrToInt(Text);
            ADD_FAILURE() << "accepted '" << Text << "'";
        } catch (const EConvertError& E) {
            EXPECT_EQ(E.Message(), FormatMessage(PlatformMessages::InvalidInteger, {Text}));
        }
        std::int32_t Value = 42;
        EXPECT_FALSE(TryStrToInt(Text, Value)) << Text;
    }
}

TEST(ShiftJisToUtf8, ConvertsCp932AndMarksEveryInvalidByteWithTheReplacementCharacter)
{
    const std::pair<std::string, std::string> Cases[] = {
        {"ABC\x82\xA0", "ABCあ"},
        {"\x5C", "\\"},               // CP932 keeps the backslash
        {"\xB1", "ｱ"},                // half-width katakana, one byte
        {"\x87\x40", "①"},            // an NEC row CP932 has and plain Shift-JIS lacks
        {"\x81\x60", "～"},           // 0x8160 is U+FF5E in CP932
        {"\x82", "\xEF\xBF\xBD"},     // a lead byte at the end
        {"\x82\x20", "\xEF\xBF\xBD "}, // a lead byte before a byte that cannot follow it: the space stays
        {"\x80", "\xEF\xBF\xBD"},
        {"\xA0", "\xEF\xBF\xBD"},
        {"\xFD\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x82\xA0\x82", "あ\xEF\xBF\xBD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [Bytes, Utf8] : Cases) EXPECT_EQ(ShiftJisToUtf8(Bytes), Utf8) << Bytes;
}

TEST(Utf16UnitToShiftJis, MapsOneUnitOrGivesTheDefaultCharacter)
{
    EXPECT_EQ(Utf16UnitToShiftJis(u'A'), "A");
    EXPECT_EQ(Utf16UnitToShiftJis(u'あ'), "\x82\xA0");
    EXPECT_EQ(Utf16UnitToShiftJis(u'ｱ'), "\xB1");
    EXPECT_EQ(Utf16UnitToShiftJis(u'①'), "\x87\x40");
    EXPECT_EQ(Utf16UnitToShiftJis(u'漢'), "\x8A\xBF");
    EXPECT_EQ(Utf16UnitToShiftJis(char16_t(0xD800)), "?");  // a lone surrogate
    EXPECT_EQ(Utf16UnitToShiftJis(char16_t(0xDFFF)), "?");
    EXPECT_EQ(Utf16UnitToShiftJis(u'é'), "?");             // CP932 has no é
    EXPECT_EQ(Utf16UnitToShiftJis(u'é', '*'), "*");
    EXPECT_EQ(Utf16UnitToShiftJis(char16_t(0xFFFD)), "?");
    EXPECT_EQ(Utf16UnitToShiftJis(char16_t(0x0080)), "?");
}

}  // namespace
}  // namespace monoka
