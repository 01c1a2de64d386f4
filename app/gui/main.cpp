// main.cpp: the desktop program's start-up: register the picture formats (the codec's last, so that
// JPEG names find it), join the system clipboard, create the three windows, open a file named on
// the command line, and run until the main window closes.
#include "app/gui/Application.h"
#include "app/gui/MainForm.h"
#include "app/gui/SystemClipboard.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"

int main(int Argc, char** Argv)
{
    using namespace monoka;
    TApplication App(Argc, Argv);
    RegisterPlatformFileFormats();
    RegisterJpegImageFormat();
    const TTesselFormatRegistration TesselFormat;
    ConnectSystemClipboard();

    TForms Forms;
    OpenFileFromArgumentsWhenShown(App.arguments());
    return App.exec();
}
