// JpegCommandsTest.cpp: the JPEG branches of the open and save commands as a person uses them:
// a photo opened, converted and saved over itself with its metadata; the metadata of the last JPEG
// opened in every later save; failures that lose nothing; the progress bar; the picture preview;
// and the desktop program writing the very bytes monoka-cli writes.
#include "GuiTestSupport.h"

#include "app/Grey.h"
#include "app/gui/ErrorReport.h"
#include "codec/Tessel.h"
#include "codec/TesselMessages.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

using TBytes = std::vector<std::uint8_t>;

// What a fresh component reads from File and would write for a picture of the given size.
TBytes PayloadOf(const std::string& File, int Width, int Height)
{
    TExifInfo Read;
    if (!File.empty()) Read.SetImageFileName(File);
    return Read.BuildExifPayload(std::uint32_t(Width), std::uint32_t(Height));
}

// The pixels our codec decodes from a JPEG file.
TBytes DecodedPixels(const std::string& File)
{
    TTessel Jpeg;
    Jpeg.LoadFromFile(File);
    TBitmap Bitmap;
    Bitmap.Assign(&Jpeg);
    return PixelsOf(Bitmap);
}

double Psnr(const TBytes& A, const TBytes& B)
{
    if (A.size() != B.size() || A.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I < A.size(); ++I) Sum += (double(A[I]) - B[I]) * (double(A[I]) - B[I]);
    return Sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(A.size()) / Sum);
}

class JpegCommands : public TWindowsTest {
protected:
    // A copy of a corpus photo in the test's folder.
    std::string Photo(const std::string& CorpusName, const std::string& Name) { return CorpusPhotoCopy(Temp, CorpusName, Name); }
    TBytes Shown() { return PixelsOf(Form1->Image1->Picture()); }
    TBytes Unconverted() { return PixelsOf(Form3->Image1->Picture()); }
    void SetWeights(const char* R, const char* G, const char* B)
    {
        Form2->LabeledEdit1->setText(QString::fromLatin1(R));
        Form2->LabeledEdit2->setText(QString::fromLatin1(G));
        Form2->LabeledEdit3->setText(QString::fromLatin1(B));
    }

    TTempDir Temp;
};

}  // namespace

TEST_F(JpegCommands, OpenShowsThePhotoInBothWindowsAndReadsItsMetadata)
{
    const std::string File = Photo("exif-org/canon-ixus.jpg", "photo.jpg");
    Open(File);
    ASSERT_TRUE(Reports.empty()) << Reports.front();
    EXPECT_EQ(Form1->Image1->UprightSize(), QSize(640, 480));
    // One decode: the holder's picture shares the main window's pixels.
    EXPECT_TRUE(Form1->Image1->Picture().Bitmap().SharesPixelsWith(Form3->Image1->Picture().Bitmap()));
    EXPECT_EQ(Shown(), DecodedPixels(File));
    EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), File);
    EXPECT_EQ(Form1->ExifInfo1.Make, "Canon");
    EXPECT_EQ(Form1->ExifInfo1.Model, "Canon DIGITAL IXUS");
}

TEST_F(JpegCommands, MonoSavedOverTheOpenedFileKeepsItsMetadata)
{
    const std::string File = Photo("camera/Fujifilm_FinePix_E500.jpg", "photo.jpg");  // "MM" block, 59 x 100
    const TBytes Metadata = PayloadOf(File, 59, 100);
    Open(File);
    ClickMono();
    const TBytes Grey = Shown();
    ASSERT_NE(Grey, Unconverted());
    Form1->SavePictureDialog1->OnExecute = [](TPictureDialog&) { return true; };  // the user accepts the proposed name
    ClickSave();
    ASSERT_TRUE(Reports.empty()) << Reports.front();

    // The grey picture at quality 80 with the block built from what was read at open time; nothing
    // else in the folder.
    const TBytes Saved = ReadWholeFile(File);
    EXPECT_EQ(ExifPayloadAfterSoi(Saved), Metadata);
    EXPECT_GT(Psnr(DecodedPixels(File), Grey), 35);
    EXPECT_EQ(FolderContent(Temp.Path()), std::vector<std::string>{"photo.jpg"});
    // Saving changes neither the pictures nor the metadata held.
    EXPECT_EQ(Shown(), Grey);
    EXPECT_EQ(Form1->ExifInfo1.BuildExifPayload(59, 100), Metadata);
}

TEST_F(JpegCommands, LaterSavesCarryTheLastJpegOpenedEvenAfterABitmap)
{
    // Before any JPEG: the block of the empty fields.
    const std::string Bitmap = Temp.File("b.bmp");
    WriteBitmapPicture(Bitmap, 17, 9, Colourful);
    Open(Bitmap);
    SaveAs(Temp.File("first.jpg"));
    EXPECT_EQ(ExifPayloadAfterSoi(ReadWholeFile(Temp.File("first.jpg"))), PayloadOf("", 17, 9));

    const std::string A = Photo("exif-org/kodak-dc210.jpg", "a.jpg");
    Open(A);
    Open(Bitmap);
    ClickMono();
    SaveAs(Temp.File("second.jpg"));
    SaveAs(Temp.File("third.jpeg"));
    ASSERT_TRUE(Reports.empty()) << Reports.front();
    EXPECT_EQ(ExifPayloadAfterSoi(ReadWholeFile(Temp.File("second.jpg"))), PayloadOf(A, 17, 9));
    EXPECT_EQ(ExifPayloadAfterSoi(ReadWholeFile(Temp.File("third.jpeg"))), PayloadOf(A, 17, 9));
}

TEST_F(JpegCommands, DamagedJpegIsReportedAndTheWindowsKeepTheirPictures)
{
    const std::string Good = Photo("exif-org/canon-ixus.jpg", "good.jpg");
    Open(Good);
    ClickMono();
    const TBytes Grey = Shown(), Original = Unconverted();

    const TBytes Bytes = ReadWholeFile(Good);
    const std::string Cut = Temp.File("cut.jpg");  // ends inside its scan, without EOI
    WriteWholeFile(Cut, TBytes(Bytes.begin(), Bytes.begin() + std::ptrdiff_t(Bytes.size() / 2)));
    const std::string Text = Temp.File("text.jpg");
    WriteWholeFile(Text, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    for (const std::string& Damaged : {Cut, Text}) {
        SCOPED_TRACE(Damaged);
        Reports.clear();
        Open(Damaged);
        EXPECT_EQ(Reports.size(), 1u);
        EXPECT_EQ(Shown(), Grey);
        EXPECT_EQ(Unconverted(), Original);
        // The metadata is read only after a complete open.
        EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), Good);
        EXPECT_EQ(Form1->ExifInfo1.Make, "Canon");
    }
    EXPECT_EQ(Reports, std::vector<std::string>{TesselMessages::OpenFailed});
}

// A file that still gives its picture but has something wrong: the picture opens in both windows,
// its metadata is read, and one box says what was wrong.
TEST_F(JpegCommands, DamagedJpegThatStillGivesItsPictureOpensWithAWarning)
{
    const std::string Good = Photo("exif-org/canon-ixus.jpg", "good.jpg");
    TBytes Bytes = ReadWholeFile(Good);
    ASSERT_EQ(Bytes[Bytes.size() - 1], 0xD9);
    Bytes.resize(Bytes.size() - 2);
    const std::string NoEnd = Temp.File("no-eoi.jpg");
    WriteWholeFile(NoEnd, Bytes);
    Open(NoEnd);
    EXPECT_EQ(Reports, std::vector<std::string>{std::string("警告: ") + TesselMessages::WarnNoEndMarker});
    EXPECT_EQ(Shown(), DecodedPixels(Good));
    EXPECT_EQ(Unconverted(), DecodedPixels(Good));
    EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), NoEnd);
}

TEST_F(JpegCommands, FailedSavesAreReportedAndLoseNothing)
{
    // No picture yet: the menu item is disabled, and the command itself refuses to encode nothing.
    EXPECT_FALSE(Form1->S1->isEnabled());
    SaveAs(Temp.File("empty.jpg"));
    EXPECT_TRUE(Reports.empty());
    Guarded([] { Form1->S1Click(); });
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0], TesselMessages::NoPixels);
    EXPECT_FALSE(FileExists(Temp.File("empty.jpg")));

    const std::string File = Photo("exif-org/canon-ixus.jpg", "photo.jpg");
    Open(File);
    ClickMono();
    const TBytes Before = ReadWholeFile(File);
    const std::vector<std::string> Content = FolderContent(Temp.Path());

    // Into a folder that does not exist.
    const std::string Missing = Temp.File("missing/grey.jpg");
    SaveAs(Missing);
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_NE(Reports[1].find(Missing), std::string::npos) << Reports[1];
    EXPECT_FALSE(FileExists(Temp.File("missing")));

    // Over the opened file, with an EXIF step that fails: a Make of 70,000 characters makes a block
    // that an APP1 segment cannot hold. The message names the file the user chose.
    Form1->ExifInfo1.Make = std::string(70000, 'M');
    Form1->SavePictureDialog1->OnExecute = [](TPictureDialog&) { return true; };
    ClickSave();
    ASSERT_EQ(Reports.size(), 3u);
    EXPECT_NE(Reports[2].find(File + ":"), std::string::npos) << Reports[2];
    EXPECT_EQ(Reports[2].find(".monoka-"), std::string::npos) << Reports[2];
    EXPECT_EQ(ReadWholeFile(File), Before);
    EXPECT_EQ(FolderContent(Temp.Path()), Content);

    // Over the opened file, on a disk that takes only part of it: the box names the file and why.
    Form1->ExifInfo1.Make = "Canon";
    {
        const TFileSizeLimit Limit(5000);
        ClickSave();
    }
    ASSERT_EQ(Reports.size(), 4u);
    EXPECT_EQ(Reports[3], "ファイル " + File + " に書き込めません: ファイルが大きすぎます");
    EXPECT_EQ(ReadWholeFile(File), Before);
    EXPECT_EQ(FolderContent(Temp.Path()), Content);
}

TEST_F(JpegCommands, ProgressBarFollowsTheCodecAndNoOtherEventRunsMeanwhile)
{
    const std::string File = Photo("large/canon_sx60.jpg", "large.jpg");
    QProgressBar* Bar = Form1->ProgressBar1;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));  // a window not on screen yet paints nothing
    // Hidden at rest, but already given its place, so that showing it needs no layout pass.
    EXPECT_FALSE(Bar->isVisible());
    EXPECT_GE(Bar->width(), 100);

    // Counts the bar's paints, which a direct repaint delivers at once, and keeps the texts painted.
    struct TPaintCounter : QObject {
        QProgressBar* Bar;
        int Paints = 0;
        std::vector<QString> Painted;
        explicit TPaintCounter(QProgressBar* B) : Bar(B) {}
        bool eventFilter(QObject*, QEvent* Event) override
        {
            if (Event->type() == QEvent::Paint) {
                ++Paints;
                Painted.push_back(Bar->text());
            }
            return false;
        }
    } Counter(Bar);
    Bar->installEventFilter(&Counter);

    for (const bool Saving : {false, true}) {
        SCOPED_TRACE(Saving ? "save" : "open");
        std::vector<int> Values;
        bool Posted = false, PostedRanDuring = false, ShownDuring = true;
        int PaintsDuring = 0;
        // A queued call stands for a click that arrives while the command runs.
        QMetaObject::invokeMethod(qApp, [&] { Posted = true; }, Qt::QueuedConnection);
        const QMetaObject::Connection Watch = QObject::connect(Bar, &QProgressBar::valueChanged, [&](int Value) {
            Values.push_back(Value);
            PostedRanDuring |= Posted;
            ShownDuring &= Bar->isVisible();
            PaintsDuring = Counter.Paints;
        });
        Counter.Paints = 0;
        Counter.Painted.clear();
        const auto Start = std::chrono::steady_clock::now();
        if (Saving) SaveAs(Temp.File("large-grey.jpg"));
        else Open(File);
        const auto Took = std::chrono::steady_clock::now() - Start;
        QObject::disconnect(Watch);
        ASSERT_TRUE(Reports.empty()) << Reports.front();

        // From the stage texts' 0 up to the ending's 100 (resetting the bar afterwards is no value).
        Values.erase(std::remove_if(Values.begin(), Values.end(), [](int V) { return V < 0; }), Values.end());
        ASSERT_GE(Values.size(), 2u);
        EXPECT_TRUE(std::is_sorted(Values.begin(), Values.end()));
        EXPECT_EQ(Values.back(), 100);
        const QString Running = QString::fromUtf8(Saving ? TesselMessages::StageEncoding : TesselMessages::StageDecoding);
        EXPECT_TRUE(std::any_of(Counter.Painted.begin(), Counter.Painted.end(),
                                [&](const QString& S) { return S.startsWith(Running); }));
        // Moved and painted as the codec goes on, but not at every percentage: about once a
        // screen refresh (a sixtieth of a second), besides each stage's first value and the end
        // (the bar may paint itself once more when its value changes).
        EXPECT_LE(Values.size(), 5 + std::size_t(Took / std::chrono::milliseconds(16)));
        EXPECT_GE(PaintsDuring, 2);
        EXPECT_LE(PaintsDuring, 2 * int(Values.size()));
        EXPECT_FALSE(PostedRanDuring);
        EXPECT_TRUE(ShownDuring);
        // At rest again afterwards; the queued call runs once events are handled.
        EXPECT_FALSE(Bar->isVisible());
        EXPECT_EQ(Bar->value(), Bar->minimum() - 1);
        QApplication::processEvents();
        EXPECT_TRUE(Posted);
    }
    Bar->removeEventFilter(&Counter);
}

TEST_F(JpegCommands, SaveRunsFromTheMenuByKeyboard)
{
    Open(Photo("exif-org/canon-ixus.jpg", "photo.jpg"));
    bool Asked = false;
    Form1->SavePictureDialog1->OnExecute = [&](TPictureDialog&) {
        Asked = true;
        return false;
    };
    Form1->activateWindow();
    QApplication::setActiveWindow(Form1);
    QTest::keyClick(Form1, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([] { return Form1->F1->isVisible(); }, 2000));
    QTest::keyClick(Form1->F1, Qt::Key_S);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Asked; }, 2000));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(JpegCommands, DialogsPreviewJpegFiles)
{
    const std::string File = Photo("exif-org/canon-ixus.jpg", "photo.jpg");
    for (TPictureDialog* Dialog : {static_cast<TPictureDialog*>(Form1->OpenPictureDialog1.get()),
                                   static_cast<TPictureDialog*>(Form1->SavePictureDialog1.get())}) {
        const std::unique_ptr<QFileDialog> Qt = Dialog->CreateDialog(Form1);
        emit Qt->currentChanged(QString::fromStdString(File));
        bool SizeShown = false, PictureShown = false;
        // The preview is made off the dialog's thread.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (const QLabel* Label : Qt->findChildren<QLabel*>()) {
                    SizeShown |= Label->text() == QStringLiteral("(640 x 480)");
                    PictureShown |= Label->pixmap().size() == QSize(160, 120);
                }
                return SizeShown && PictureShown;
            },
            5000));
        EXPECT_TRUE(SizeShown);
        EXPECT_TRUE(PictureShown);
    }
}

TEST_F(JpegCommands, DesktopSavesTheBytesMonokaCliWrites)
{
    struct TCase {
        const char* Input;  // a corpus photo, or "" for a bitmap
        const char* Weights[3];
    };
    // The bitmap first: the desktop program has then read no metadata yet, as monoka-cli never has.
    const TCase Cases[] = {
        {"", {"289", "586", "114"}},
        {"exif-org/canon-ixus.jpg", {"289", "586", "114"}},
        {"camera/Konica_Minolta_DiMAGE_Z3.jpg", {"300", "-200", "900"}},
        {"exif-org/nikon-e950.jpg", {"1", "1", "1"}},
    };
    int N = 0;
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Input);
        const std::string Name = "in" + std::to_string(++N);
        std::string Input;
        if (*C.Input) {
            Input = Photo(C.Input, Name + ".jpg");
        } else {
            Input = Temp.File(Name + ".bmp");
            WriteBitmapPicture(Input, 37, 21, Colourful);
        }
        SetWeights(C.Weights[0], C.Weights[1], C.Weights[2]);
        Open(Input);
        ClickMono();
        const std::string Desktop = Temp.File(Name + "-desktop.jpg"), Cli = Temp.File(Name + "-cli.jpg");
        SaveAs(Desktop);
        ASSERT_TRUE(Reports.empty()) << Reports.front();

        std::string Output;
        ASSERT_EQ(RunCommand(ShellQuote(CliPath()) + " convert --weights " + C.Weights[0] + "," + C.Weights[1] + "," +
                                 C.Weights[2] + " -o " + ShellQuote(Cli) + " " + ShellQuote(Input),
                             &Output),
                  0)
            << Output;
        const TBytes Bytes = ReadWholeFile(Desktop);
        ASSERT_GT(Bytes.size(), 200u);
        EXPECT_EQ(Bytes, ReadWholeFile(Cli));
    }
}

TEST_F(JpegCommands, KeepingAllMetadataIsOffAtStartAndSavesTheBytesMonokaCliWrites)
{
    ASSERT_TRUE(Form1->M1->isCheckable());
    EXPECT_FALSE(Form1->M1->isChecked());
    EXPECT_TRUE(Form1->F1->actions().contains(Form1->M1));
    EXPECT_EQ(Form1->M1->text(), QStringLiteral("メタデータをすべて保持(&M)"));

    // Checked, a save carries the photo's whole metadata as convert --keep-metadata does; a
    // bitmap opened after it changes nothing of that, as with the described block.
    Form1->M1->trigger();
    ASSERT_TRUE(Form1->M1->isChecked());
    for (const char* Name : {"exif-org/fujifilm-dx10.jpg", "camera/Konica_Minolta_DiMAGE_Z3.jpg"}) {
        SCOPED_TRACE(Name);
        const std::string Input = Photo(Name, std::filesystem::path(Name).filename().string());
        Open(Input);
        ClickMono();
        const std::string Desktop = Temp.File("desktop.jpg"), Cli = Temp.File("cli.jpg");
        std::filesystem::remove(Desktop);
        std::filesystem::remove(Cli);
        SaveAs(Desktop);
        ASSERT_TRUE(Reports.empty()) << Reports.front();
        std::string Output;
        ASSERT_EQ(RunCommand(ShellQuote(CliPath()) + " convert --keep-metadata -o " + ShellQuote(Cli) + " " + ShellQuote(Input), &Output), 0)
            << Output;
        const TBytes Bytes = ReadWholeFile(Desktop);
        EXPECT_EQ(Bytes, ReadWholeFile(Cli));
        // Not the described block: the photo's own one, longer than the rebuilt subset.
        EXPECT_NE(ExifPayloadAfterSoi(Bytes), PayloadOf(Input, Form1->Image1->width(), Form1->Image1->height()));
    }

    // Unchecked again, the described block as before.
    Form1->M1->trigger();
    const std::string Input = Photo("exif-org/canon-ixus.jpg", "ixus.jpg");
    Open(Input);
    SaveAs(Temp.File("plain.jpg"));
    EXPECT_EQ(ExifPayloadAfterSoi(ReadWholeFile(Temp.File("plain.jpg"))), PayloadOf(Input, 640, 480));
}
