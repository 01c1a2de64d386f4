// Diagnostics.cpp: monoka-cli's lines on standard error about a file.
#include "cli/Diagnostics.h"

#include "app/JpegCommands.h"
#include "cli/CliMessages.h"
#include "platform/Exceptions.h"

#include <cstdio>
#include <exception>

namespace monoka::cli {

TFailure CurrentFailure()
{
    try {
        // The bare throw rethrows the exception being handled, so the catches below sort it by
        // type; outside a catch block it would call std::terminate.
        throw;
    } catch (const Exception& E) {
        return {E.Message(), E.FileName()};
    } catch (...) {
        return {CurrentExceptionMessage(CliMessages::InternalError), {}};
    }
}

int ReportFileFailure(const std::string& File, const TFailure& Failure)
{
    // An exact string comparison: a FileName spelled differently from File, or the empty one other
    // exceptions give, keeps the FILE: prefix.
    if (Failure.FileName == File) std::fprintf(stderr, "monoka-cli: %s\n", Failure.Message.c_str());
    else std::fprintf(stderr, "monoka-cli: %s: %s\n", File.c_str(), Failure.Message.c_str());
    return 1;
}

void ReportFileWarning(const std::string& File, const std::string& Message)
{
    std::fprintf(stderr, "monoka-cli: %s: %s%s\n", File.c_str(), WarningPrefix, Message.c_str());
}

}  // namespace monoka::cli
