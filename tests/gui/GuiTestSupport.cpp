// GuiTestSupport.cpp: one application object for the whole test program, on Qt's offscreen platform.
#include "GuiTestSupport.h"

#include "app/Grey.h"
#include "app/gui/ErrorReport.h"
#include "app/gui/Settings.h"
#include "codec/Tessel.h"
#include "platform/BitmapFile.h"
#include "platform/JPEGImage.h"

#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <filesystem>

namespace monoka::test {

namespace {

// A test-wide gtest environment: SetUp runs once before the first test and TearDown once after the
// last, so every test shares this one application object.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // No window may need a display or a person: everything renders offscreen.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static, so the argument count and strings stay alive as long as the application object
        // that is given them.
        static int Argc = 1;
        static char Name[] = "monoka_gui_tests";
        static char* Argv[] = {Name, nullptr};
        FApplication = std::make_unique<TApplication>(Argc, Argv);
        // The kept settings go to a folder of the test run's own, never the user's.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(FSettingsDir.Path()));
        // The formats the program registers at start, in its order: JPEG names find the codec.
        RegisterPlatformFileFormats();
        RegisterJpegImageFormat();
        FTesselFormat = std::make_unique<TTesselFormatRegistration>();
    }
    // Undone in the reverse order of SetUp: the JPEG codec's registration goes before the
    // application it was made under.
    void TearDown() override
    {
        FTesselFormat.reset();
        FApplication.reset();
    }

private:
    TTempDir FSettingsDir;
    std::unique_ptr<TApplication> FApplication;
    std::unique_ptr<TTesselFormatRegistration> FTesselFormat;
};

// Registering during static initialisation puts the environment in place before any test runs;
// gtest owns and deletes it, and the variable exists only to make the call.
[[maybe_unused]] ::testing::Environment* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

}  // namespace

// Reports are captured before the windows exist and the settings are emptied before TForms reads
// them, so the windows start as on a first run and nothing ever opens a real message box.
void TWindowsTest::SetUp()
{
    SetErrorReport([this](const std::string& Message) { Reports.push_back(Message); });
    // Each test starts as the program's first start does, with nothing kept.
    OpenSettings()->clear();
    Forms = std::make_unique<TForms>();
    Form1->show();
    AnswerOpen(std::nullopt);
    AnswerSave(std::nullopt);
}

void TWindowsTest::TearDown()
{
    // The windows are destroyed while the capture is still set, so a report made while they close
    // still lands in Reports.
    Forms.reset();
    SetErrorReport(nullptr);
}

void TWindowsTest::AnswerOpen(std::optional<std::string> FileName)
{
    // FileName is captured by value; returning false is the user cancelling, and the dialog's name
    // is then left as it was.
    Form1->OpenPictureDialog1->OnExecute = [FileName](TPictureDialog& Dialog) {
        if (!FileName) return false;
        Dialog.FileName = *FileName;
        return true;
    };
}

void TWindowsTest::AnswerSave(std::optional<std::string> FileName)
{
    // The preset is recorded before the answer is given, so even a cancelled save shows which name
    // was proposed.
    Form1->SavePictureDialog1->OnExecute = [this, FileName](TPictureDialog& Dialog) {
        SaveDialogPreset = Dialog.FileName;
        if (!FileName) return false;
        Dialog.FileName = *FileName;
        return true;
    };
}

void TWindowsTest::Open(const std::string& File)
{
    AnswerOpen(File);
    ClickOpen();
}

void TWindowsTest::SaveAs(const std::string& File)
{
    AnswerSave(File);
    ClickSave();
}

std::string CorpusPhotoCopy(const test::TTempDir& Dir, const std::string& CorpusName, const std::string& Name)
{
    const std::string File = Dir.File(Name);
    std::filesystem::copy_file(CorpusDir() + "/" + CorpusName, File);
    return File;
}

void TWindowsTest::ClickMono() { QTest::mouseClick(Form2->Button1, Qt::LeftButton); }
void TWindowsTest::ClickDefult() { QTest::mouseClick(Form2->Button2, Qt::LeftButton); }

void WriteBitmapPicture(const std::string& FileName, int Width, int Height, std::uint32_t (*Pixel)(int X, int Y))
{
    TBitmap Bitmap;
    FillBitmap(Bitmap, Width, Height, Pixel);
    TFileStream Stream(FileName, TFileMode::fmCreate);
    WriteBitmapFile(Stream, Bitmap);
}

// Each channel is a linear function of X and Y, taken mod 256. For example, (1, 2) gives red 47,
// green 193 and blue 293 & 0xFF = 37, which is 0x2FC125.
std::uint32_t Colourful(int X, int Y)
{
    return (std::uint32_t(40 * X + 7) & 0xFF) << 16 | (std::uint32_t(90 * Y + 13) & 0xFF) << 8 |
           (std::uint32_t(31 * (X + Y) + 200) & 0xFF);
}

std::string ColourfulPictureFile(const test::TTempDir& Dir, const std::string& Name, int Width, int Height)
{
    const std::string File = Dir.File(Name);
    WriteBitmapPicture(File, Width, Height, Colourful);
    return File;
}

// RowBytes() bytes of each row, from the top row down, so two pictures compare equal only when
// their sizes and row layouts match.
std::vector<std::uint8_t> PixelsOf(TBitmap& Bitmap)
{
    std::vector<std::uint8_t> Pixels;
    for (int Y = 0; Y < Bitmap.GetHeight(); ++Y) {
        const std::uint8_t* Row = Bitmap.ConstScanLine(Y);
        Pixels.insert(Pixels.end(), Row, Row + Bitmap.RowBytes());
    }
    return Pixels;
}

std::vector<std::uint8_t> PixelsOf(TPicture& Picture)
{
    // A picture with no graphic gives the same empty vector as a bitmap with no rows.
    if (!Picture.Graphic()) return {};
    return PixelsOf(Picture.Bitmap());
}

std::vector<std::uint8_t> GreyOf(TBitmap& Bitmap, const std::string& R, const std::string& G, const std::string& B)
{
    // A copy, because its handle is released to ConvertToGrey; the caller's Bitmap stays as it
    // was, and Grey takes ownership of the result.
    TBitmap Copy;
    Copy.Assign(&Bitmap);
    TBitmap Grey;
    Grey.SetHandle(ConvertToGrey(Copy.ReleaseHandle(), TFixedWeights(R, G, B)));
    return PixelsOf(Grey);
}

}  // namespace monoka::test
