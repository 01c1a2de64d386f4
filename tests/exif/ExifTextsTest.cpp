// ExifTextsTest.cpp: display texts, rational and version texts, and the UserComment codes.
#include "exif/ExifInfo.h"
#include "exif/ExifTexts.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iconv.h>
#include <limits>

using namespace monoka;

namespace {

// Writes each byte as two uppercase hex digits, high nibble first, so "\x1B$" becomes "1B24".
// DecodeUserComment takes its bytes in this form.
std::string Hex(const std::string& Bytes)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : Bytes) {
        Out += Digits[C >> 4];
        Out += Digits[C & 15];
    }
    return Out;
}

// ExifCodeText returns Shift-JIS bytes. Converting them here lets the cases below be written as
// readable UTF-8 literals.
std::string Utf8Of(TExifCodeTable Table, std::uint32_t Code) { return ShiftJisToUtf8(ExifCodeText(Table, Code)); }

}  // namespace

TEST(ExifTexts, DisplayTextsAreShiftJisAndUnlistedCodesHaveNone)
{
    using T = TExifCodeTable;
    // Codes just beside listed ones, such as Compression 7 or MeteringMode 7 and 9, pin down that
    // a code outside the table gives empty text rather than a fallback.
    const struct {
        T Table;
        std::uint32_t Code;
        const char* Utf8;
    } Cases[] = {
        {T::ctCompression, 1, "非圧縮"},         {T::ctCompression, 6, "JPEG"},
        {T::ctCompression, 7, ""},               {T::ctPhotometricInterpretation, 6, "YCbCr"},
        {T::ctResolutionUnit, 2, "inch"},        {T::ctResolutionUnit, 3, "cm"},
        {T::ctResolutionUnit, 1, ""},            {T::ctExposureProgram, 0, ""},
        {T::ctExposureProgram, 2, "プログラムAE"}, {T::ctExposureProgram, 4, "シャッター速度優先"},
        {T::ctExposureProgram, 8, "風景モード"},  {T::ctExposureProgram, 9, ""},
        {T::ctMeteringMode, 0, "不明"},          {T::ctMeteringMode, 2, "中央重点"},
        {T::ctMeteringMode, 7, ""},              {T::ctMeteringMode, 9, ""},
        {T::ctMeteringMode, 255, "その他"},      {T::ctLightSource, 4, ""},
        {T::ctLightSource, 17, "標準ライトA"},   {T::ctLightSource, 21, "D65"},
        {T::ctLightSource, 255, "その他"},       {T::ctFlash, 0, "非発光"},
        {T::ctFlash, 1, "発光(反射検出機構なし)"}, {T::ctFlash, 7, "発光(反射光検出)"},
        {T::ctFlash, 0x19, ""},                  {T::ctColorSpace, 65535, "Uncalibrated"},
        {T::ctColorSpace, 2, ""},                {T::ctSensingMethod, 1, ""},
        {T::ctSensingMethod, 2, "1チップカラーエリアセンサ"}, {T::ctSensingMethod, 8, "カラーシークエンシャルリニアセンサ"},
    };
    // The table and code are streamed with each check so a failure names its case.
    for (const auto& C : Cases) EXPECT_EQ(Utf8Of(C.Table, C.Code), C.Utf8) << int(C.Table) << " " << C.Code;

    // The bytes themselves: 不明 is 95 73 96 BE; the parentheses and Latin letters are single bytes.
    EXPECT_EQ(ExifCodeText(T::ctMeteringMode, 0), "\x95\x73\x96\xBE");
    // Byte 4 of this text being '(' shows the parenthesis is a single byte, not a two-byte
    // full-width one.
    EXPECT_EQ(ExifCodeText(T::ctFlash, 5).substr(4, 1), "(");
    EXPECT_EQ(ExifCodeText(T::ctFlash, 5).back(), ')');
    // The text ends in the one-byte Latin 'B', not a two-byte letter.
    EXPECT_EQ(ExifCodeText(T::ctLightSource, 18).back(), 'B');
}

// Numerator and denominator are printed as given, with no division or reduction. So 720000/10000
// stays unreduced, 0/0 raises no error, and INT32_MIN/-1 is printed instead of being divided.
TEST(ExifTexts, RationalTextsAreUnreduced)
{
    EXPECT_EQ(UnsignedRationalText(72, 1), "72/1");
    EXPECT_EQ(UnsignedRationalText(0, 0), "0/0");
    EXPECT_EQ(UnsignedRationalText(720000, 10000), "720000/10000");
    EXPECT_EQ(UnsignedRationalText(4294967295u, 2), "4294967295/2");
    EXPECT_EQ(SignedRationalText(-1, 3), "-1/3");
    EXPECT_EQ(SignedRationalText(INT32_MIN, -1), "-2147483648/-1");
}

TEST(ExifTexts, HexToTextDropsZeroBytesAndRefusesWhatIsNotHex)
{
    // Each pair of hex digits becomes one byte, so 30 32 32 30 gives "0220".
    EXPECT_EQ(HexToText("30323230"), "0220");
    EXPECT_EQ(HexToText("30313030"), "0100");
    // Zero bytes are dropped, so 30 00 31 00 gives "01" rather than four bytes.
    EXPECT_EQ(HexToText("30003100"), "01");
    EXPECT_EQ(HexToText("3031303"), "010");  // a final odd digit is ignored
    EXPECT_EQ(HexToText("4a6b"), "Jk");
    EXPECT_EQ(HexToText(""), "");
    // 'x' is not a hex digit, so the pair "0x" is refused.
    EXPECT_THROW(HexToText("0x20"), EConvertError);
    try {
        HexToText("30G1");
        FAIL();
    } catch (const EConvertError& E) {
        // The message quotes "G1" with a '$' before it, which shows the error comes from the
        // second pair after "30" was taken.
        EXPECT_EQ(E.Message(), "'$G1' は有効な整数値ではありません");
    }
}

TEST(ExifTexts, UserCommentCharacterCodes)
{
    // Every UserComment starts with an 8-byte code. ASCII, UNICODE and JIS are padded with zero
    // bytes, and eight zeros is the undefined code.
    const std::string Ascii("ASCII\0\0\0", 8), Unicode("UNICODE\0", 8), Jis("JIS\0\0\0\0\0", 8), Undefined(8, '\0');
    const struct {
        std::string Bytes;
        std::uint8_t Motorola;
        std::string Expected;
    } Cases[] = {
        {Ascii + std::string("Hello\0\0\0", 8), 0, "Hello"},
        {Ascii + std::string("He\0llo", 6), 1, "Hello"},
        {std::string("ascii\0\0\0", 8) + "ok", 0, "ok"},
        {Ascii, 0, ""},
        {Undefined + "text", 0, ""},
        {std::string("FOO\0\0\0\0\0", 8) + "text", 0, ""},
        // Unicode units are taken in the byte order opposite to the block's.
        {Unicode + std::string("\0A\0B", 4), 0, "AB"},
        {Unicode + std::string("A\0B\0", 4), 1, "AB"},
        {std::string("Unicode\0", 8) + std::string("\0A\0B\0", 5), 0, "AB"},  // a final half unit is dropped
        {Unicode + std::string("\x30\x42\x4E\x9C", 4), 0, "\x82\xA0\x88\x9F"},  // あ亜
        {Unicode + std::string("\x00\x41\x00\x00", 4), 0, std::string("A\0", 2)},  // a zero unit gives a zero byte
        {Unicode + std::string("\x20\xAC\xD8\x3D", 4), 0, "??"},  // € and a lone surrogate: no Shift-JIS form
        // JIS X 0208 in 7-bit JIS: 30 21 is 亜 (88 9F), then back to ASCII.
        {Jis + "\x1B\x24\x42\x30\x21\x1B\x28\x42" "A", 0, "\x88\x9F" "A"},
        {Jis + "\x1B\x24\x40\x24\x22\x25\x60\x1B\x28\x4A" "b", 0, "\x82\xA0\x83\x80" "b"},  // あ ム
        {Jis + "\x1B\x24\x28\x44\x30\x21", 0, "\x88\x9F"},
        {Jis + "\x1B\x26\x40\x1B\x24\x42\x74\x26", 0, "\xEA\xA4"},  // 熙, the last row
        {Jis + "\x1B\x24\x42\x30", 0, ""},  // the last character is incomplete
        {Jis + "plain", 0, "plain"},
    };
    // Hex of the input is streamed so a failing case shows its exact bytes. Cases above show that
    // the code is matched without regard to case ("ascii", "Unicode"). Zero bytes inside ASCII
    // text are dropped, and an unknown or undefined code gives empty text.
    for (const auto& C : Cases) {
        EXPECT_EQ(DecodeUserComment(Hex(C.Bytes), C.Motorola), C.Expected) << Hex(C.Bytes);
    }
}

TEST(ExifTexts, JisToShiftJisAgreesWithIconvOverTheWholeKanjiTable)
{
    // Every JIS X 0208 row/cell pair (rows 1 to 84; 85 to 94 are left to users), against iconv: the same pair as EUC-JP (both bytes
    // with their high bit set) decoded by iconv's Microsoft-compatible EUC-JP table must be
    // the character our Shift-JIS bytes stand for.
    iconv_t Euc = iconv_open("UTF-8", "EUC-JP-MS");
    // If iconv has no EUC-JP-MS table, the test stops here.
    ASSERT_NE(Euc, reinterpret_cast<iconv_t>(-1));
    int Compared = 0;
    // Rows 0x21 to 0x74 are rows 1 to 84, and cells 0x21 to 0x7E are the 94 cells of a row.
    for (int Row = 0x21; Row <= 0x74; ++Row) {
        for (int Cell = 0x21; Cell <= 0x7E; ++Cell) {
            // The EUC-JP form of a pair sets the high bit of both bytes, so 30 21 becomes B0 A1.
            char In[2] = {char(Row | 0x80), char(Cell | 0x80)};
            char Out[8];
            char* InPtr = In;
            char* OutPtr = Out;
            std::size_t InLeft = 2, OutLeft = sizeof Out;
            // Resets the conversion state so a pair that failed before leaves nothing behind for
            // this one.
            iconv(Euc, nullptr, nullptr, nullptr, nullptr);
            // Pairs iconv cannot convert are unassigned. They are skipped and not counted.
            if (iconv(Euc, &InPtr, &InLeft, &OutPtr, &OutLeft) == static_cast<std::size_t>(-1)) continue;  // unassigned
            const std::string Expected(Out, std::size_t(OutPtr - Out));
            // The pair is wrapped in ESC $ B and ESC ( B, the same switches the JIS UserComment
            // cases use.
            const std::string Jis = std::string("\x1B\x24\x42", 3) + char(Row) + char(Cell) + std::string("\x1B\x28\x42", 3);
            const std::string Mine = JisToShiftJis(Jis);
            // Each JIS X 0208 pair must become exactly two Shift-JIS bytes.
            ASSERT_EQ(Mine.size(), 2u);
            EXPECT_EQ(ShiftJisToUtf8(Mine), Expected) << std::hex << Row << " " << Cell;
            ++Compared;
        }
    }
    iconv_close(Euc);
    // More than 6800 compared pairs shows the loop really ran over the table and did not skip most
    // of it.
    EXPECT_GT(Compared, 6800);
}

// At most 15 significant digits are kept: 1/3 gives 0.333333333333333, while 2/3 rounds its last
// digit up to 7. The exponent form starts at 1E-5, and also once the integer part passes 15
// digits, as 1234567890123456 gives 1.23456789012346E15. The exponent has no plus sign and no
// leading zeros.
TEST(ExifTexts, GeneralFloatFormatWithFifteenDigits)
{
    const struct {
        double Value;
        const char* Text;
    } Cases[] = {
        {0, "0"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {100, "100"},
        {0.1, "0.1"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1.5E-7"},
        {123456789012345.0, "123456789012345"},
        {1234567890123456.0, "1.23456789012346E15"},
        {1e20, "1E20"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::nan(""), "NAN"},
    };
    // Each value is streamed with its failure so the case is named.
    for (const auto& C : Cases) EXPECT_EQ(FloatToStrGeneral(C.Value), C.Text) << C.Value;
}
