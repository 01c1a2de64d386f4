// Application.h: the application object and the creation of the three windows.
#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>

namespace monoka {

class TForm1;
class TForm2;
class TForm3;

// The program's application object: the windows' font for everything it shows (menus and
// message boxes too), and the default error report for any failure that reaches the event loop.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& Argc, char** Argv);
    bool notify(QObject* Receiver, QEvent* Event) override;
};

// The three windows, created in the program's order: the main window (shown at once), the
// parameters window (which shows itself, owned by the main window) and the hidden holder window. Form1, Form2 and Form3 refer to them while
// this object lives.
class TForms {
public:
    TForms();
    ~TForms();
    TForms(const TForms&) = delete;
    TForms& operator=(const TForms&) = delete;

private:
    std::unique_ptr<TForm1> FForm1;
    std::unique_ptr<TForm2> FForm2;
    std::unique_ptr<TForm3> FForm3;
};

// `monoka FILE`: opens the first argument after the program's name as the open command would,
// reporting a failure like any command's. Nothing happens without one.
void OpenFileFromArguments(const QStringList& Arguments);
// The same at start-up, once the shown windows have been painted.
void OpenFileFromArgumentsWhenShown(const QStringList& Arguments);

}  // namespace monoka
