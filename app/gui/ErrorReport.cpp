// ErrorReport.cpp: the message box of the default error report.
#include "app/gui/ErrorReport.h"

#include "app/JpegCommands.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QMessageBox>


namespace monoka {

namespace {
inline constexpr const char* UnknownFailureMessage = "不明なエラーが発生しました";

TErrorReport& Report()
{
    static TErrorReport R;
    return R;
}
}  // namespace

std::string CurrentExceptionText()
{
    // In our words whatever was raised: a library's or the standard library's English text never
    // reaches the box.
    return CurrentExceptionMessage(UnknownFailureMessage);
}

void ShowException(const std::string& Message)
{
    if (Report()) {
        Report()(Message);
        return;
    }
    QMessageBox Box(QMessageBox::Critical, QApplication::applicationName(), QString::fromStdString(Message),
                    QMessageBox::Ok, QApplication::activeWindow());
    Box.exec();
}

void ShowWarning(const std::string& Warning)
{
    const std::string Text = WarningPrefix + Warning;
    if (Report()) {
        Report()(Text);
        return;
    }
    QMessageBox Box(QMessageBox::Warning, QApplication::applicationName(), QString::fromStdString(Text), QMessageBox::Ok,
                    QApplication::activeWindow());
    Box.exec();
}

void HandleException()
{
    // Reporting must not throw out of a catch block into Qt: a failure to show the box is dropped.
    try {
        ShowException(CurrentExceptionText());
    } catch (...) {
    }
}

void SetErrorReport(TErrorReport R) { Report() = std::move(R); }

}  // namespace monoka
