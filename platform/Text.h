// Text.h: Shift-JIS (code page 932) and UTF-8/UTF-16 conversions for display and for the EXIF texts.
#pragma once

#include <string>

namespace monoka {

// Shift-JIS (CP932) bytes to UTF-8 for display; bytes that are not valid CP932
// become U+FFFD, so the result is always valid UTF-8.
std::string ShiftJisToUtf8(const std::string& Bytes);
// UTF-8 to Shift-JIS; characters CP932 lacks become DefaultChar.
std::string Utf8ToShiftJis(const std::string& Text, char DefaultChar = '?');
// One UTF-16 code unit to its CP932 bytes, or DefaultChar when CP932 lacks it
// (a lone surrogate has no CP932 form).
std::string Utf16UnitToShiftJis(char16_t Unit, char DefaultChar = '?');

}  // namespace monoka
