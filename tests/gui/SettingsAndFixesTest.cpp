// SettingsAndFixesTest.cpp: what is kept across runs (and that a first start keeps nothing and
// saves what monoka-cli writes), and the small things users tripped over: the refused edit gets
// the keys after the box, the arrows step from a full-width number, Save waits for a picture, the
// parameters window keeps its buttons whole, a warning comes over the new picture, and keeping
// the metadata keeps only the shown file's.
#include "GuiTestSupport.h"

#include "app/gui/ErrorReport.h"
#include "app/gui/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cctype>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

using TBytes = std::vector<std::uint8_t>;

class SettingsAndFixes : public TWindowsTest {
protected:
    std::string Photo(const std::string& CorpusName, const std::string& Name) { return CorpusPhotoCopy(Temp, CorpusName, Name); }
    void Restart()
    {
        Forms.reset();
        Forms = std::make_unique<TForms>();
        AnswerOpen(std::nullopt);
        AnswerSave(std::nullopt);
    }
    TBytes Cli(const std::string& Args, const std::string& In, const std::string& Name)
    {
        const std::string Out = Name.find('/') == std::string::npos ? Temp.File(Name) : Name;
        EXPECT_EQ(RunCommand(ShellQuote(CliPath()) + " convert " + Args + " -o " + ShellQuote(Out) + " " + ShellQuote(In)), 0) << Args;
        return ReadWholeFile(Out);
    }
    std::string ExiftoolMake(const std::string& File)
    {
        std::string Out;
        RunCommand("exiftool -s3 -Make " + ShellQuote(File), &Out);
        while (!Out.empty() && std::isspace(static_cast<unsigned char>(Out.back()))) Out.pop_back();
        return Out;
    }

    TTempDir Temp;
};

}  // namespace

TEST_F(SettingsAndFixes, FirstStartKeepsNothingAndSavesTheBytesConvertWrites)
{
    // Nothing kept: the check marks off, no folders, no presets of the user's, the windows at their start places.
    EXPECT_TRUE(OpenSettings()->allKeys().isEmpty());
    EXPECT_FALSE(Form1->M1->isChecked());
    EXPECT_FALSE(Form1->LivePreview1->isChecked());
    EXPECT_FALSE(Form1->Compare1->isChecked());
    EXPECT_TRUE(Form1->UserPresets().empty());
    EXPECT_EQ(Form1->OpenPictureDialog1->Folder, "");
    EXPECT_EQ(Form1->frameGeometry(), QRect(310, 112, 507, 416));
    EXPECT_TRUE(Form2->isVisible());
    // The store is the test's own, never the user's.
    EXPECT_FALSE(OpenSettings()->fileName().startsWith(QDir::homePath() + QStringLiteral("/.config")));

    // Open, type, "Mono", save: the bytes monoka-cli writes for the same weights, a photo and a
    // bitmap, each in a run of its own (a bitmap saved after a photo carries the photo's block).
    const std::string Jpeg = Photo("exif-org/canon-ixus.jpg", "photo.jpg");
    const std::string Bitmap = ColourfulPictureFile(Temp, "card.bmp", 37, 21);
    for (const std::string& In : {Jpeg, Bitmap}) {
        Open(In);
        QTest::keyClicks(Form2->LabeledEdit1, QStringLiteral("0"));  // 2890
        Form2->LabeledEdit3->setText(QStringLiteral("３００"));
        ClickMono();
        const std::string Out = In + ".grey.jpg";
        SaveAs(Out);
        EXPECT_EQ(ReadWholeFile(Out), Cli("--weights 2890,586,300", In, In + ".cli.jpg")) << In;
        Restart();
    }
    EXPECT_TRUE(Reports.empty());
}

TEST_F(SettingsAndFixes, PlacesFoldersCheckMarksAndViewAreKeptAcrossRuns)
{
    const std::string Other = Temp.File("out");
    std::filesystem::create_directory(Other);
    Open(ColourfulPictureFile(Temp, "card.bmp", 12, 9));
    SaveAs(Other + "/grey.bmp");
    Form1->M1->trigger();
    Form1->LivePreview1->trigger();
    Form1->setGeometry(QRect(QPoint(100, 120), QSize(600, 400)));
    const QRect Main = Form1->geometry();
    Form2->move(400, 300);
    const QPoint Params = Form2->pos();
    Form2->close();

    Restart();
    EXPECT_EQ(Form1->geometry(), Main);
    EXPECT_EQ(Form2->pos(), Params);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->M1->isChecked());
    EXPECT_TRUE(Form1->LivePreview1->isChecked());
    // Each dialog starts in its own last folder.
    EXPECT_EQ(Form1->OpenPictureDialog1->Folder, Temp.Path());
    EXPECT_EQ(Form1->SavePictureDialog1->Folder, Other);
    const auto Dialog = Form1->OpenPictureDialog1->CreateDialog(nullptr);
    EXPECT_EQ(Dialog->directory().absolutePath(), QString::fromStdString(Temp.Path()));
    // The parameters window comes back through the view menu, and is kept shown again.
    Form1->P1->trigger();
    Restart();
    EXPECT_TRUE(Form2->isVisible());
}

TEST_F(SettingsAndFixes, AfterAWeightsBoxTheNamedEditHasTheKeys)
{
    Open(ColourfulPictureFile(Temp, "card.bmp", 6, 5));
    // A real box this time, closed by a person's Return once it is up; the main window was the
    // active one, as after choosing a menu item there.
    SetErrorReport(nullptr);
    QApplication::setActiveWindow(Form1);
    bool BoxSeen = false;
    QTimer::singleShot(50, [&] {
        if (QWidget* Box = QApplication::activeModalWidget()) {
            BoxSeen = qobject_cast<QMessageBox*>(Box) != nullptr;
            QTest::keyClick(Box, Qt::Key_Return);
        }
    });
    Form2->LabeledEdit2->setText(QStringLiteral("5x"));
    ClickMono();
    EXPECT_TRUE(BoxSeen);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == Form2; }, 2000));
    EXPECT_EQ(QApplication::focusWidget(), Form2->LabeledEdit2);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The text is selected, so the next key replaces it.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
    EXPECT_EQ(Form2->LabeledEdit2->text(), QStringLiteral("7"));
}

TEST_F(SettingsAndFixes, ArrowsStepFromTheNumberTheTextMeans)
{
    struct TCase {
        QString Text;
        int Key;
        QString After;
    };
    const TCase Cases[] = {
        {QStringLiteral("２００"), Qt::Key_Up, QStringLiteral("201")},
        {QStringLiteral(" ２００ "), Qt::Key_Down, QStringLiteral("199")},
        {QStringLiteral("－５"), Qt::Key_Up, QStringLiteral("0")},    // -4 is below the range
        {QStringLiteral("１０００"), Qt::Key_Up, QStringLiteral("1000")},
        {QStringLiteral("abc"), Qt::Key_Up, QStringLiteral("290")},   // no number: from the last position
    };
    for (const TCase& Case : Cases) {
        Form2->UpDown1->SetPosition(289);
        Form2->LabeledEdit1->setText(Case.Text);
        QTest::keyClick(Form2->LabeledEdit1, Qt::Key(Case.Key));
        EXPECT_EQ(Form2->LabeledEdit1->text(), Case.After) << Case.Text.toStdString();
    }
    Form2->LabeledEdit2->setText(QStringLiteral("５８６"));
    QTest::mouseClick(Form2->UpDown2->UpButton(), Qt::LeftButton);
    EXPECT_EQ(Form2->LabeledEdit2->text(), QStringLiteral("587"));
}

TEST_F(SettingsAndFixes, SaveWaitsForAPictureAndTheParametersWindowKeepsItsButtonsWhole)
{
    EXPECT_FALSE(Form1->S1->isEnabled());
    Open(Temp.File("missing.bmp"));  // a failed open shows nothing
    EXPECT_FALSE(Form1->S1->isEnabled());
    Open(ColourfulPictureFile(Temp, "card.bmp", 6, 5));
    EXPECT_TRUE(Form1->S1->isEnabled());

    Form2->resize(20, 20);
    QApplication::processEvents();
    for (QPushButton* Button : {Form2->Button1, Form2->Button2}) {
        EXPECT_TRUE(Form2->rect().contains(Button->geometry())) << Button->objectName().toStdString();
    }
    // At start it stands below the main window's title bar.
    EXPECT_GE(Form2->frameGeometry().top(), Form1->geometry().top());
}

TEST_F(SettingsAndFixes, AWarningComesOverTheNewPicturesNameSizeAndOrientation)
{
    // A photo turned a quarter (Orientation 6) whose end marker is cut off: it opens with a warning.
    TBytes Bytes = ReadWholeFile(CorpusDir() + "/orientation/landscape_6.jpg");
    Bytes.resize(Bytes.size() - 2);
    const std::string Damaged = Temp.File("turned.jpg");
    WriteWholeFile(Damaged, Bytes);
    Open(ColourfulPictureFile(Temp, "card.bmp", 6, 5));
    QString StatusAtBox;
    int OrientationAtBox = 0;
    SetErrorReport([&](const std::string& Message) {
        Reports.push_back(Message);
        StatusAtBox = Form1->StatusLabel1->text();
        OrientationAtBox = Form1->Image1->Orientation();
    });
    Open(Damaged);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].rfind("警告: ", 0), 0u);
    EXPECT_EQ(OrientationAtBox, 6);
    // What the window shows once the open is over was already there under the box.
    EXPECT_TRUE(StatusAtBox.startsWith(QStringLiteral("turned.jpg    "))) << StatusAtBox.toStdString();
    EXPECT_EQ(StatusAtBox, Form1->StatusLabel1->text());
    EXPECT_EQ(OrientationAtBox, Form1->Image1->Orientation());
}

// A failure that is not the program's own (a standard exception with an English text, a system
// error) reaches the box in the program's words.
TEST_F(SettingsAndFixes, AFailureOfAnyKindIsReportedInJapanese)
{
    SetErrorReport([&](const std::string& Message) { Reports.push_back(Message); });
    Guarded([] { throw std::logic_error("hand-over closed while an item was awaited"); });
    Guarded([] { throw std::system_error(ENOSPC, std::generic_category()); });
    Guarded([] { throw std::bad_alloc(); });
    Guarded([] { throw 7; });
    EXPECT_EQ(Reports, (std::vector<std::string>{"不明なエラーが発生しました", "ディスクの空きが足りません", "メモリが不足しています",
                                                 "不明なエラーが発生しました"}));
}

TEST_F(SettingsAndFixes, KeepingTheMetadataKeepsOnlyTheShownFilesOwn)
{
    const std::string Jpeg = Photo("exif-org/canon-ixus.jpg", "photo.jpg");
    const std::string Bitmap = ColourfulPictureFile(Temp, "card.bmp", 20, 14);
    ASSERT_NE(ExiftoolMake(Jpeg), "");
    Open(Jpeg);
    Open(Bitmap);
    ClickMono();
    // Off (the default): the rebuilt block of the last JPEG opened, as ever.
    SaveAs(Temp.File("default.jpg"));
    EXPECT_EQ(ExiftoolMake(Temp.File("default.jpg")), ExiftoolMake(Jpeg));
    // On: the bitmap has no metadata, and the save carries none of the photo's, as convert does.
    Form1->M1->trigger();
    SaveAs(Temp.File("kept.jpg"));
    EXPECT_EQ(ExiftoolMake(Temp.File("kept.jpg")), "");
    EXPECT_EQ(ReadWholeFile(Temp.File("kept.jpg")), Cli("--keep-metadata", Bitmap, "cli-kept.jpg"));
    // And a JPEG shown keeps its own.
    Open(Jpeg);
    ClickMono();
    SaveAs(Temp.File("photo-kept.jpg"));
    EXPECT_EQ(ReadWholeFile(Temp.File("photo-kept.jpg")), Cli("--keep-metadata", Jpeg, "cli-photo-kept.jpg"));
    EXPECT_TRUE(Reports.empty());
}
