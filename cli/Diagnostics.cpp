// Diagnostics.cpp: monoka-cli's lines on standard error about a file.
#include "cli/Diagnostics.h"

#include "app/JpegCommands.h"
#include "cli/CliMessages.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

namespace monoka::cli {

TFailure CurrentFailure()
{
    try {
        throw;
    } catch (const Exception& E) {
        return {E.Message(), E.FileName()};
    } catch (const std::bad_alloc&) {
        return {PlatformMessages::OutOfMemory, {}};
    } catch (const std::system_error& E) {
        // A thread that could not be started, say: the errno's reason.
        if (E.code().category() == std::generic_category() || E.code().category() == std::system_category())
            return {SystemErrorReason(E.code().value()), {}};
        return {CliMessages::InternalError, {}};
    } catch (...) {
        return {CliMessages::InternalError, {}};
    }
}

int ReportFileFailure(const std::string& File, const TFailure& Failure)
{
    if (Failure.FileName == File) std::fprintf(stderr, "monoka-cli: %s\n", Failure.Message.c_str());
    else std::fprintf(stderr, "monoka-cli: %s: %s\n", File.c_str(), Failure.Message.c_str());
    return 1;
}

void ReportFileWarning(const std::string& File, const std::string& Message)
{
    std::fprintf(stderr, "monoka-cli: %s: %s%s\n", File.c_str(), WarningPrefix, Message.c_str());
}

}  // namespace monoka::cli
