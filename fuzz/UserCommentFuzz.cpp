// UserCommentFuzz.cpp: libFuzzer entry for DecodeUserComment on its own. The first byte chooses the
// byte order and whether the 8-byte character code comes from the input itself (any letter case,
// any bytes) or is one of the four codes put in front; the rest is the value, given as the
// hexadecimal text the reader makes of it. The same bytes are also given as text that need not be
// hexadecimal, which may only raise the conversion error, and straight to the JIS decoding.
#include "exif/ExifTexts.h"
#include "platform/Exceptions.h"

#include <cstdint>
#include <string>

using namespace monoka;

namespace {

std::string ToHex(const std::uint8_t* Data, std::size_t Size)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string Hex;
    Hex.reserve(Size * 2);
    for (std::size_t I = 0; I < Size; ++I) {
        Hex += Digits[Data[I] >> 4];
        Hex += Digits[Data[I] & 15];
    }
    return Hex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0) return 0;
    const std::uint8_t Control = Data[0];
    const std::uint8_t* Body = Data + 1;
    const std::size_t BodySize = Size - 1;
    const std::uint8_t Order = Control & 1;

    std::string Hex;
    if (Control & 2) {
        Hex = ToHex(Body, BodySize);  // the input brings its own code
    } else {
        static const char* const Codes[] = {"ASCII\0\0\0", "UNICODE\0", "JIS\0\0\0\0\0", "\0\0\0\0\0\0\0\0"};
        Hex = ToHex(reinterpret_cast<const std::uint8_t*>(Codes[(Control >> 2) & 3]), 8) + ToHex(Body, BodySize);
    }
    // Lower-case digits read the same as upper-case ones.
    if (Control & 16) {
        for (char& C : Hex) C = char(C >= 'A' && C <= 'F' ? C - 'A' + 'a' : C);
    }
    // An odd final digit is ignored.
    if (Control & 32) Hex += Control & 64 ? 'F' : '0';
    (void)DecodeUserComment(Hex, Order);

    try {
        (void)DecodeUserComment(std::string(reinterpret_cast<const char*>(Body), BodySize), Order);
    } catch (const EConvertError&) {
    }
    (void)JisToShiftJis(std::string(reinterpret_cast<const char*>(Body), BodySize));
    return 0;
}
