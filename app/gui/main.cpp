// main.cpp: the desktop program's start-up (placeholder until the windows land).
#include <QApplication>
#include <QMainWindow>

int main(int Argc, char** Argv)
{
    QApplication App(Argc, Argv);
    QMainWindow W;
    W.setWindowTitle(QString::fromUtf8("Mono化"));
    W.show();
    return App.exec();
}
