// WindowsTest.cpp: the three windows at start-up: captions, places and sizes, components,
// font, menu, tab order, dialog filters, and the end of the program with the main window.
#include "GuiTestSupport.h"

#include "app/gui/FormSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace monoka;
using namespace monoka::test;

namespace {

// The fixture only gives these tests their own suite name; the set-up, the windows Form1, Form2
// and Form3, and the Reports checked below all come from TWindowsTest.
class Windows : public TWindowsTest {};

// The frame geometry includes the window frame and title bar, so every position compared through
// Outer is where the whole window stands on the screen, not its client area.
QRect Outer(const QWidget* Form) { return Form->frameGeometry(); }

// The parameters window at its start: 510 from the left, 172 × 207, and below the main window's
// title bar, which it must leave free for moving the main window.
void ExpectParamsWindowAtItsPlace()
{
    EXPECT_EQ(Outer(Form2).left(), 510);
    EXPECT_EQ(Outer(Form2).size(), QSize(172, 207));
    // Form1's geometry() is its client area, so this requires the parameters window's outer top to
    // be no higher than where the main window's title bar ends.
    EXPECT_GE(Outer(Form2).top(), Form1->geometry().top());
    EXPECT_GE(Outer(Form2).top(), 91);
}

// Runs the event loop with Action as its first event: true when the program ended by itself
// (status 0) within five seconds.
bool ProgramEndsAfter(std::function<void()> Action)
{
    // Only the guard sets this, so a false value with status 0 means the program really quit by
    // itself.
    bool TimedOut = false;
    // A zero-delay timer runs Action once exec() below has started the loop, so an Action that
    // closes the last window ends the very loop it runs in; with Form1 as context the call is
    // dropped if Form1 is destroyed first.
    QTimer::singleShot(0, Form1, Action);
    QTimer Guard;
    Guard.setSingleShot(true);
    // When five seconds pass, the guard marks the time-out and ends the loop with status 1, so a
    // program that never quits fails the test instead of hanging it.
    QObject::connect(&Guard, &QTimer::timeout, [&] {
        TimedOut = true;
        QApplication::exit(1);
    });
    Guard.start(5000);
    // exec() returns the status given to exit(); quitting after the last window closes gives 0,
    // and the guard gives 1.
    const int Status = QApplication::exec();
    // Both checks are needed: a time-out already returns status 1, and TimedOut also covers an
    // Action that calls exit(1) itself.
    return !TimedOut && Status == 0;
}

}  // namespace

TEST_F(Windows, StartWithTheirCaptionsPlacesAndVisibility)
{
    EXPECT_EQ(Form1->windowTitle(), QStringLiteral("Mono化"));
    EXPECT_EQ(Form2->windowTitle(), QStringLiteral("Monoパラメータ"));
    EXPECT_EQ(Form3->windowTitle(), QStringLiteral("Form3"));
    // Outer rectangle, frame included: left 310, top 112, 507 wide and 416 high.
    EXPECT_EQ(Outer(Form1), QRect(310, 112, 507, 416));
    ExpectParamsWindowAtItsPlace();
    EXPECT_EQ(Outer(Form3), QRect(192, 107, 376, 298));
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_TRUE(Form2->isVisible());
    // The holder window exists from the start but stays hidden until code shows it.
    EXPECT_FALSE(Form3->isVisible());
    // The holder's views start empty, and so does the main window's.
    EXPECT_TRUE(Form1->Image1->Picture().Empty());
    EXPECT_TRUE(Form3->Image1->Picture().Empty());
    EXPECT_TRUE(Form3->Image2->Picture().Empty());
}

TEST_F(Windows, ParametersWindowHoldsItsComponentsWhereTheyBelong)
{
    // One row per colour edit: its spin control, its label text, its starting text and its top;
    // the left, width and height are the same for all three.
    struct TEditCase {
        TLabeledEdit* Edit;
        TUpDown* UpDown;
        const char* Label;
        const char* Text;
        int Top;
    };
    const TEditCase Edits[] = {
        {Form2->LabeledEdit1, Form2->UpDown1, "R=", "289", 24},
        {Form2->LabeledEdit2, Form2->UpDown2, "G=", "586", 64},
        {Form2->LabeledEdit3, Form2->UpDown3, "B=", "114", 104},
    };
    for (const auto& C : Edits) {
        // The label names the failing row in any message from this iteration.
        SCOPED_TRACE(C.Label);
        EXPECT_EQ(C.Edit->geometry(), QRect(32, C.Top, 97, 20));
        EXPECT_EQ(C.Edit->text(), QString::fromLatin1(C.Text));
        EXPECT_EQ(C.Edit->EditLabel()->text(), QString::fromLatin1(C.Label));
        // The label stands on the edit's left, centred on its height.
        const QRect Label = C.Edit->EditLabel()->geometry();
        // right() is the label's last pixel column, so right() + 1 is the first column after it;
        // adding LabelSpacing must land on the edit's left at 32, so the gap is exactly
        // LabelSpacing.
        EXPECT_EQ(Label.right() + 1 + TLabeledEdit::LabelSpacing, 32);
        // A tolerance of one pixel allows for integer rounding when label and edit heights differ
        // by an odd number.
        EXPECT_NEAR(Label.center().y(), C.Edit->geometry().center().y(), 1);
        // 129 is 32 + 97, so each spin control touches the right edge of its edit and has the same
        // top and height.
        EXPECT_EQ(C.UpDown->geometry(), QRect(129, C.Top, 15, 20));
        EXPECT_EQ(C.UpDown->Associate(), C.Edit);
        EXPECT_EQ(C.UpDown->Min(), 0);
        EXPECT_EQ(C.UpDown->Max(), 1000);
        // The spin position starts at the edit's number, e.g. "289" gives 289.
        EXPECT_EQ(C.UpDown->Position(), QString::fromLatin1(C.Text).toInt());
    }
    EXPECT_EQ(Form2->Button1->geometry(), QRect(16, 144, 73, 25));
    EXPECT_EQ(Form2->Button1->text(), QStringLiteral("Mono"));
    EXPECT_EQ(Form2->Button2->geometry(), QRect(96, 144, 65, 25));
    EXPECT_EQ(Form2->Button2->text(), QStringLiteral("defult"));

    EXPECT_EQ(Form3->Image1->geometry(), QRect(24, 24, 145, 113));
    EXPECT_EQ(Form3->Image2->geometry(), QRect(208, 72, 97, 89));
}

TEST_F(Windows, TabGoesThroughTheEditsThenTheButtons)
{
    // Follows the focus chain from the first edit and keeps only widgets that take Tab focus, are
    // visible within Form2 and belong to Form2's window, which is the order Tab visits them.
    std::vector<QWidget*> Order;
    QWidget* W = Form2->LabeledEdit1;
    do {
        if ((W->focusPolicy() & Qt::TabFocus) && W->isVisibleTo(Form2) && W->window() == Form2) Order.push_back(W);
        W = W->nextInFocusChain();
    } while (W != Form2->LabeledEdit1 && Order.size() < 20);
    const std::vector<QWidget*> Expected = {Form2->LabeledEdit1, Form2->LabeledEdit2, Form2->LabeledEdit3,
                                            Form2->Button1, Form2->Button2};
    EXPECT_EQ(Order, Expected);
}

TEST_F(Windows, UseAJapaneseGothicFontThatHoldsEveryCharacterShown)
{
    // Every character of these texts, including the dialog filter words, must be drawable in each
    // window's font.
    const QString Texts[] = {Form1->windowTitle(), Form2->windowTitle(), Form1->F1->title(), Form1->O1->text(),
                             Form1->S1->text(), QStringLiteral("すべてのファイル JPEG イメージファイル")};
    for (QWidget* Form : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3)}) {
        const QFontInfo Info(Form->font());
        // The font's resolved pixel size, not the requested one, must be 12.
        EXPECT_EQ(Info.pixelSize(), 12) << Form->objectName().toStdString();
        EXPECT_TRUE(FormFontFamilies().contains(Info.family())) << Info.family().toStdString();
        const QFontMetrics Metrics(Form->font());
        for (const QString& Text : Texts) {
            // inFont is checked one character at a time, so a failure names the exact missing
            // character and the family in use.
            for (QChar C : Text) EXPECT_TRUE(Metrics.inFont(C)) << QString(C).toStdString() << " in " << Info.family().toStdString();
        }
    }
    // The proportional IPA gothic is the first choice, and is installed by the set-up.
    EXPECT_EQ(QFontInfo(FormFont()).family(), QStringLiteral("IPAPGothic"));
}

TEST_F(Windows, MainWindowHasTheFileAndViewMenusWithAccelerators)
{
    EXPECT_EQ(Form1->MainMenu1, Form1->menuBar());
    // ASSERT here, because the three lines below index the first three actions.
    ASSERT_EQ(Form1->MainMenu1->actions().size(), 3);
    EXPECT_EQ(Form1->MainMenu1->actions()[0]->menu(), Form1->F1);
    EXPECT_EQ(Form1->MainMenu1->actions()[1]->menu(), Form1->V1);
    EXPECT_EQ(Form1->MainMenu1->actions()[2]->menu(), Form1->PresetMenu1);
    EXPECT_EQ(Form1->PresetMenu1->title(), QStringLiteral("プリセット(&P)"));
    EXPECT_EQ(Form1->F1->title(), QStringLiteral("ファイル(&F)"));
    EXPECT_EQ(Form1->V1->title(), QStringLiteral("表示(&V)"));
    QList<QAction*> Items;
    // Separators are skipped, so only the order of the commands is compared.
    for (QAction* A : Form1->F1->actions()) if (!A->isSeparator()) Items << A;
    EXPECT_EQ(Items, (QList<QAction*>{Form1->O1, Form1->S1, Form1->M1, Form1->B1, Form1->X1}));
    EXPECT_EQ(Form1->B1->text(), QStringLiteral("一括変換(&B)…"));
    Items.clear();
    for (QAction* A : Form1->V1->actions()) if (!A->isSeparator()) Items << A;
    EXPECT_EQ(Items, (QList<QAction*>{Form1->P1, Form1->FitToWindow1, Form1->ActualSize1, Form1->ZoomIn1, Form1->ZoomOut1,
                                      Form1->LivePreview1, Form1->Compare1}));
    EXPECT_EQ(Form1->LivePreview1->text(), QStringLiteral("ライブプレビュー(&L)"));
    EXPECT_EQ(Form1->O1->text(), QStringLiteral("開く(&O)"));
    EXPECT_EQ(Form1->S1->text(), QStringLiteral("保存(&S)"));
    EXPECT_EQ(Form1->X1->text(), QStringLiteral("終了(&X)"));
    EXPECT_EQ(Form1->P1->text(), QStringLiteral("パラメータ(&P)"));
    EXPECT_EQ(Form1->FitToWindow1->text(), QStringLiteral("全体表示"));
    EXPECT_EQ(Form1->ActualSize1->text(), QStringLiteral("等倍"));
    EXPECT_EQ(Form1->O1->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(Form1->S1->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_EQ(Form1->X1->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(Form1->ZoomIn1->shortcut(), QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_EQ(Form1->ZoomOut1->shortcut(), QKeySequence(QStringLiteral("Ctrl+-")));

    // Alt+F opens the menu and O runs the open command.
    bool Asked = false;
    // The hook records that the open command ran and returns false, so the test needs no file on
    // disk.
    Form1->OpenPictureDialog1->OnExecute = [&](TPictureDialog&) {
        Asked = true;
        return false;
    };
    Form1->activateWindow();
    // The main window must be the active window, or the Alt+F key below would not reach its menu
    // bar.
    QApplication::setActiveWindow(Form1);
    QTest::keyClick(Form1, Qt::Key_F, Qt::AltModifier);
    // The menu pops up through the event loop, so the test waits for it before sending O.
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->F1->isVisible(); }, 2000));
    QTest::keyClick(Form1->F1, Qt::Key_O);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Asked; }, 2000));
    // Reports must stay empty: opening the menu and running the command added nothing to it.
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Windows, MainWindowShowsThePictureAtItsCornerAndScrollsWhenLarger)
{
    TBitmap Picture;
    FillBitmap(Picture, 900, 700, Colourful);
    Form1->Image1->Picture().Bitmap().Assign(&Picture);
    // The view sits at the client area's corner at the picture's own size.
    EXPECT_EQ(Form1->Image1->geometry(), QRect(0, 0, 900, 700));
    // A resize asks the view for the window's size; auto-size keeps the picture's.
    Form1->resize(300, 200);
    // Shrinking and then growing the window makes the view receive two size requests; the picture
    // must keep its 900 × 700 size through both.
    Form1->resize(600, 500);
    EXPECT_EQ(Form1->Image1->size(), QSize(900, 700));
    // 900 × 700 is larger than the 600 × 500 window in both directions, so both scroll bars must
    // show.
    EXPECT_TRUE(Form1->ClientArea()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(Form1->ClientArea()->verticalScrollBar()->isVisible());

    // What is painted is the picture, pixel for pixel, blue-green-red rows turned into colours.
    const QImage Shown = Form1->Image1->grab(QRect(0, 0, 6, 5)).toImage();
    for (int Y = 0; Y < 5; ++Y) {
        // The mask drops the alpha byte of the grabbed ARGB pixel before comparing it with
        // Colourful's 0xRRGGBB value.
        for (int X = 0; X < 6; ++X) EXPECT_EQ(Shown.pixel(X, Y) & 0xFFFFFF, Colourful(X, Y)) << X << "," << Y;
    }
}

TEST_F(Windows, FileKeysWorkFromBothWindowsAndQuitClosesTheProgram)
{
    // Save needs a picture.
    TBitmap Picture;
    FillBitmap(Picture, 6, 5, Colourful);
    Form1->Image1->Picture().Bitmap().Assign(&Picture);
    int Opens = 0, Saves = 0;
    // The comma operator counts the call and then returns false, so no real dialog runs.
    Form1->OpenPictureDialog1->OnExecute = [&](TPictureDialog&) { return ++Opens, false; };
    Form1->SavePictureDialog1->OnExecute = [&](TPictureDialog&) { return ++Saves, false; };
    // Keys are sent to the main window, then to an edit inside the parameters window, so the
    // shortcuts must work while that window is active.
    for (QWidget* Window : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2->LabeledEdit2)}) {
        QApplication::setActiveWindow(Window->window());
        QTest::keyClick(Window, Qt::Key_O, Qt::ControlModifier);
        QTest::keyClick(Window, Qt::Key_S, Qt::ControlModifier);
    }
    // One open and one save from each of the two windows.
    EXPECT_EQ(Opens, 2);
    EXPECT_EQ(Saves, 2);

    // Ctrl+Q (終了) closes the main window, which ends the program.
    EXPECT_TRUE(ProgramEndsAfter([] {
        QApplication::setActiveWindow(Form1);
        QTest::keyClick(Form1, Qt::Key_Q, Qt::ControlModifier);
    }));
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Windows, ParametersWindowIsOwnedByTheMainWindowAndComesBackFromTheViewMenu)
{
    // A tool window of the main window: the window manager keeps it above its owner.
    EXPECT_EQ(Form2->parentWidget(), Form1);
    EXPECT_TRUE(Form2->isWindow());
    // As a Qt::Tool child of Form1 it is a separate top-level window that still belongs to Form1.
    EXPECT_EQ(Form2->windowType(), Qt::Tool);
    // It leaves the picture's top-left corner free.
    EXPECT_FALSE(Form2->frameGeometry().contains(Form1->Image1->mapToGlobal(QPoint(0, 0))));
    Form2->close();
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form1->isVisible());
    // The View menu's parameters command must show the closed window again at the same place and
    // size as at start-up.
    Form1->P1->trigger();
    EXPECT_TRUE(Form2->isVisible());
    ExpectParamsWindowAtItsPlace();
}

TEST_F(Windows, MainWindowMaximizesRestoresAndMinimizesLikeAnyWindow)
{
    // Both restores below are compared with this outer rectangle taken before any state change.
    const QRect Start = Form1->frameGeometry();
    Form1->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->isMaximized(); }, 2000));
    // A short wait lets any further window-manager change arrive before the state is checked
    // again.
    QTest::qWait(50);
    EXPECT_TRUE(Form1->isMaximized());
    EXPECT_GT(Form1->width(), Start.width());
    Form1->showNormal();
    // The actual width is printed on failure, since a restore that lands near Start is the common
    // case.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form1->frameGeometry() == Start; }, 2000)) << Form1->frameGeometry().width();
    Form1->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->isMinimized(); }, 2000));
    Form1->showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form1->frameGeometry() == Start; }, 2000));
}

TEST_F(Windows, DialogsShowTheFilterTextsAsWrittenAndGiveQtItsPatterns)
{
    const QStringList SaveShown = {QStringLiteral("すべてのファイル (*.jpg;*.jpeg)"), QStringLiteral("JPEG イメージファイル (*.jpg)"),
                                   QStringLiteral("JPEG イメージファイル (*.jpeg)")};
    // Each pattern is the shown text followed by the extensions in parentheses with spaces for
    // semicolons: "(*.jpg;*.jpeg)" adds " (*.jpg *.jpeg)".
    const QStringList SavePatterns = {QStringLiteral("すべてのファイル (*.jpg;*.jpeg) (*.jpg *.jpeg)"),
                                      QStringLiteral("JPEG イメージファイル (*.jpg) (*.jpg)"),
                                      QStringLiteral("JPEG イメージファイル (*.jpeg) (*.jpeg)")};
    // The open dialog takes the photo formats too, in its first list and in lists of their own.
    const QString All = QStringLiteral("すべてのファイル (*.jpg;*.jpeg;*.heic;*.heif;*.avif;*.webp;*.tif;*.tiff)");
    const QStringList OpenShown = {All, SaveShown[1], SaveShown[2], QStringLiteral("HEIF イメージファイル (*.heic;*.heif;*.avif)"),
                                   QStringLiteral("WebP イメージファイル (*.webp)"), QStringLiteral("TIFF イメージファイル (*.tif;*.tiff)")};
    const QStringList OpenPatterns = {All + QStringLiteral(" (*.jpg *.jpeg *.heic *.heif *.avif *.webp *.tif *.tiff)"), SavePatterns[1],
                                      SavePatterns[2], OpenShown[3] + QStringLiteral(" (*.heic *.heif *.avif)"),
                                      OpenShown[4] + QStringLiteral(" (*.webp)"), OpenShown[5] + QStringLiteral(" (*.tif *.tiff)")};
    const std::pair<TPictureDialog*, std::pair<QStringList, QStringList>> Dialogs[] = {
        {Form1->OpenPictureDialog1.get(), {OpenShown, OpenPatterns}}, {Form1->SavePictureDialog1.get(), {SaveShown, SavePatterns}}};
    for (const auto& [Dialog, Expected] : Dialogs) {
        // CreateDialog builds the dialog without running it; inside this loop, Qt names that
        // dialog.
        const std::unique_ptr<QFileDialog> Qt = Dialog->CreateDialog(Form1);
        // The file type box is found by its object name among the dialog's child widgets; if none
        // is found the test stops here.
        const auto* Combo = Qt->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(Combo, nullptr);
        QStringList Items;
        for (int I = 0; I < Combo->count(); ++I) Items << Combo->itemText(I);
        EXPECT_EQ(Items, Expected.first);
        EXPECT_EQ(Qt->nameFilters(), Expected.second);
    }
    const std::unique_ptr<QFileDialog> Save = Form1->SavePictureDialog1->CreateDialog(Form1);
    EXPECT_EQ(Save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(Save->defaultSuffix(), QStringLiteral("jpg"));
    // Overwrite confirmation must stay on for the save dialog.
    EXPECT_FALSE(Save->testOption(QFileDialog::DontConfirmOverwrite));
    // The open dialog accepts only a file that already exists.
    EXPECT_EQ(Form1->OpenPictureDialog1->CreateDialog(Form1)->fileMode(), QFileDialog::ExistingFile);
}

TEST_F(Windows, ProgramEndsWhenTheMainWindowClosesWithTheParametersWindowOpen)
{
    // The parameters window must still be open, so ending the program cannot depend on it closing
    // first.
    ASSERT_TRUE(Form2->isVisible());
    EXPECT_TRUE(ProgramEndsAfter([] { Form1->close(); }));
}

TEST_F(Windows, DialogsRunModallyAndReturnTheChosenName)
{
    TTempDir Temp;
    // With no hook set, Execute runs the real dialog, which the zero-delay timers below drive from
    // inside its modal loop.
    Form1->SavePictureDialog1->OnExecute = nullptr;
    Form1->SavePictureDialog1->FileName = Temp.File("proposed.bmp");

    // The person types a name without extension and accepts: the default extension is added.
    QString Proposed;
    // The timer fires once the modal dialog is running: it records the proposed name, types "grey"
    // and accepts.
    QTimer::singleShot(0, [&] {
        auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // If no file dialog is modal at that moment, the callback does nothing.
        if (!Dialog) return;
        Proposed = Dialog->selectedFiles().value(0);
        Dialog->selectFile(QString::fromStdString(Temp.File("grey")));
        QMetaObject::invokeMethod(Dialog, "accept");
    });
    ASSERT_TRUE(Form1->SavePictureDialog1->Execute(Form1));
    EXPECT_EQ(Proposed, QString::fromStdString(Temp.File("proposed.bmp")));
    // The default suffix "jpg" is added to the typed name, giving grey.jpg.
    EXPECT_EQ(Form1->SavePictureDialog1->FileName, Temp.File("grey.jpg"));

    // A cancel leaves the name as it was.
    QTimer::singleShot(0, [] {
        if (auto* Dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) Dialog->reject();
    });
    // A rejected dialog makes Execute return false.
    EXPECT_FALSE(Form1->SavePictureDialog1->Execute(Form1));
    EXPECT_EQ(Form1->SavePictureDialog1->FileName, Temp.File("grey.jpg"));
}

TEST_F(Windows, OpenDialogPreviewsTheFileUnderTheCursor)
{
    TTempDir Temp;
    const std::string File = Temp.File("photo.bmp");
    WriteBitmapPicture(File, 17, 9, Colourful);
    const std::unique_ptr<QFileDialog> Dialog = Form1->OpenPictureDialog1->CreateDialog(Form1);
    const auto SizeShown = [&] {
        for (const QLabel* Label : Dialog->findChildren<QLabel*>()) {
            // The preview labels the size as "(width x height)", here 17 × 9.
            if (Label->text() == QStringLiteral("(17 x 9)")) return true;
        }
        return false;
    };
    const auto PictureShown = [&] {
        for (const QLabel* Label : Dialog->findChildren<QLabel*>()) {
            // The first label holding a pixmap decides the result; its pixmap must be the picture
            // at its own size.
            if (!Label->pixmap().isNull()) return Label->pixmap().size() == QSize(17, 9);
        }
        return false;
    };
    // Emitting currentChanged acts as the cursor moving onto the file.
    emit Dialog->currentChanged(QString::fromStdString(File));
    // The preview may arrive later, so the test waits up to five seconds for both the size text
    // and the picture.
    EXPECT_TRUE(QTest::qWaitFor([&] { return SizeShown() && PictureShown(); }, 5000));
    // A file that cannot be read clears the preview.
    emit Dialog->currentChanged(QString::fromStdString(Temp.File("missing.bmp")));
    // Checked without waiting: an unreadable file must clear the preview at once.
    EXPECT_FALSE(SizeShown());
    EXPECT_FALSE(PictureShown());
}

// A 12-megapixel photo froze the dialog for about a second, a small file claiming 16000 x 16000
// pixels for several: the preview is made aside, the selection moving on abandons it, and only
// the preview of the file now selected is ever shown.
TEST_F(Windows, OpenDialogPreviewNeverHoldsTheDialog)
{
    TTempDir Temp;
    const std::string Large = Temp.File("large.jpg"), Huge = Temp.File("huge.jpg"), Small = Temp.File("small.bmp");
    // A real photo is resized to exactly 4000 × 3000 with its metadata removed.
    ASSERT_EQ(RunCommand("convert " + ShellQuote(CorpusDir() + "/large/canon_sx60.jpg") +
                         " -strip -resize 4000x3000! -quality 92 " + ShellQuote(Large)),
              0);
    std::vector<std::uint8_t> Claims = ReadWholeFile(Large);
    // Walks the JPEG segments after the two-byte start marker: each begins with 0xFF, and its
    // big-endian length at I+2 and I+3 counts the length bytes but not the marker, so the next
    // segment starts at I + 2 + length.
    for (std::size_t I = 2; I + 9 < Claims.size() && Claims[I] == 0xFF;) {
        // In the baseline frame header, the height is stored at I+5 and I+6 and the width at I+7
        // and I+8, both big-endian; both are set to 16000.
        if (Claims[I + 1] == 0xC0) {
            Claims[I + 5] = Claims[I + 7] = 16000 >> 8;
            Claims[I + 6] = Claims[I + 8] = 16000 & 0xFF;
            break;
        }
        I += 2 + (std::size_t(Claims[I + 2]) << 8 | Claims[I + 3]);
    }
    // Keeping only the first third of the bytes gives a small file whose header still claims 16000
    // × 16000.
    Claims.resize(Claims.size() / 3);
    WriteWholeFile(Huge, Claims);
    WriteBitmapPicture(Small, 17, 9, Colourful);
    const std::unique_ptr<QFileDialog> Dialog = Form1->OpenPictureDialog1->CreateDialog(Form1);
    const auto Shown = [&](const QString& Size) {
        for (const QLabel* Label : Dialog->findChildren<QLabel*>())
            if (Label->text() == Size) return true;
        return false;
    };
    QElapsedTimer Clock;
    Clock.start();
    // Four selections in quick succession, ending on the small bitmap, so the last one selected is
    // the only preview that should appear.
    for (const std::string& File : {Large, Huge, Large, Small}) emit Dialog->currentChanged(QString::fromStdString(File));
    // All four signals must return within half a second, so no selection waits for its own decode.
    EXPECT_LT(Clock.elapsed(), 500);  // each selection only starts its preview
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown(QStringLiteral("(17 x 9)")); }, 5000));
    // The abandoned previews never come over the one shown.
    QTest::qWait(300);
    EXPECT_TRUE(Shown(QStringLiteral("(17 x 9)")));
    EXPECT_FALSE(Shown(QStringLiteral("(4000 x 3000)")));
    // Selected on its own, the huge file shows the size its header claims.
    emit Dialog->currentChanged(QString::fromStdString(Huge));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown(QStringLiteral("(16000 x 16000)")); }, 5000));
}
