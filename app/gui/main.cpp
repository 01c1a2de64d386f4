// main.cpp: the desktop program's start-up: register the picture formats, create the three
// windows, open a file named on the command line, and run until the main window closes.
#include "app/gui/Application.h"
#include "app/gui/ErrorReport.h"
#include "app/gui/MainForm.h"
#include "platform/BitmapFile.h"

#include <QFile>
#include <QTimer>

int main(int Argc, char** Argv)
{
    using namespace monoka;
    TApplication App(Argc, Argv);
    RegisterPlatformFileFormats();

    TForms Forms;
    Form1->show();

    // monoka FILE opens FILE as the open command would, once the windows are up.
    const QStringList Arguments = App.arguments().mid(1);
    if (!Arguments.isEmpty()) {
        const std::string FileName = QFile::encodeName(Arguments.first()).toStdString();
        QTimer::singleShot(0, Form1, [FileName] { Guarded([&] { Form1->OpenFile(FileName); }); });
    }
    return App.exec();
}
