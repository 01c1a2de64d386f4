// Grey.h: the grey conversion with three channel weights in thousandths.
#pragma once

#include "platform/Graphics.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace monoka {

// Where the three weight texts come from: the parameters window's edits in the
// desktop program, the --weights option on the command line.
class TWeightSource {
public:
    virtual ~TWeightSource() = default;
    // Channel 0 is red, 1 green, 2 blue.
    virtual std::string WeightText(int Channel) const = 0;
};

class TFixedWeights : public TWeightSource {
public:
    TFixedWeights(std::string Red, std::string Green, std::string Blue) : FTexts{std::move(Red), std::move(Green), std::move(Blue)} {}
    std::string WeightText(int Channel) const override { return FTexts.at(static_cast<std::size_t>(Channel)); }

private:
    std::array<std::string, 3> FTexts;
};

inline constexpr const char* DefaultRedWeight = "289";
inline constexpr const char* DefaultGreenWeight = "586";
inline constexpr const char* DefaultBlueWeight = "114";

// How a weight text is read: the platform's integer (an optional sign and decimal digits within
// 32 bits), also as a Japanese input method types it: full-width digits and signs ("２８９",
// "－５", U+2212 "−"), with ASCII or ideographic spaces around it. Every text the plain integer
// rule takes reads as the same number. ParseWeight raises EConvertError with the platform's text
// for anything else.
bool TryParseWeight(const std::string& Text, std::int32_t& Value);
std::int32_t ParseWeight(const std::string& Text);

// The refusals of weights on which the conversion would fall back to the unconverted picture
// (UTF-8; the first %s is the channel's label, such as "R=", the second the text as typed).
namespace GreyMessages {
inline constexpr const char* EmptyWeight = "%s の重みが入力されていません。整数 (千分率) を入力してください。";
inline constexpr const char* NotAnInteger = "%s の「%s」は整数ではありません。整数 (千分率) を入力してください。";
inline constexpr const char* OutOfRange = "%s の「%s」は範囲外です。-2147483648 から 2147483647 までの整数を入力してください。";
inline constexpr const char* ZeroSum = "R=、G=、B= の重みの合計が 0 なので、グレーに変換できません。";
}  // namespace GreyMessages

// Why a conversion with these weights would fall back to the unconverted picture; the first
// failing channel decides (0 red, 1 green, 2 blue). None when the conversion can succeed.
enum class TWeightFault { None, Empty, NotAnInteger, OutOfRange, ZeroSum };
struct TWeightCheck {
    TWeightFault Fault = TWeightFault::None;
    int Channel = -1;  // the channel whose text failed; -1 for None and ZeroSum
};
TWeightCheck CheckWeights(const TWeightSource& Source);
// The check's message for a person, naming the channel by its edit's label in the parameters
// window ("R=", "G=", "B="); "" for None.
std::string WeightCheckMessage(const TWeightCheck& Check, const TWeightSource& Source);

// The weights of one conversion in the form the pixel loop uses. Make raises the
// failures a conversion with these weights would meet: EConvertError for a text that
// is not an integer, EZeroDivide or EInvalidOp for a zero sum, EDivByZero when the
// sum is not zero but rounds to a zero divisor D.
struct TGreyWeights {
    long double Red = 0, Green = 0, Blue = 0;  // w = weight / 1000 in extended precision
    long double Sum = 0;                       // S = (wR + wG) + wB
    std::int64_t Divisor = 0;                  // D = S × 1000 rounded, ties to even
    static TGreyWeights Make(const TWeightSource& Source);
};

// One pixel: writes blue, green, red into Out from the input's blue, green, red.
// Raises EZeroDivide / EInvalidOp / EDivByZero as the weights require.
void GreyPixel(const TGreyWeights& W, const std::uint8_t* In, std::uint8_t* Out);

// Takes over Input and returns the grey picture, written over Input's own pixels; on any
// failure of the conversion pass the input itself comes back unchanged (as 24 bits) and
// nothing is reported.
TBitmapHandle ConvertToGrey(TBitmapHandle Input, const TWeightSource& Weights);

// The row loops the conversion has, all with GreyPixel's results: ConvertToGrey takes the best
// the processor has (Best); tests and measurements name one. Scalar is the double-precision row
// with its margins, Sse41 and Avx2 the same in vector instructions, Avx2Table the whole-number
// table, Avx2Direct and Avx512 the table's whole-number rules computed eight or sixteen pixels
// at a time without it (for weights they cannot take, Best).
enum class TGreyBuild { Best, Scalar, Sse41, Avx2, Avx2Table, Avx2Direct, Avx512 };
bool GreyBuildSupported(TGreyBuild Build);
TBitmapHandle ConvertToGrey(TBitmapHandle Input, const TWeightSource& Weights, TGreyBuild Build);

struct TFastGrey;

// The conversion of a picture that arrives a few rows at a time (convert's pipeline from the
// decoder to the encoder): the weights are read and checked once, and every row becomes what
// ConvertToGrey makes of that row in the whole picture, by the same row loops.
class TGreyRows {
public:
    // Pixels: the whole picture's size, which chooses the row loop as ConvertToGrey does.
    TGreyRows(const TWeightSource& Weights, std::int64_t Pixels);
    ~TGreyRows();
    TGreyRows(const TGreyRows&) = delete;
    TGreyRows& operator=(const TGreyRows&) = delete;
    // False when ConvertToGrey would hand a picture of more than zero pixels back unconverted
    // (weights that are not integers, or whose sum or divisor is zero).
    bool Converts() const { return FConverts; }
    // Count rows of Width 24-bit pixels, Stride bytes apart, converted in place on this thread.
    void Rows(std::uint8_t* Pixels, std::ptrdiff_t Stride, int Width, int Count) const;

private:
    bool FConverts = false;
    TGreyWeights FWeights;
    std::unique_ptr<TFastGrey> FFast;  // null: every pixel through GreyPixel
};

}  // namespace monoka
