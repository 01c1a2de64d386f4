// PresetsLiveCompareTest.cpp: the プリセット menu (built-in figures into the edits, the user's own
// saved, chosen and deleted), the live preview (every usable change converts, changes coalesce,
// a half-typed number changes nothing and shows no box) and the comparison with the photo as
// opened (a held key or the menu item, the status bar naming what is shown).
#include "GuiTestSupport.h"

#include "app/Presets.h"

#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace monoka;
using namespace monoka::test;

namespace {

using TBytes = std::vector<std::uint8_t>;

class PresetsLiveCompare : public TWindowsTest {
protected:
    void OpenColourful()
    {
        AnswerOpen(ColourfulPictureFile(Temp, "photo.bmp", 23, 17));
        ClickOpen();
        ASSERT_FALSE(Form1->Image1->Picture().Empty());
    }
    std::vector<std::string> Edits() const
    {
        return {Form2->WeightText(0), Form2->WeightText(1), Form2->WeightText(2)};
    }
    QAction* MenuItem(const QString& Label) const
    {
        for (QAction* A : Form1->PresetMenu1->actions()) {
            if (A->text().section(QLatin1Char('\t'), 0, 0) == Label) return A;
        }
        return nullptr;
    }
    TBytes Shown() { return PixelsOf(Form1->Image1->Picture()); }
    TBytes Photo() { return PixelsOf(Form3->Image1->Picture()); }
    TBytes GreyWith(const std::vector<std::string>& W) { return GreyOf(Form3->Image1->Picture().Bitmap(), W[0], W[1], W[2]); }

    TTempDir Temp;
};

}  // namespace

TEST_F(PresetsLiveCompare, EveryBuiltInPresetPutsItsFiguresIntoTheEdits)
{
    const auto Presets = BuiltInPresets();
    ASSERT_STREQ(Presets[0].Name, "standard");
    EXPECT_EQ(Presets[0].Red, 289);
    EXPECT_EQ(Presets[0].Green, 586);
    EXPECT_EQ(Presets[0].Blue, 114);
    for (const TWeightPreset& Preset : Presets) {
        // Every preset converts: the weights pass the check the "Mono" button makes.
        EXPECT_EQ(CheckWeights(TFixedWeights(std::to_string(Preset.Red), std::to_string(Preset.Green), std::to_string(Preset.Blue))).Fault,
                  TWeightFault::None)
            << Preset.Name;
        QAction* Item = MenuItem(QString::fromUtf8(Preset.Label));
        ASSERT_NE(Item, nullptr) << Preset.Label;
        Item->trigger();
        EXPECT_EQ(Edits(), (std::vector<std::string>{std::to_string(Preset.Red), std::to_string(Preset.Green), std::to_string(Preset.Blue)}))
            << Preset.Name;
    }
    // Choosing does not convert while the live preview is off: the picture waits for "Mono".
    OpenColourful();
    MenuItem(QStringLiteral("赤フィルター"))->trigger();
    QApplication::processEvents();
    EXPECT_EQ(Shown(), Photo());
    ClickMono();
    EXPECT_EQ(Shown(), GreyWith({"1000", "150", "-150"}));
    EXPECT_TRUE(Reports.empty());
}

TEST_F(PresetsLiveCompare, UsersPresetsAreSavedChosenDeletedAndKeptAcrossRuns)
{
    std::optional<QString> Answer = QStringLiteral("夕景 & 空");
    Form1->OnAskPresetName = [&] { return Answer; };
    Form2->LabeledEdit1->setText(QStringLiteral("２００"));
    Form2->LabeledEdit2->setText(QStringLiteral("500"));
    Form2->LabeledEdit3->setText(QStringLiteral(" -30"));
    Form1->SavePreset1->trigger();
    ASSERT_EQ(Form1->UserPresets().size(), 1u);
    EXPECT_EQ(Form1->UserPresets()[0].Red, 200);
    EXPECT_EQ(Form1->UserPresets()[0].Blue, -30);
    // Weights that cannot convert are refused with the conversion's message, and nothing is saved;
    // a cancelled name saves nothing either.
    Form2->LabeledEdit2->setText(QStringLiteral("x"));
    Answer = QStringLiteral("壊れた");
    Form1->SavePreset1->trigger();
    EXPECT_EQ(Reports.size(), 1u);
    Answer.reset();
    ClickDefult();
    Form1->SavePreset1->trigger();
    EXPECT_EQ(Form1->UserPresets().size(), 1u);

    // The next run offers it, and choosing it puts its numbers into the edits.
    Forms.reset();
    Forms = std::make_unique<TForms>();
    ASSERT_EQ(Form1->UserPresets().size(), 1u);
    QAction* Item = MenuItem(QStringLiteral("夕景 && 空"));
    ASSERT_NE(Item, nullptr);
    Item->trigger();
    EXPECT_EQ(Edits(), (std::vector<std::string>{"200", "500", "-30"}));

    ASSERT_TRUE(Form1->DeletePreset1->isEnabled());
    ASSERT_EQ(Form1->DeletePreset1->actions().size(), 1);
    Form1->DeletePreset1->actions()[0]->trigger();
    EXPECT_TRUE(Form1->UserPresets().empty());
    EXPECT_FALSE(Form1->DeletePreset1->isEnabled());
    Forms.reset();
    Forms = std::make_unique<TForms>();
    EXPECT_TRUE(Form1->UserPresets().empty());
    EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(PresetsLiveCompare, LivePreviewConvertsEveryUsableChangeOnceAndIgnoresHalfTypedNumbers)
{
    OpenColourful();
    // Off at start: typing changes nothing shown.
    EXPECT_FALSE(Form1->LivePreview1->isChecked());
    Form2->LabeledEdit1->setText(QStringLiteral("700"));
    QApplication::processEvents();
    EXPECT_EQ(Shown(), Photo());

    QSignalSpy Conversions(Form2, &TForm2::Converted);
    Form1->LivePreview1->trigger();  // switching it on shows the standing weights' picture
    QApplication::processEvents();
    EXPECT_EQ(Conversions.size(), 1);
    EXPECT_EQ(Shown(), GreyWith({"700", "586", "114"}));
    EXPECT_EQ(Form1->StatusLabel2->text(), QStringLiteral("グレー"));

    // Changes that arrive before the picture is made are taken together by one conversion, with
    // the weights that stand when it runs; a preset is three changes at once.
    Conversions.clear();
    Form2->LabeledEdit1->setText(QStringLiteral("1"));
    Form2->LabeledEdit2->setText(QStringLiteral("2"));
    Form2->UpDown3->Step(1);
    QApplication::processEvents();
    EXPECT_EQ(Conversions.size(), 1);
    EXPECT_EQ(Shown(), GreyWith({"1", "2", "115"}));
    Conversions.clear();
    for (const TWeightPreset& Preset : BuiltInPresets()) {
        if (std::string_view(Preset.Name) == "ilford-hp5") Form2->SetWeights(Preset.Red, Preset.Green, Preset.Blue);
    }
    QApplication::processEvents();
    EXPECT_EQ(Conversions.size(), 1);
    EXPECT_EQ(Shown(), GreyWith({"230", "370", "400"}));

    // Typed keys, as a person types: an emptied edit or a lone minus sign leaves the picture and
    // shows no box; the finished number converts.
    const TBytes Before = Shown();
    Form2->LabeledEdit2->selectAll();
    QTest::keyClick(Form2->LabeledEdit2, Qt::Key_Backspace);
    QApplication::processEvents();
    EXPECT_EQ(Shown(), Before);
    QTest::keyClicks(Form2->LabeledEdit2, QStringLiteral("-"));
    QApplication::processEvents();
    EXPECT_EQ(Shown(), Before);
    QTest::keyClicks(Form2->LabeledEdit2, QStringLiteral("40"));
    QApplication::processEvents();
    EXPECT_EQ(Shown(), GreyWith({"230", "-40", "400"}));
    EXPECT_TRUE(Reports.empty());
    // "Mono" still says why it cannot convert.
    Form2->LabeledEdit2->clear();
    ClickMono();
    EXPECT_EQ(Reports.size(), 1u);

    // A photo opened while it is on is shown grey, with the weights standing.
    Form2->LabeledEdit2->setText(QStringLiteral("600"));
    AnswerOpen(ColourfulPictureFile(Temp, "second.bmp", 9, 31));
    ClickOpen();
    QApplication::processEvents();
    EXPECT_EQ(Shown(), GreyWith({"230", "600", "400"}));
}

TEST_F(PresetsLiveCompare, HeldKeyOrMenuItemShowsThePhotoAsOpenedAndSaveStillWritesTheGreyPicture)
{
    OpenColourful();
    EXPECT_EQ(Form1->StatusLabel2->text(), QStringLiteral("元の写真"));
    ClickMono();
    const TBytes Grey = Shown();
    ASSERT_NE(Grey, Photo());
    EXPECT_EQ(Form1->StatusLabel2->text(), QStringLiteral("グレー"));

    // Held in the main window, then in a weight edit of the parameters window (which does not
    // take the key as text); repeats while held change nothing.
    for (QWidget* Target : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2->LabeledEdit1)}) {
        const QString Text = Form2->LabeledEdit1->text();
        QTest::keyPress(Target, Qt::Key_Backslash);
        EXPECT_EQ(Shown(), Photo());
        EXPECT_EQ(Form1->StatusLabel2->text(), QStringLiteral("元の写真"));
        EXPECT_TRUE(Form1->Compare1->isChecked());
        QKeyEvent Repeat(QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, QStringLiteral("\\"), true);
        QApplication::sendEvent(Target, &Repeat);
        EXPECT_EQ(Shown(), Photo());
        QTest::keyRelease(Target, Qt::Key_Backslash);
        EXPECT_EQ(Shown(), Grey);
        EXPECT_EQ(Form1->StatusLabel2->text(), QStringLiteral("グレー"));
        EXPECT_FALSE(Form1->Compare1->isChecked());
        EXPECT_EQ(Form2->LabeledEdit1->text(), Text);
    }

    // The menu item holds the comparison until it is chosen again; a save meanwhile writes the
    // grey picture and ends the comparison.
    Form1->Compare1->trigger();
    EXPECT_EQ(Shown(), Photo());
    AnswerSave(Temp.File("saved.bmp"));
    ClickSave();
    EXPECT_FALSE(Form1->Compare1->isChecked());
    EXPECT_EQ(Shown(), Grey);
    TBitmap Saved;
    Saved.LoadFromFile(Temp.File("saved.bmp"));
    EXPECT_EQ(PixelsOf(Saved), Grey);
    // "Mono" during a comparison shows the new grey picture, not the photo.
    Form1->Compare1->trigger();
    Form2->LabeledEdit1->setText(QStringLiteral("100"));
    ClickMono();
    EXPECT_FALSE(Form1->Comparing());
    EXPECT_EQ(Shown(), GreyWith({"100", "586", "114"}));
    EXPECT_TRUE(Reports.empty());
}
