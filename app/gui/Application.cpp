// Application.cpp: application object and window creation.
#include "app/gui/Application.h"

#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "app/gui/HolderForm.h"
#include "app/gui/MainForm.h"
#include "app/gui/ParamsForm.h"
#include "app/gui/Settings.h"

#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

namespace monoka {

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv)
{
    setApplicationName(QStringLiteral("monoka"));
    setFont(FormFont());
    // The interface is Japanese whatever the system's language, and so are the texts Qt itself
    // shows in the file dialogs and message boxes (qt6-translations-l10n); without the
    // translation file they stay English.
    auto* QtTexts = new QTranslator(this);
    if (QtTexts->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        installTranslator(QtTexts);
    }
}

bool TApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (...) {
        HandleException();
        return false;
    }
}

TForms::TForms()
{
    FForm1 = std::make_unique<TForm1>();
    Form1 = FForm1.get();
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    const QString MainWindow = QString::fromLatin1(SettingKeys::MainWindow);
    if (Settings->contains(MainWindow)) RestoreGeometry(*Form1, Settings->value(MainWindow).toByteArray());
    // On screen before the parameters window shows itself: a window manager stacks an owned
    // window above its owner only when the owner was there first.
    Form1->show();
    FForm2 = std::make_unique<TForm2>(Form1);
    Form2 = FForm2.get();
    FForm3 = std::make_unique<TForm3>();
    Form3 = FForm3.get();
    Form1->LoadSettings(*Settings);
    QObject::connect(Form2, &TForm2::WeightsEdited, Form1, [] { Form1->WeightsEdited(); });
}

TForms::~TForms()
{
    Form1->SaveSettings(*OpenSettings());
    Form3 = nullptr;
    Form2 = nullptr;
    Form1 = nullptr;
    FForm3.reset();
    FForm2.reset();
    FForm1.reset();
}

void OpenFileFromArguments(const QStringList& Arguments)
{
    if (Arguments.size() < 2) return;
    const std::string FileName = QFile::encodeName(Arguments[1]).toStdString();
    Guarded([&] { Form1->OpenFile(FileName); });
}

namespace {

// Calls an action once its window has been exposed, and so painted, for the first time; at the
// latest after two seconds, should the window manager never show the window.
class TFirstExposure : public QObject {
public:
    TFirstExposure(QWindow& Window, std::function<void()> Action) : QObject(&Window), FAction(std::move(Action))
    {
        Window.installEventFilter(this);
        QTimer::singleShot(2000, this, [this] { Run(); });
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Expose && static_cast<QWindow*>(Watched)->isExposed()) Run();
        return false;
    }

private:
    void Run()
    {
        if (FDone) return;
        FDone = true;
        // Queued: the window paints itself while it handles its expose event.
        QTimer::singleShot(0, parent(), FAction);
        parent()->removeEventFilter(this);
        deleteLater();
    }

    std::function<void()> FAction;
    bool FDone = false;
};

void WhenPainted(QWidget* Form, std::function<void()> Action)
{
    QWindow* Window = Form->windowHandle();
    if (!Window || !Form->isVisible() || Window->isExposed()) QTimer::singleShot(0, Form, std::move(Action));
    else new TFirstExposure(*Window, std::move(Action));
}

}  // namespace

void OpenFileFromArgumentsWhenShown(const QStringList& Arguments)
{
    if (Arguments.size() < 2) return;
    // Opened once both windows have been painted: a command handles no events, so a window not
    // yet painted would stay black while the file decodes, and a failure's box would appear
    // without windows.
    WhenPainted(Form1, [Arguments] { WhenPainted(Form2, [Arguments] { OpenFileFromArguments(Arguments); }); });
}

}  // namespace monoka
