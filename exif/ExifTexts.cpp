// ExifTexts.cpp: display texts of coded EXIF values, rational and version texts, and the
// UserComment character codes of EXIF 2.2 4.6.5 (ASCII, Unicode, JIS).
#include "exif/ExifTexts.h"

#include "platform/Exceptions.h"
#include "platform/Text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace monoka {

namespace {

struct TCodeText {
    std::uint32_t Code;
    const char* Utf8;  // written as UTF-8 here, held as Shift-JIS
};

// The tables, in the order of TExifCodeTable. ASCII parentheses, Latin letters and digits
// stay single-byte characters in Shift-JIS.
const std::vector<TCodeText> CodeTextSources[] = {
    // Compression
    {{1, "非圧縮"}, {6, "JPEG"}},
    // PhotometricInterpretation
    {{2, "RGB"}, {6, "YCbCr"}},
    // ResolutionUnit, FocalPlaneResolutionUnit
    {{2, "inch"}, {3, "cm"}},
    // ExposureProgram
    {{1, "マニュアル設定"},
     {2, "プログラムAE"},
     {3, "絞り優先"},
     {4, "シャッター速度優先"},
     {5, "低速プログラム"},
     {6, "高速プログラム"},
     {7, "ポートレートモード"},
     {8, "風景モード"}},
    // MeteringMode
    {{0, "不明"},
     {1, "平均測光"},
     {2, "中央重点"},
     {3, "スポット"},
     {4, "多点スポット"},
     {5, "マルチセグメント"},
     {6, "部分測光"},
     {255, "その他"}},
    // LightSource
    {{0, "不明"},
     {1, "昼光"},
     {2, "蛍光灯"},
     {3, "白熱電球"},
     {10, "フラッシュ"},
     {17, "標準ライトA"},
     {18, "標準ライトB"},
     {19, "標準ライトC"},
     {20, "D55"},
     {21, "D65"},
     {22, "D75"},
     {255, "その他"}},
    // Flash: only these four codes; the red-eye and automatic-mode bits give no text.
    {{0, "非発光"}, {1, "発光(反射検出機構なし)"}, {5, "発光(反射光未検出)"}, {7, "発光(反射光検出)"}},
    // ColorSpace
    {{1, "sRGB"}, {65535, "Uncalibrated"}},
    // SensingMethod
    {{2, "1チップカラーエリアセンサ"},
     {3, "2チップカラーエリアセンサ"},
     {4, "3チップカラーエリアセンサ"},
     {5, "カラーシークエンシャルエリアセンサ"},
     {7, "トリリニアセンサ"},
     {8, "カラーシークエンシャルリニアセンサ"}},
};

constexpr std::size_t TableCount = std::size(CodeTextSources);

struct TShiftJisTable {
    std::uint32_t Code;
    std::string Text;
};

// Converted once, on first use; the function-local static makes that safe on any thread.
const std::array<std::vector<TShiftJisTable>, TableCount>& ShiftJisTables()
{
    static const std::array<std::vector<TShiftJisTable>, TableCount> Tables = [] {
        std::array<std::vector<TShiftJisTable>, TableCount> Result;
        for (std::size_t T = 0; T < TableCount; ++T) {
            for (const TCodeText& Entry : CodeTextSources[T]) Result[T].push_back({Entry.Code, Utf8ToShiftJis(Entry.Utf8)});
        }
        return Result;
    }();
    return Tables;
}

int HexDigit(char C)
{
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    return -1;
}

std::uint8_t HexPair(const std::string& Hex, std::size_t At)
{
    const int High = HexDigit(Hex[At]);
    const int Low = HexDigit(Hex[At + 1]);
    if (High < 0 || Low < 0) {
        throw EConvertError(FormatMessage(PlatformMessages::InvalidInteger, {"$" + Hex.substr(At, 2)}));
    }
    return static_cast<std::uint8_t>(High * 16 + Low);
}

// Every complete hexadecimal pair as a byte, zero bytes kept.
std::string HexToBytes(const std::string& Hex, std::size_t From)
{
    std::string Bytes;
    if (From >= Hex.size()) return Bytes;
    Bytes.reserve((Hex.size() - From) / 2);
    for (std::size_t I = From; I + 1 < Hex.size(); I += 2) Bytes += static_cast<char>(HexPair(Hex, I));
    return Bytes;
}

// One UTF-16 unit to Shift-JIS. Units converted once are kept: a comment of thousands of
// units would otherwise open a converter per unit. The cache is per thread.
const std::string& UnitToShiftJis(char16_t Unit)
{
    thread_local std::unordered_map<char16_t, std::string> Cache;
    auto Found = Cache.find(Unit);
    if (Found == Cache.end()) Found = Cache.emplace(Unit, Utf16UnitToShiftJis(Unit)).first;
    return Found->second;
}

std::string DecodeUnicodeBody(const std::string& Body, std::uint8_t MotorolaOrder)
{
    std::string Out;
    for (std::size_t I = 0; I + 1 < Body.size(); I += 2) {
        const unsigned P = static_cast<std::uint8_t>(Body[I]);
        const unsigned Q = static_cast<std::uint8_t>(Body[I + 1]);
        // The units are taken in the byte order opposite to the TIFF header's.
        const char16_t Unit = static_cast<char16_t>(MotorolaOrder == 0 ? 256 * P + Q : P + 256 * Q);
        Out += UnitToShiftJis(Unit);  // a zero unit gives a zero byte
    }
    return Out;
}

}  // namespace

const std::string& ExifCodeText(TExifCodeTable Table, std::uint32_t Code)
{
    static const std::string Empty;
    const auto Index = static_cast<std::size_t>(Table);
    if (Index >= TableCount) return Empty;
    for (const TShiftJisTable& Entry : ShiftJisTables()[Index]) {
        if (Entry.Code == Code) return Entry.Text;
    }
    return Empty;
}

std::string UnsignedRationalText(std::uint32_t Numerator, std::uint32_t Denominator)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%u/%u", unsigned(Numerator), unsigned(Denominator));
    return Buffer;
}

std::string SignedRationalText(std::int32_t Numerator, std::int32_t Denominator)
{
    char Buffer[32];
    std::snprintf(Buffer, sizeof Buffer, "%d/%d", int(Numerator), int(Denominator));
    return Buffer;
}

bool SameTextIgnoringCase(const std::string& A, const char* B)
{
    std::size_t I = 0;
    for (; I < A.size() && B[I]; ++I) {
        char X = A[I], Y = B[I];
        if (X >= 'a' && X <= 'z') X = static_cast<char>(X - 'a' + 'A');
        if (Y >= 'a' && Y <= 'z') Y = static_cast<char>(Y - 'a' + 'A');
        if (X != Y) return false;
    }
    return I == A.size() && !B[I];
}

std::string HexToText(const std::string& Hex)
{
    std::string Text;
    for (std::size_t I = 0; I + 1 < Hex.size(); I += 2) {
        const std::uint8_t Byte = HexPair(Hex, I);
        if (Byte != 0) Text += static_cast<char>(Byte);
    }
    return Text;
}

// UserComment layout (EXIF 2.2 table 9):
//   8 bytes  character code: "ASCII\0\0\0", "JIS\0\0\0\0\0", "UNICODE\0", or 8 zero bytes
//   rest     the comment in that code
std::string DecodeUserComment(const std::string& Hex, std::uint8_t MotorolaOrder)
{
    const std::string Code = HexToText(Hex.substr(0, 16));
    if (SameTextIgnoringCase(Code, "ASCII")) return Hex.size() > 16 ? HexToText(Hex.substr(16)) : std::string();
    if (SameTextIgnoringCase(Code, "Unicode")) return DecodeUnicodeBody(HexToBytes(Hex, 16), MotorolaOrder);
    if (SameTextIgnoringCase(Code, "JIS")) return JisToShiftJis(HexToBytes(Hex, 16));
    return std::string();
}

// JIS X 0208 row/cell bytes (21h..7Eh each) to Shift_JIS (JIS X 0208:1997 annex 1):
//   r = c - 21h;  trail = t + (r odd ? 7Eh : 1Fh), plus 1 from 7Fh on (7Fh is not a trail byte)
//   lead = r/2 + 81h, or r/2 + C1h from row pair 1Fh on (skipping the single-byte kana A0h..DFh)
// Bytes outside the ranges are mapped by the same arithmetic modulo 256.
std::string JisToShiftJis(const std::string& Bytes)
{
    std::string Out;
    std::size_t I = 0;
    const std::size_t N = Bytes.size();
    auto Next = [&](std::uint8_t& Byte) {
        if (I >= N) return false;
        Byte = static_cast<std::uint8_t>(Bytes[I++]);
        return true;
    };
    auto Skip = [&](std::size_t Count) {
        if (N - I < Count) {
            I = N;
            return false;
        }
        I += Count;
        return true;
    };
    bool TwoByte = false;
    while (I < N) {
        std::uint8_t C = static_cast<std::uint8_t>(Bytes[I++]);
        if (C == 0x1B) {  // ESC: the byte after the sequence is handled in this same step
            std::uint8_t D;
            if (!Next(D)) break;
            if (D == 0x24) {  // ESC $ @, ESC $ B, ESC $ ( D: JIS X 0208 / 0212
                std::uint8_t E;
                if (!Next(E)) break;
                if (E == 0x28 && !Skip(1)) break;
                if (!Next(C)) break;
                TwoByte = true;
            } else if (D == 0x26) {  // ESC & @ ESC $ B: JIS X 0208-1990
                if (!Skip(4) || !Next(C)) break;
                TwoByte = true;
            } else if (D == 0x28) {  // ESC ( B, ESC ( J: back to single bytes
                if (!Skip(1) || !Next(C)) break;
                TwoByte = false;
            } else {
                C = D;
            }
        } else if (C == 0x0E || C == 0x0F) {
            if (!Next(C)) break;
            TwoByte = C == 0x0F;
        }
        if (!TwoByte) {
            Out += static_cast<char>(C);
            continue;
        }
        std::uint8_t T;
        if (!Next(T)) break;
        const std::uint8_t R = static_cast<std::uint8_t>(C - 0x21);
        T = static_cast<std::uint8_t>(T + ((R & 1) ? 0x7E : 0x1F));
        const std::uint8_t H = static_cast<std::uint8_t>(R / 2);
        const std::uint8_t Lead = static_cast<std::uint8_t>(H < 0x1F ? H + 0x81 : H + 0xC1);
        const std::uint8_t Trail = static_cast<std::uint8_t>(T >= 0x7F && T <= 0x9D ? T + 1 : T);
        Out += static_cast<char>(Lead);
        Out += static_cast<char>(Trail);
    }
    return Out;
}

std::string FloatToStrGeneral(double Value)
{
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
    if (Value == 0) return "0";
    constexpr int Precision = 15;
    // d.dddddddddddddde±x: the 15 significant digits, correctly rounded, and the exponent.
    char Buffer[40];
    std::snprintf(Buffer, sizeof Buffer, "%.*e", Precision - 1, Value);
    std::string Text = Buffer;
    std::string Sign;
    if (Text[0] == '-') {
        Sign = "-";
        Text.erase(0, 1);
    }
    const std::size_t E = Text.find('e');
    const int Exponent10 = std::atoi(Text.c_str() + E + 1);
    std::string Digits = Text.substr(0, 1) + Text.substr(2, E - 2);
    while (Digits.size() > 1 && Digits.back() == '0') Digits.pop_back();
    // The decimal point stands after Exponent10 + 1 digits.
    const int PointAt = Exponent10 + 1;
    if (PointAt > Precision || PointAt < -3) {
        std::string Out = Sign + Digits.substr(0, 1);
        if (Digits.size() > 1) Out += "." + Digits.substr(1);
        return Out + "E" + std::to_string(Exponent10);
    }
    if (PointAt <= 0) return Sign + "0." + std::string(static_cast<std::size_t>(-PointAt), '0') + Digits;
    if (static_cast<std::size_t>(PointAt) >= Digits.size()) {
        return Sign + Digits + std::string(static_cast<std::size_t>(PointAt) - Digits.size(), '0');
    }
    return Sign + Digits.substr(0, static_cast<std::size_t>(PointAt)) + "." + Digits.substr(static_cast<std::size_t>(PointAt));
}

}  // namespace monoka
