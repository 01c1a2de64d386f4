// ErrorReport.h: the default error report: every failure of a command reaches the user as a
// message box holding the exception's text, and the program goes on.
#pragma once

#include <functional>
#include <string>

namespace monoka {

// The text shown for the exception being handled (call inside a catch block).
std::string CurrentExceptionText();

// Shows Message in a modal message box, or hands it to the report set by SetErrorReport.
void ShowException(const std::string& Message);
// Reports the exception being handled (call inside a catch block).
void HandleException();
// Shows "警告: " and Warning in a modal message box (or hands that text to the report set by
// SetErrorReport): what was wrong with a file that still opened.
void ShowWarning(const std::string& Warning);

// Replaces the message box, so that tests capture the reports instead of blocking.
// An empty function puts the message box back.
using TErrorReport = std::function<void(const std::string& Message)>;
void SetErrorReport(TErrorReport Report);

// Runs one event handler; a failure ends the handler and is reported, never passed on into Qt.
template <class F>
void Guarded(F&& Handler) noexcept
{
    try {
        Handler();
    } catch (...) {
        HandleException();
    }
}

}  // namespace monoka
