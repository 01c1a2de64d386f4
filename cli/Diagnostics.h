// Diagnostics.h: monoka-cli's lines on standard error about a file (its failure, a warning), and
// the Japanese text of whatever a file's work raised.
#pragma once

#include <string>

namespace monoka::cli {

// A file's work that failed: the message the user sees, and the file it names, if any (the
// library exceptions' FileName).
struct TFailure {
    std::string Message;
    std::string FileName;
};

// Inside a catch block: the exception being handled as a failure. A library exception gives its
// own text; a system error its reason (SystemErrorReason), a lack of memory and anything else a
// text of ours, never the standard library's English.
TFailure CurrentFailure();

// Writes the error line "monoka-cli: FILE: MESSAGE", or "monoka-cli: MESSAGE" when the message
// names File itself, so that the file is named once; gives the exit status of a failed file (1).
int ReportFileFailure(const std::string& File, const TFailure& Failure);
// Writes the warning line "monoka-cli: FILE: 警告: MESSAGE" (a damaged file that still gave a picture).
void ReportFileWarning(const std::string& File, const std::string& Message);

}  // namespace monoka::cli
