// Exceptions.h: the exception classes every layer raises; messages are UTF-8 and are what the user sees.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace monoka {

// The base of every failure the system reports. The message is the text a
// message box or the command-line error line shows, unchanged. FileName is the file the message
// names, when it names one (the file and stream errors), so that a line that puts the file in
// front of the message can leave it out there instead of naming it twice.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message, std::string FileName = {}) : FMessage(std::move(Message)), FFileName(std::move(FileName)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    const std::string& FileName() const noexcept { return FFileName; }

private:
    std::string FMessage;
    std::string FFileName;
};

#define MONOKA_EXCEPTION(Name, Base)                                                                               \
    class Name : public Base {                                                                                     \
    public:                                                                                                        \
        explicit Name(std::string Message, std::string FileName = {}) : Base(std::move(Message), std::move(FileName)) {} \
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
inline constexpr const char* FOpen = "ファイル %s を開けません: %s";      // name, SystemErrorReason
inline constexpr const char* FCreate = "ファイル %s を作成できません: %s"; // name, SystemErrorReason
inline constexpr const char* FWrite = "ファイル %s に書き込めません: %s";   // name, SystemErrorReason
// Why the system refused, in the user's words: the system's own texts (strerror) are English.
inline constexpr const char* NoSpace = "ディスクの空きが足りません";          // ENOSPC, EDQUOT
inline constexpr const char* FileTooLarge = "ファイルが大きすぎます";         // EFBIG (a file size limit)
inline constexpr const char* InputOutput = "入出力エラーです";                // EIO
inline constexpr const char* NoSuchFile = "ファイルまたはフォルダーがありません";     // ENOENT
inline constexpr const char* AccessDenied = "アクセスが拒否されました";               // EACCES
inline constexpr const char* NotPermitted = "この操作は許可されていません";           // EPERM
inline constexpr const char* IsFolderReason = "フォルダーです";                       // EISDIR
inline constexpr const char* PathNotFolder = "パスの途中にフォルダーでないものがあります";  // ENOTDIR
inline constexpr const char* ReadOnlyFileSystem = "読み取り専用のファイルシステムです";  // EROFS
inline constexpr const char* NameTooLong = "名前が長すぎます";                       // ENAMETOOLONG
inline constexpr const char* LinkLoop = "シンボリックリンクが多すぎるか、循環しています";  // ELOOP
inline constexpr const char* TooManyOpenFiles = "開いているファイルが多すぎます";     // EMFILE, ENFILE
inline constexpr const char* AlreadyExists = "同じ名前のファイルが既にあります";      // EEXIST
inline constexpr const char* OtherFileSystem = "別のファイルシステムをまたぐ操作はできません";  // EXDEV
inline constexpr const char* Busy = "使用中です";                                    // EBUSY, ETXTBSY
inline constexpr const char* NoDevice = "デバイスがありません";                      // ENXIO, ENODEV
inline constexpr const char* OutOfMemory = "メモリが不足しています";                 // ENOMEM
inline constexpr const char* NotSupported = "このファイルシステムでは使えない操作です";  // EOPNOTSUPP
inline constexpr const char* StaleHandle = "ネットワーク上のファイルが見つからなくなりました";  // ESTALE
inline constexpr const char* OtherSystemError = "システムのエラーです (エラー番号 %d)";  // any other errno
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

// Why a file could not be opened, created or written (Error is an errno), in Japanese, for the
// reason part of PlatformMessages::FOpen, FCreate and FWrite: the reason of the errors a user
// meets, and for any other OtherSystemError with the error's number.
std::string SystemErrorReason(int Error);

// Inside a catch block: the text of the exception being handled, in our words whatever was
// raised: a library exception's own message, a lack of memory's, a system error's reason
// (SystemErrorReason), and Otherwise for anything else (never the standard library's English).
std::string CurrentExceptionMessage(const char* Otherwise);

[[noreturn]] void RaiseListIndexError(std::int64_t Index);

// The platform's integer parsing: an optional sign followed by decimal digits,
// within the signed 32-bit range; anything else raises EConvertError.
std::int32_t StrToInt(const std::string& Text);
bool TryStrToInt(const std::string& Text, std::int32_t& Value);

}  // namespace monoka
