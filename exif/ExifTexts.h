// ExifTexts.h: the texts the EXIF reader makes of values: display texts of coded values
// (Shift-JIS), rational texts, version texts, the decoding of UserComment (EXIF 2.2 4.6.5)
// and the letter-case-blind comparison of codes.
#pragma once

#include <cstdint>
#include <string>

namespace monoka {

// The coded tags that have display texts.
enum class TExifCodeTable {
    ctCompression,                // 259
    ctPhotometricInterpretation,  // 262
    ctResolutionUnit,             // 296 and 41488
    ctExposureProgram,            // 34850
    ctMeteringMode,               // 37383
    ctLightSource,                // 37384
    ctFlash,                      // 37385
    ctColorSpace,                 // 40961
    ctSensingMethod,              // 41495
};

// The Shift-JIS display text of Code, or an empty text when the table has none.
const std::string& ExifCodeText(TExifCodeTable Table, std::uint32_t Code);

// "%u/%u" and "%d/%d": numerator and denominator in decimal, unreduced.
std::string UnsignedRationalText(std::uint32_t Numerator, std::uint32_t Denominator);
std::string SignedRationalText(std::int32_t Numerator, std::int32_t Denominator);

// Whether A and B hold the same text when ASCII letters count in either case; other bytes
// must match exactly. Identifiers and codes in EXIF blocks come in any letter case.
bool SameTextIgnoringCase(const std::string& A, const char* B);

// Each complete pair of hexadecimal digits to the byte it names; zero bytes are dropped
// and a final odd digit is ignored. A pair that is not hexadecimal raises EConvertError.
std::string HexToText(const std::string& Hex);

// A UserComment value as hexadecimal pairs (8-byte character code, then the body) to a
// Shift-JIS text: "ASCII", "Unicode" and "JIS" codes in any letter case; any other code
// gives an empty text. MotorolaOrder is the block's byte order.
std::string DecodeUserComment(const std::string& Hex, std::uint8_t MotorolaOrder);

// 7-bit JIS text (ISO-2022-JP escapes, SO/SI) to Shift-JIS, JIS X 0208 pairs mapped by
// the standard arithmetic; used for the "JIS" UserComment code.
std::string JisToShiftJis(const std::string& Bytes);

// A number in the general format with 15 significant digits: "0.5", "1E20", "-2.5E-7".
std::string FloatToStrGeneral(double Value);

}  // namespace monoka
