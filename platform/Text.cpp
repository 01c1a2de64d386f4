// Text.cpp: CP932 conversions through iconv; one converter per call, so it is safe on any thread.
#include "platform/Text.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace monoka {

namespace {
class TIconv {
public:
    TIconv(const char* To, const char* From) : FHandle(iconv_open(To, From)) {}
    ~TIconv()
    {
        if (FHandle != reinterpret_cast<iconv_t>(-1)) iconv_close(FHandle);
    }
    bool Ok() const { return FHandle != reinterpret_cast<iconv_t>(-1); }
    // Converts one unit of input at In; returns false when it cannot be converted.
    bool Step(const char*& In, std::size_t& InLeft, std::string& Out, std::size_t MaxIn)
    {
        char Buffer[16];
        char* OutPtr = Buffer;
        std::size_t OutLeft = sizeof Buffer;
        std::size_t Take = InLeft < MaxIn ? InLeft : MaxIn;
        char* InPtr = const_cast<char*>(In);
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        // Try the shortest input that converts: 1 byte, then 2 (CP932 is one or two bytes).
        for (std::size_t N = 1; N <= Take; ++N) {
            InPtr = const_cast<char*>(In);
            std::size_t Left = N;
            OutPtr = Buffer;
            OutLeft = sizeof Buffer;
            const std::size_t R = iconv(FHandle, &InPtr, &Left, &OutPtr, &OutLeft);
            if (R != static_cast<std::size_t>(-1) && Left == 0) {
                Out.append(Buffer, static_cast<std::size_t>(OutPtr - Buffer));
                In += N;
                InLeft -= N;
                return true;
            }
            iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
            if (errno != EINVAL) break;  // EILSEQ: not the start of a valid character
        }
        return false;
    }

private:
    iconv_t FHandle;
};
}  // namespace

std::string ShiftJisToUtf8(const std::string& Bytes)
{
    std::string Out;
    Out.reserve(Bytes.size());
    TIconv Conv("UTF-8", "CP932");
    const char* In = Bytes.data();
    std::size_t Left = Bytes.size();
    while (Left > 0) {
        const unsigned char C = static_cast<unsigned char>(*In);
        if (C < 0x80) {  // ASCII is the same in both
            Out += static_cast<char>(C);
            ++In;
            --Left;
            continue;
        }
        if (!Conv.Ok() || !Conv.Step(In, Left, Out, 2)) {
            Out += "\xEF\xBF\xBD";
            ++In;
            --Left;
        }
    }
    return Out;
}

std::string Utf16UnitToShiftJis(char16_t Unit, char DefaultChar)
{
    if (Unit < 0x80) return std::string(1, static_cast<char>(Unit));
    if (Unit >= 0xD800 && Unit <= 0xDFFF) return std::string(1, DefaultChar);
    TIconv Conv("CP932", "UTF-16LE");
    const char Units[2] = {static_cast<char>(Unit & 0xFF), static_cast<char>(Unit >> 8)};
    const char* In = Units;
    std::size_t Left = 2;
    std::string Out;
    if (!Conv.Ok() || !Conv.Step(In, Left, Out, 2) || Out.empty()) return std::string(1, DefaultChar);
    return Out;
}

std::string Utf8ToShiftJis(const std::string& Text, char DefaultChar)
{
    std::string Out;
    TIconv Conv("CP932", "UTF-8");
    const char* In = Text.data();
    std::size_t Left = Text.size();
    while (Left > 0) {
        const unsigned char C = static_cast<unsigned char>(*In);
        if (C < 0x80) {
            Out += static_cast<char>(C);
            ++In;
            --Left;
            continue;
        }
        if (!Conv.Ok() || !Conv.Step(In, Left, Out, 4)) {
            // Skip the whole UTF-8 sequence of the character CP932 lacks.
            std::size_t Len = C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 1;
            if (Len > Left) Len = Left;
            In += Len;
            Left -= Len;
            Out += DefaultChar;
        }
    }
    return Out;
}

}  // namespace monoka
