// FileCommandsTest.cpp: open and save of bitmap and PNG files through the menu, the name given
// by dropping a file, and failures reported as a message box while the windows keep their pictures.
#include "GuiTestSupport.h"

#include "app/Commands.h"
#include "codec/TesselMessages.h"
#include "platform/BitmapFile.h"

#include <QApplication>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

class FileCommands : public TWindowsTest {
protected:
    std::string Picture(const std::string& Name, int Width = 6, int Height = 5)
    {
        return ColourfulPictureFile(Temp, Name, Width, Height);
    }
    // A drag entering the window with the file, then the drop; false when the window refused the drag.
    static bool Drop(const std::string& File)
    {
        QMimeData Data;
        Data.setUrls({QUrl::fromLocalFile(QString::fromStdString(File))});
        QDragEnterEvent Enter(QPoint(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &Enter);
        if (!Enter.isAccepted()) return false;
        QDropEvent Dropped(QPointF(10, 10), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &Dropped);
        return true;
    }
    std::vector<std::uint8_t> Shown() { return PixelsOf(Form1->Image1->Picture()); }
    std::vector<std::uint8_t> Unconverted() { return PixelsOf(Form3->Image1->Picture()); }
    static std::vector<std::uint8_t> FilePixels(const std::string& File, bool Png = false)
    {
        TFileStream Stream(File, TFileMode::fmOpenRead);
        TBitmap Bitmap;
        if (Png) ReadPngFile(Stream, Bitmap);
        else ReadBitmapFile(Stream, Bitmap);
        return PixelsOf(Bitmap);
    }
    static std::vector<std::uint8_t> ColourfulPixels(int Width, int Height)
    {
        TBitmap Bitmap;
        FillBitmap(Bitmap, Width, Height, Colourful);
        return PixelsOf(Bitmap);
    }

    TTempDir Temp;
};

}  // namespace

TEST_F(FileCommands, OpenShowsTheBitmapAndGivesTheHolderTheSamePixels)
{
    Open(Picture("photo.bmp", 17, 9));
    ASSERT_TRUE(Reports.empty()) << Reports.front();
    EXPECT_EQ(Shown(), ColourfulPixels(17, 9));
    EXPECT_EQ(Form1->Image1->size(), QSize(17, 9));
    EXPECT_TRUE(Form1->Image1->Picture().Bitmap().SharesPixelsWith(Form3->Image1->Picture().Bitmap()));
}

TEST_F(FileCommands, OpenReadsBitmapFilesWhateverTheirNameButJpegNames)
{
    // The case-sensitive JPEG rule leaves ".Jpg" to the bitmap branch; PNG is read by its content.
    for (const char* Name : {"a.Jpg", "b.dat", "noextension", "c.BMP"}) {
        SCOPED_TRACE(Name);
        Open(Picture(Name, 3, 2));
        EXPECT_TRUE(Reports.empty());
        EXPECT_EQ(Shown(), ColourfulPixels(3, 2));
    }
}

TEST_F(FileCommands, CancelledDialogsChangeNothing)
{
    Open(Picture("photo.bmp"));
    ClickMono();
    const auto Before = Shown();
    AnswerOpen(std::nullopt);
    ClickOpen();
    AnswerSave(std::nullopt);
    ClickSave();
    EXPECT_EQ(Shown(), Before);
    EXPECT_EQ(Form1->OpenPictureDialog1->FileName, Temp.File("photo.bmp"));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FileCommands, SaveWritesTheShownPictureAsBitmapOrPngByName)
{
    const std::string Source = Picture("photo.bmp", 8, 8);
    Open(Source);
    ClickMono();
    const auto Grey = Shown();
    ASSERT_NE(Grey, ColourfulPixels(8, 8));

    SaveAs(Temp.File("grey.bmp"));
    EXPECT_EQ(SaveDialogPreset, Source);  // the save dialog proposes the file last opened
    EXPECT_EQ(FilePixels(Temp.File("grey.bmp")), Grey);

    // Other extensions keep to the bitmap format; .png writes a real PNG file.
    SaveAs(Temp.File("grey.txt"));
    EXPECT_EQ(FilePixels(Temp.File("grey.txt")), Grey);
    SaveAs(Temp.File("grey.png"));
    const auto Bytes = ReadWholeFile(Temp.File("grey.png"));
    ASSERT_GE(Bytes.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    EXPECT_EQ(FilePixels(Temp.File("grey.png"), true), Grey);

    // A PNG opens again to the same pixels.
    Open(Temp.File("grey.png"));
    EXPECT_EQ(Unconverted(), Grey);
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FileCommands, AcceptingTheProposedNameReplacesTheOpenedFile)
{
    const std::string Source = Picture("photo.bmp");
    Open(Source);
    ClickMono();
    Form1->SavePictureDialog1->OnExecute = [](TPictureDialog&) { return true; };  // the user accepts
    ClickSave();
    EXPECT_EQ(FilePixels(Source), Shown());
    EXPECT_NE(FilePixels(Source), Unconverted());
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FileCommands, SaveProposesTheLastFileThatOpenedNeverOneThatFailed)
{
    ClickSave();
    EXPECT_EQ(SaveDialogPreset, "");  // no picture shown yet
    const std::string Good = Picture("photo.bmp");
    Open(Good);
    ClickMono();
    const std::string Damaged = Temp.File("damaged.bmp");
    const std::vector<std::uint8_t> DamagedBytes = {'B', 'M', 0, 0, 1, 2};
    WriteWholeFile(Damaged, DamagedBytes);
    Open(Damaged);
    ASSERT_EQ(Reports.size(), 1u);
    Open(Temp.File("damaged.jpg"));  // missing, through the JPEG branch
    ASSERT_EQ(Reports.size(), 2u);
    // The user accepts what the dialog proposes: the photo's own file gets its grey picture,
    // and the damaged file is left alone.
    Form1->SavePictureDialog1->OnExecute = [this](TPictureDialog& Dialog) {
        SaveDialogPreset = Dialog.FileName;
        return true;
    };
    ClickSave();
    EXPECT_EQ(SaveDialogPreset, Good);
    EXPECT_EQ(ReadWholeFile(Damaged), DamagedBytes);
    EXPECT_EQ(FilePixels(Good), Shown());
    EXPECT_EQ(Reports.size(), 2u);
}

TEST_F(FileCommands, SaveWithoutAPictureWritesNothing)
{
    SaveAs(Temp.File("nothing.bmp"));
    ClickMono();
    SaveAs(Temp.File("empty.bmp"));
    EXPECT_FALSE(FileExists(Temp.File("nothing.bmp")));
    EXPECT_FALSE(FileExists(Temp.File("empty.bmp")));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(FileCommands, FailingOpenIsReportedAndTheWindowsKeepTheirPictures)
{
    Open(Picture("photo.bmp"));
    ClickMono();
    const auto Grey = Shown();
    const auto Original = Unconverted();

    const std::string Garbage = Temp.File("garbage.bmp");
    WriteWholeFile(Garbage, {'n', 'o', 't', ' ', 'a', ' ', 'b', 'i', 't', 'm', 'a', 'p'});
    Open(Garbage);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0].rfind(PlatformMessages::InvalidBitmap, 0), 0u) << Reports[0];

    Open(Temp.File("missing.bmp"));
    ASSERT_EQ(Reports.size(), 2u);
    EXPECT_NE(Reports[1].find("missing.bmp"), std::string::npos) << Reports[1];

    EXPECT_EQ(Shown(), Grey);
    EXPECT_EQ(Unconverted(), Original);
    // The program goes on: the next command works.
    ClickMono();
    EXPECT_EQ(Shown(), Grey);
}

TEST_F(FileCommands, JpegNamesTakeTheJpegBranchWhateverTheContent)
{
    Open(Picture("photo.bmp"));
    const auto Original = Shown();
    const char* Names[] = {"x.jpg", "x.JPG", "x.jpeg", "x.JPEG"};
    for (const char* Name : Names) {
        SCOPED_TRACE(Name);
        Reports.clear();
        // A readable bitmap under the name goes to the codec all the same, which refuses it.
        Open(Picture(Name));
        EXPECT_EQ(Reports, std::vector<std::string>{TesselMessages::OpenFailed});
        EXPECT_EQ(Shown(), Original);
        // Saved under the name: a JPEG file with its EXIF block right after SOI.
        SaveAs(Temp.File(std::string("out-") + Name));
        const auto Bytes = ReadWholeFile(Temp.File(std::string("out-") + Name));
        ASSERT_GE(Bytes.size(), 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + 4), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
        EXPECT_EQ(Reports.size(), 1u);
    }
}

TEST_F(FileCommands, DroppedFileOpensAsTheOpenCommandWould)
{
    const std::string File = Picture("dropped.bmp", 7, 3);
    ASSERT_TRUE(Drop(File));
    EXPECT_EQ(Shown(), ColourfulPixels(7, 3));
    EXPECT_EQ(Unconverted(), ColourfulPixels(7, 3));
    EXPECT_EQ(Form1->OpenPictureDialog1->FileName, File);

    // A dropped JPEG file goes through the codec, as an opened one does.
    const std::string Photo = Temp.File("dropped.jpg");
    std::filesystem::copy_file(CorpusDir() + "/exif-org/canon-ixus.jpg", Photo);
    ASSERT_TRUE(Drop(Photo));
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(Form1->Image1->UprightSize(), QSize(640, 480));
    EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), Photo);
}

TEST(ErrorReport, FailureIsShownInAMessageBoxHoldingTheExceptionText)
{
    // The real report, without the test's capture: a modal box that the program continues after.
    TForms Forms;
    Form1->show();
    TTempDir Temp;
    const std::string Garbage = Temp.File("garbage.bmp");
    WriteWholeFile(Garbage, {'B', 'M', 0, 0});
    Form1->OpenPictureDialog1->OnExecute = [&](TPictureDialog& Dialog) {
        Dialog.FileName = Garbage;
        return true;
    };
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
        auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!Box) return;
        Text = Box->text();
        Icon = Box->icon();
        Box->accept();
    });
    Form1->O1->trigger();
    EXPECT_TRUE(Text.startsWith(QString::fromUtf8(PlatformMessages::InvalidBitmap))) << Text.toStdString();
    EXPECT_EQ(Icon, QMessageBox::Critical);
}

TEST_F(FileCommands, FileNamedAtStartOpensAsTheOpenCommandWould)
{
    OpenFileFromArguments({QStringLiteral("monoka")});
    EXPECT_TRUE(Form1->Image1->Picture().Empty());
    const std::string File = Picture("start.bmp", 5, 4);
    OpenFileFromArguments({QStringLiteral("monoka"), QString::fromStdString(File)});
    EXPECT_EQ(Shown(), ColourfulPixels(5, 4));
    EXPECT_EQ(Unconverted(), ColourfulPixels(5, 4));
    const std::string Photo = Temp.File("start.jpeg");
    std::filesystem::copy_file(CorpusDir() + "/exif-org/canon-ixus.jpg", Photo);
    OpenFileFromArguments({QStringLiteral("monoka"), QString::fromStdString(Photo)});
    EXPECT_TRUE(Reports.empty());
    EXPECT_EQ(Form1->Image1->UprightSize(), QSize(640, 480));
    EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), Photo);
}

// HEIC and WebP photos (made by heif-enc and cwebp, given an Orientation of 6 by exiftool) open by
// their bytes through the dialog, a drop and the command line, under any name, upright: the WebP
// is turned by the view as its Orientation says, the HEIC was turned by its decoder (none to do
// here) and shows as it is, its Orientation read as 1.
TEST_F(FileCommands, PhotosOfOtherFormatsOpenUprightHoweverTheyAreGiven)
{
    const std::string Png = Temp.File("source.png");
    {
        TBitmap Source;
        FillBitmap(Source, 17, 9, Colourful);
        TFileStream Out(Png, TFileMode::fmCreate);
        WritePngFile(Out, Source);
    }
    const std::string Heic = Temp.File("phone.heic"), Webp = Temp.File("web.jpg");
    std::string Log;
    // exiftool writes a file of its real name only: the WebP is named .jpg afterwards.
    const std::string Named = Temp.File("web.webp");
    ASSERT_EQ(RunCommand("heif-enc -q 90 " + ShellQuote(Png) + " -o " + ShellQuote(Heic) + " && cwebp -quiet -lossless " + ShellQuote(Png) +
                             " -o " + ShellQuote(Named) + " && exiftool -q -overwrite_original -Orientation#=6 " + ShellQuote(Heic) + " " +
                             ShellQuote(Named) + " && mv " + ShellQuote(Named) + " " + ShellQuote(Webp),
                         &Log),
              0)
        << Log;
    const std::pair<std::string, QSize> Photos[] = {{Heic, QSize(17, 9)}, {Webp, QSize(9, 17)}};
    for (const auto& [File, Upright] : Photos) {
        SCOPED_TRACE(File);
        Open(File);
        EXPECT_TRUE(Reports.empty()) << Reports.front();
        EXPECT_EQ(Form1->Image1->UprightSize(), Upright);
        EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), File);
        EXPECT_EQ(OrientationToExif(Form1->ExifInfo1.Orientation), File == Heic ? 1 : 6);
        // The lossless WebP's pixels are the source's, as stored.
        if (File == Webp) {
            EXPECT_EQ(Shown(), ColourfulPixels(17, 9));
        }

        OpenFileFromArguments({QStringLiteral("monoka"), QString::fromStdString(Png)});
        ASSERT_TRUE(Drop(File));
        EXPECT_EQ(Form1->Image1->UprightSize(), Upright);
        OpenFileFromArguments({QStringLiteral("monoka"), QString::fromStdString(Png)});
        OpenFileFromArguments({QStringLiteral("monoka"), QString::fromStdString(File)});
        EXPECT_EQ(Form1->Image1->UprightSize(), Upright);
        EXPECT_EQ(Form1->ExifInfo1.ImageFileName(), File);
    }
}
