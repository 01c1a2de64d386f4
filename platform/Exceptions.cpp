// Exceptions.cpp: message formatting and the integer parsing that raises the conversion error.
#include "platform/Exceptions.h"

#include <cerrno>
#include <limits>
#include <new>
#include <system_error>

namespace monoka {

// Each %s or %d takes the next argument as it stands, already text. A placeholder past the last
// argument vanishes and leftover arguments are dropped. Any other % is copied as it is. Example:
// "a %s b %d" with {"x"} gives "a x b ".
std::string FormatMessage(const char* Pattern, std::initializer_list<std::string> Args)
{
    std::string Result;
    auto Arg = Args.begin();
    for (const char* P = Pattern; *P; ++P) {
        // A % that ends the pattern is copied, since P[1] is then the terminator and matches
        // neither letter.
        if (P[0] == '%' && (P[1] == 's' || P[1] == 'd')) {
            if (Arg != Args.end()) Result += *Arg++;
            ++P;
        } else {
            Result += *P;
        }
    }
    return Result;
}

// Rethrows the exception being handled, so this must be called inside a catch block, where a bare
// throw has something to rethrow. The platform's Exception is caught first so its own message
// wins.
std::string CurrentExceptionMessage(const char* Otherwise)
{
    try {
        throw;
    } catch (const Exception& E) {
        return E.Message();
    } catch (const std::bad_alloc&) {
        return PlatformMessages::OutOfMemory;
    } catch (const std::system_error& E) {
        // A thread that could not be started, say: the errno's reason.
        if (E.code().category() == std::generic_category() || E.code().category() == std::system_category())
            return SystemErrorReason(E.code().value());
        // Codes of any other category are not errno values, so they get Otherwise.
        return Otherwise;
    } catch (...) {
        return Otherwise;
    }
}

// The errno values a user meets map to fixed texts, and some pairs share one. Any other value is
// reported by its number: 0 gives the OtherSystemError text with "0".
std::string SystemErrorReason(int Error)
{
    using namespace PlatformMessages;
    switch (Error) {
    case ENOSPC:
    case EDQUOT: return NoSpace;
    case EFBIG: return FileTooLarge;
    case EIO: return InputOutput;
    case ENOENT: return NoSuchFile;
    case EACCES: return AccessDenied;
    case EPERM: return NotPermitted;
    case EISDIR: return IsFolderReason;
    case ENOTDIR: return PathNotFolder;
    case EROFS: return ReadOnlyFileSystem;
    case ENAMETOOLONG: return NameTooLong;
    case ELOOP: return LinkLoop;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case EEXIST: return AlreadyExists;
    case EXDEV: return OtherFileSystem;
    case EBUSY:
    case ETXTBSY: return Busy;
    case ENXIO:
    case ENODEV: return NoDevice;
    case ENOMEM: return OutOfMemory;
    case EOPNOTSUPP: return NotSupported;
    case ESTALE: return StaleHandle;
    default: return FormatMessage(OtherSystemError, {std::to_string(Error)});
    }
}

void RaiseListIndexError(std::int64_t Index)
{
    throw EListError(FormatMessage(PlatformMessages::ListIndex, {std::to_string(Index)}));
}

// An optional sign and then at least one digit, nothing else. Spaces, an empty text and a lone
// sign all fail, and Value is written only on success.
bool TryStrToInt(const std::string& Text, std::int32_t& Value)
{
    std::size_t I = 0;
    bool Negative = false;
    if (I < Text.size() && (Text[I] == '+' || Text[I] == '-')) Negative = Text[I++] == '-';
    if (I == Text.size()) return false;
    std::int64_t Magnitude = 0;
    for (; I < Text.size(); ++I) {
        const char C = Text[I];
        if (C < '0' || C > '9') return false;
        Magnitude = Magnitude * 10 + (C - '0');
        // One past the maximum is allowed so that "-2147483648" parses. Stopping here also keeps
        // Magnitude from overflowing 64 bits on long runs of digits.
        if (Magnitude > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    const std::int64_t Signed = Negative ? -Magnitude : Magnitude;
    // "2147483648" passes the loop as max + 1 but fails here; its negative fits.
    if (Signed > std::numeric_limits<std::int32_t>::max()) return false;
    Value = static_cast<std::int32_t>(Signed);
    return true;
}

std::int32_t StrToInt(const std::string& Text)
{
    std::int32_t Value = 0;
    // The message quotes the whole text as given.
    if (!TryStrToInt(Text, Value)) throw EConvertError(FormatMessage(PlatformMessages::InvalidInteger, {Text}));
    return Value;
}

}  // namespace monoka
