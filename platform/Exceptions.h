// Exceptions.h: the exception classes every layer raises; messages are UTF-8 and are what the user sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace monoka {

// The base of every failure the system reports. The message is the text a
// message box or the command-line error line shows, unchanged.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define MONOKA_EXCEPTION(Name, Base)                          \
    class Name : public Base {                                \
    public:                                                   \
        explicit Name(std::string Message) : Base(std::move(Message)) {} \
    }

MONOKA_EXCEPTION(EStreamError, Exception);
MONOKA_EXCEPTION(EReadError, EStreamError);    // a stream delivered fewer bytes than asked
MONOKA_EXCEPTION(EWriteError, EStreamError);   // a stream took fewer bytes than given
MONOKA_EXCEPTION(EFilerError, EStreamError);
MONOKA_EXCEPTION(EFOpenError, EFilerError);    // a file could not be opened
MONOKA_EXCEPTION(EFCreateError, EFilerError);  // a file could not be created
MONOKA_EXCEPTION(EConvertError, Exception);    // a text is not a number, or an assignment between unrelated classes
MONOKA_EXCEPTION(EListError, Exception);       // a list index outside the list
MONOKA_EXCEPTION(EMathError, Exception);
MONOKA_EXCEPTION(EZeroDivide, EMathError);     // floating-point division by zero
MONOKA_EXCEPTION(EInvalidOp, EMathError);      // floating-point invalid operation (0/0, NaN to integer)
MONOKA_EXCEPTION(EDivByZero, Exception);       // integer division by zero
MONOKA_EXCEPTION(ERangeError, Exception);      // a value outside its declared range
MONOKA_EXCEPTION(EInvalidGraphic, Exception);  // a picture file that cannot be read
MONOKA_EXCEPTION(EOutOfResources, Exception);  // a picture too large to hold

#undef MONOKA_EXCEPTION

// The platform's own message texts, kept in one place.
namespace PlatformMessages {
inline constexpr const char* StreamRead = "ストリームの読み込みエラー";
inline constexpr const char* StreamWrite = "ストリームの書き込みエラー";
inline constexpr const char* FOpen = "ファイル %s を開けません。%s";      // name, system reason
inline constexpr const char* FCreate = "ファイル %s を作成できません。%s"; // name, system reason
inline constexpr const char* FWrite = "ファイル %s に書き込めません: %s";   // name, WriteFailureReason
// Why a write failed, in the user's words: the system's own texts are English.
inline constexpr const char* NoSpace = "ディスクの空きが足りません";          // ENOSPC, EDQUOT
inline constexpr const char* FileTooLarge = "ファイルが大きすぎます";         // EFBIG (a file size limit)
inline constexpr const char* InputOutput = "入出力エラーです";                // EIO
inline constexpr const char* OtherSystemError = "システムのエラーです (%s)"; // the error's symbolic name
inline constexpr const char* NotRegularFile = "ファイル %s は通常のファイルではありません";  // a FIFO, device or socket
inline constexpr const char* IsFolder = "%s はフォルダーです";
inline constexpr const char* InvalidInteger = "'%s' は有効な整数値ではありません";
inline constexpr const char* ListIndex = "リストのインデックスが範囲を超えています (%d)";
inline constexpr const char* ZeroDivide = "浮動小数点数の 0 除算です";
inline constexpr const char* InvalidOp = "浮動小数点数の無効な演算です";
inline constexpr const char* DivByZero = "整数の 0 除算です";
inline constexpr const char* Range = "範囲チェックエラー";
inline constexpr const char* Assign = "%s を %s に代入できません";
inline constexpr const char* UnknownExtension = "拡張子 .%s は未知の画像ファイルの拡張子です";
inline constexpr const char* InvalidBitmap = "ビットマップ イメージが不正です";
inline constexpr const char* InvalidPng = "PNG イメージが不正です";
inline constexpr const char* PictureTooLarge = "画像が大きすぎます (%d x %d)";
}  // namespace PlatformMessages

// printf-style formatting of a message with %s and %d placeholders.
std::string FormatMessage(const char* Pattern, std::initializer_list<std::string> Args);

// The reason of a failed write for PlatformMessages::FWrite: NoSpace, FileTooLarge, InputOutput,
// or OtherSystemError with the error's symbolic name (EROFS, say) for any other Error (an errno).
std::string WriteFailureReason(int Error);

[[noreturn]] void RaiseListIndexError(std::int64_t Index);

// The platform's integer parsing: an optional sign followed by decimal digits,
// within the signed 32-bit range; anything else raises EConvertError.
std::int32_t StrToInt(const std::string& Text);
bool TryStrToInt(const std::string& Text, std::int32_t& Value);

}  // namespace monoka
