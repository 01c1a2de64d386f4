// ParametersTest.cpp: the weight edits with their up-down buttons and arrow keys, "defult",
// and "Mono", which always converts the unconverted picture kept by the holder window.
#include "GuiTestSupport.h"

#include "app/Commands.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <array>

using namespace monoka;
using namespace monoka::test;

namespace {

// Each test starts with fresh windows and its own temporary folder; Original holds the holder
// window's pixels right after opening, and the tests compare against it to show that the opened
// picture is never altered.
class Parameters : public TWindowsTest {
protected:
    // Opens a bitmap file of Width × Height through the open command.
    void OpenPicture(int Width, int Height, std::uint32_t (*Pixel)(int, int) = Colourful)
    {
        const std::string File = Temp.File("picture.bmp");
        WriteBitmapPicture(File, Width, Height, Pixel);
        // The file dialog's answer is set before the open command runs, so no dialog waits for a
        // person; any message box lands in Reports, which must stay empty for the open to count as
        // good.
        AnswerOpen(File);
        ClickOpen();
        ASSERT_TRUE(Reports.empty()) << Reports.front();
        Original = PixelsOf(Form3->Image1->Picture());
    }
    std::vector<std::uint8_t> Shown() { return PixelsOf(Form1->Image1->Picture()); }
    std::vector<std::uint8_t> Unconverted() { return PixelsOf(Form3->Image1->Picture()); }
    // Builds the expected grey from the holder's picture, never from the shown one, because Mono
    // converts the picture as opened.
    std::vector<std::uint8_t> GreyOfOriginal(const std::string& R, const std::string& G, const std::string& B)
    {
        return GreyOf(Form3->Image1->Picture().Bitmap(), R, G, B);
    }

    TTempDir Temp;
    std::vector<std::uint8_t> Original;
};

// Selects everything, deletes it, then sends the text key by key, so the edit reacts to each
// keystroke as it would for a person; an empty Text leaves the edit empty.
void Type(QLineEdit* Edit, const QString& Text)
{
    Edit->setFocus();
    Edit->selectAll();
    QTest::keyClick(Edit, Qt::Key_Delete);
    QTest::keyClicks(Edit, Text);
}

// Text as an input method hands it over: committed at once, not key by key.
void Commit(QLineEdit* Edit, const QString& Text)
{
    // insert() replaces the selection in one step, which lets full-width digits, a Unicode minus
    // sign and ideographic spaces arrive whole rather than through key events.
    Edit->setFocus();
    Edit->selectAll();
    Edit->insert(Text);
}

}  // namespace

TEST_F(Parameters, TypedTextStandsInTheEditAsTyped)
{
    Type(Form2->LabeledEdit1, QStringLiteral("1,000"));
    Type(Form2->LabeledEdit2, QStringLiteral("abc"));
    Type(Form2->LabeledEdit3, QString());
    EXPECT_EQ(Form2->WeightText(0), "1,000");
    EXPECT_EQ(Form2->WeightText(1), "abc");
    EXPECT_EQ(Form2->WeightText(2), "");
}

// Each case types a start value, then steps Times times; results stay within 0 to 1000, for
// example "999" stepped up three times stops at "1000", and "-7" stepped up gives "0".
TEST_F(Parameters, ArrowKeysAndUpDownButtonsStepFromTheTypedValueWithinZeroToThousand)
{
    enum TAction { KeyUp, KeyDown, ButtonUp, ButtonDown };
    struct TStepCase {
        const char* Typed;
        TAction Action;
        int Times;
        const char* Expected;
    };
    const TStepCase Cases[] = {
        {"500", KeyUp, 1, "501"},       {"500", KeyDown, 3, "497"},   {"500", ButtonUp, 2, "502"},
        {"500", ButtonDown, 1, "499"},  {"999", KeyUp, 3, "1000"},    {"999", ButtonUp, 2, "1000"},
        {"1", KeyDown, 3, "0"},         {"1", ButtonDown, 2, "0"},    {"0", KeyDown, 1, "0"},
        {"5000", ButtonUp, 1, "1000"},  {"-7", KeyUp, 1, "0"},        {"+12", KeyUp, 1, "13"},
        {"0999", KeyUp, 1, "1000"},
    };
    struct TPair {
        TLabeledEdit* Edit;
        TUpDown* UpDown;
    };
    const TPair Pairs[] = {{Form2->LabeledEdit1, Form2->UpDown1},
                           {Form2->LabeledEdit2, Form2->UpDown2},
                           {Form2->LabeledEdit3, Form2->UpDown3}};
    for (const auto& P : Pairs) {
        for (const auto& C : Cases) {
            // The action shows as its enum number (KeyUp is 0, ButtonDown is 3), so a failure
            // names the edit, the typed text and the action.
            SCOPED_TRACE(P.Edit->objectName().toStdString() + " " + C.Typed + " action " + std::to_string(C.Action));
            Type(P.Edit, QString::fromLatin1(C.Typed));
            for (int I = 0; I < C.Times; ++I) {
                switch (C.Action) {
                case KeyUp: QTest::keyClick(P.Edit, Qt::Key_Up); break;
                case KeyDown: QTest::keyClick(P.Edit, Qt::Key_Down); break;
                case ButtonUp: QTest::mouseClick(P.UpDown->UpButton(), Qt::LeftButton); break;
                case ButtonDown: QTest::mouseClick(P.UpDown->DownButton(), Qt::LeftButton); break;
                }
            }
            EXPECT_EQ(P.Edit->text(), QString::fromLatin1(C.Expected));
        }
    }
    // Only its own edit moves.
    Type(Form2->LabeledEdit1, QStringLiteral("10"));
    Type(Form2->LabeledEdit2, QStringLiteral("20"));
    QTest::mouseClick(Form2->UpDown1->UpButton(), Qt::LeftButton);
    EXPECT_EQ(Form2->LabeledEdit1->text(), QStringLiteral("11"));
    EXPECT_EQ(Form2->LabeledEdit2->text(), QStringLiteral("20"));
}

TEST_F(Parameters, StepFromTextThatIsNoNumberContinuesFromTheLastPosition)
{
    // The first up click starts from the default text 289 and gives 290; after "abc", the next
    // step continues from 290 to 291 rather than from zero.
    QTest::mouseClick(Form2->UpDown1->UpButton(), Qt::LeftButton);
    EXPECT_EQ(Form2->LabeledEdit1->text(), QStringLiteral("290"));
    Type(Form2->LabeledEdit1, QStringLiteral("abc"));
    QTest::keyClick(Form2->LabeledEdit1, Qt::Key_Up);
    EXPECT_EQ(Form2->LabeledEdit1->text(), QStringLiteral("291"));
}

TEST_F(Parameters, ThousandIsWrittenAsPlainDigitsThatTheConversionReads)
{
    Type(Form2->LabeledEdit1, QStringLiteral("999"));
    QTest::keyClick(Form2->LabeledEdit1, Qt::Key_Up);
    // WeightText gives the edit's text exactly as written, so this checks that stepping writes
    // 1000 with no group separator, which Mono could not read, as the "1,000" failing case further
    // down shows.
    ASSERT_EQ(Form2->WeightText(0), "1000");
    OpenPicture(5, 4);
    ClickMono();
    EXPECT_EQ(Shown(), GreyOfOriginal("1000", "586", "114"));
    EXPECT_NE(Shown(), Original);
}

TEST_F(Parameters, DefultPutsTheDefaultTextsBackWithoutConverting)
{
    OpenPicture(3, 2);
    Type(Form2->LabeledEdit1, QStringLiteral("1"));
    Type(Form2->LabeledEdit2, QStringLiteral("x"));
    Type(Form2->LabeledEdit3, QString());
    // The edits hold a valid "1", an unreadable "x" and an empty text; defult must put back all
    // three texts without running a conversion, so the shown picture still equals Original.
    ClickDefult();
    EXPECT_EQ(Form2->LabeledEdit1->text(), QStringLiteral("289"));
    EXPECT_EQ(Form2->LabeledEdit2->text(), QStringLiteral("586"));
    EXPECT_EQ(Form2->LabeledEdit3->text(), QStringLiteral("114"));
    EXPECT_EQ(Shown(), Original);
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Parameters, MonoShowsTheWorkedExamplePixels)
{
    // Red, green, blue in; blue, green, red out, with the default weights.
    static const std::uint32_t Row[] = {0xC86432, 0xFFFFFF, 0x010101, 0x000004};
    // Each pixel comes from Row by its X; the expected vector holds three bytes per pixel, twelve
    // for four pixels, with white kept as 255s and 0x000004 going to zeros.
    OpenPicture(4, 1, [](int X, int) { return Row[X]; });
    ClickMono();
    const std::vector<std::uint8_t> Expected = {124, 124, 123, 255, 255, 255, 1, 1, 2, 0, 0, 0};
    EXPECT_EQ(Shown(), Expected);
    EXPECT_EQ(Unconverted(), Original);
}

TEST_F(Parameters, MonoAlwaysConvertsTheUnconvertedPicture)
{
    OpenPicture(17, 9);
    ClickMono();
    const std::vector<std::uint8_t> First = Shown();
    EXPECT_EQ(First, GreyOfOriginal("289", "586", "114"));
    EXPECT_NE(First, Original);
    EXPECT_EQ(Unconverted(), Original);

    // A second Mono with the same weights must give the same grey, which holds only if it reads
    // the unconverted picture again.
    ClickMono();
    EXPECT_EQ(Shown(), First);
    EXPECT_EQ(Unconverted(), Original);

    // New weights convert the picture as opened, not the grey one shown.
    TBitmap FirstShown;
    // Assign takes its own copy of the first grey picture so that it stays fixed when the next
    // Mono replaces what the main window shows.
    FirstShown.Assign(&Form1->Image1->Picture().Bitmap());
    Type(Form2->LabeledEdit1, QStringLiteral("1000"));
    Type(Form2->LabeledEdit2, QStringLiteral("0"));
    Type(Form2->LabeledEdit3, QStringLiteral("0"));
    ClickMono();
    const std::vector<std::uint8_t> Second = Shown();
    EXPECT_EQ(Second, GreyOfOriginal("1000", "0", "0"));
    // Converting the grey picture again with these weights would differ, which proves the second
    // conversion started from the opened picture.
    EXPECT_NE(Second, GreyOf(FirstShown, "1000", "0", "0"));
    EXPECT_EQ(Unconverted(), Original);
    // The shown picture is the main window's own: the holder's is untouched by later changes.
    EXPECT_FALSE(Form1->Image1->Picture().Bitmap().SharesPixelsWith(Form3->Image1->Picture().Bitmap()));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Parameters, MonoWithWeightsThatCannotConvertSaysWhyAndKeepsThePicture)
{
    OpenPicture(6, 5);
    struct TCase {
        std::array<const char*, 3> Texts;
        const char* Reason;  // the message begins with the failing edit's label, then this
        QLineEdit* Focused;
    };
    const TCase Failing[] = {
        {{"abc", "586", "114"}, "R= の「abc」は整数ではありません", Form2->LabeledEdit1},
        {{"289", "", "114"}, "G= の重みが入力されていません", Form2->LabeledEdit2},
        {{"289", "586", "1.5"}, "B= の「1.5」は整数ではありません", Form2->LabeledEdit3},
        {{"1,000", "586", "114"}, "R= の「1,000」は整数ではありません", Form2->LabeledEdit1},
        {{"289", "99999999999", "114"}, "G= の「99999999999」は範囲外です", Form2->LabeledEdit2},
        {{"0", "0", "0"}, "R=、G=、B= の重みの合計が 0 なので", nullptr},
        {{"−1000", "43", "957"}, "R=、G=、B= の重みの合計が 0 なので", nullptr},  // D rounds to 0, S does not
    };
    for (const auto& C : Failing) {
        SCOPED_TRACE(std::string(C.Texts[0]) + "/" + C.Texts[1] + "/" + C.Texts[2]);
        // Defult followed by Mono first puts a grey picture on screen that differs from Original,
        // so a failed Mono that fell back to the colour picture would be caught.
        ClickDefult();
        ClickMono();
        const auto Grey = Shown();
        ASSERT_NE(Grey, Original);
        Commit(Form2->LabeledEdit1, QString::fromUtf8(C.Texts[0]));
        Commit(Form2->LabeledEdit2, QString::fromUtf8(C.Texts[1]));
        Commit(Form2->LabeledEdit3, QString::fromUtf8(C.Texts[2]));
        // Reports is cleared only after the setup Mono, so exactly one box must come from the Mono
        // with the bad weights.
        Reports.clear();
        ClickMono();
        ASSERT_EQ(Reports.size(), 1u);
        // rfind with position 0 matches only at the start, so the report must begin with Reason;
        // text after it may vary.
        EXPECT_EQ(Reports[0].rfind(C.Reason, 0), 0u) << Reports[0];
        // The picture on screen is the one shown before, never the colour picture as if converted.
        EXPECT_EQ(Shown(), Grey);
        EXPECT_EQ(Unconverted(), Original);
        // The edit at fault is ready to be typed over.
        if (C.Focused) {
            EXPECT_EQ(Form2->focusWidget(), C.Focused);
            // When the whole text is selected, the next keystroke replaces it.
            EXPECT_EQ(C.Focused->selectedText(), C.Focused->text());
        }
    }
}

TEST_F(Parameters, WeightsTypedInFullWidthOrWithSpacesConvertAsTheirNumbers)
{
    OpenPicture(6, 5);
    const std::array<const char*, 3> Typed[] = {
        {"２８９", "５８６", "１１４"}, {" 289", "586 ", "　１１４　"}, {"－５", "＋９００", "３００"}};
    const std::array<const char*, 3> Plain[] = {{"289", "586", "114"}, {"289", "586", "114"}, {"-5", "900", "300"}};
    for (std::size_t I = 0; I < std::size(Typed); ++I) {
        SCOPED_TRACE(Typed[I][0]);
        for (int Channel = 0; Channel < 3; ++Channel) {
            // A temporary array of the three edits is indexed by Channel, so channel 0 goes to R=,
            // 1 to G= and 2 to B=.
            Commit(std::array{Form2->LabeledEdit1, Form2->LabeledEdit2, Form2->LabeledEdit3}[Channel], QString::fromUtf8(Typed[I][Channel]));
        }
        ClickMono();
        EXPECT_EQ(Shown(), GreyOfOriginal(Plain[I][0], Plain[I][1], Plain[I][2]));
    }
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Parameters, ReturnInAWeightEditPressesMono)
{
    OpenPicture(6, 5);
    for (QLineEdit* Edit : {Form2->LabeledEdit1, Form2->LabeledEdit2, Form2->LabeledEdit3}) {
        ClickDefult();
        // Only the R= edit changes, but Return is pressed in each edit in turn, so every edit must
        // start the conversion with the same weights.
        Type(Form2->LabeledEdit1, QStringLiteral("1"));
        // Copies the holder's pixels back into the shown picture so that a conversion caused by
        // Return can be seen against Original.
        Form1->Image1->Picture().Bitmap().Assign(&Form3->Image1->Picture().Bitmap());
        ASSERT_EQ(Shown(), Original);
        QTest::keyClick(Edit, Qt::Key_Return);
        EXPECT_EQ(Shown(), GreyOfOriginal("1", "586", "114")) << Edit->objectName().toStdString();
    }
    EXPECT_TRUE(Reports.empty());
}

TEST_F(Parameters, MonoBeforeAnyFileLeavesTheMainWindowEmpty)
{
    // With no file opened there is nothing to convert; the picture stays empty, the image control
    // has size 0 by 0, and no box appears.
    ClickMono();
    EXPECT_TRUE(Form1->Image1->Picture().Empty());
    EXPECT_EQ(Form1->Image1->size(), QSize(0, 0));
    EXPECT_TRUE(Reports.empty());
}
