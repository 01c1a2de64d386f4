// GuiTestSupport.h: the application object of the GUI tests, fresh windows for each test, and
// captured error reports and dialog answers in place of anything that would wait for a person.
#pragma once

#include "app/gui/Application.h"
#include "app/gui/HolderForm.h"
#include "app/gui/MainForm.h"
#include "app/gui/ParamsForm.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace monoka::test {

// The three windows as the program creates them, with the main window shown, every message
// box captured in Reports, and both dialogs answered by AnswerOpen / AnswerSave.
class TWindowsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The next open or save dialog returns this name (nullopt: the user cancels).
    // The name the save dialog was preset with is kept in SaveDialogPreset.
    void AnswerOpen(std::optional<std::string> FileName);
    void AnswerSave(std::optional<std::string> FileName);

    // Runs the commands as the user does: through the menu item and the button.
    void ClickOpen() { Form1->O1->trigger(); }
    void ClickSave() { Form1->S1->trigger(); }
    void ClickMono();
    void ClickDefult();
    // The open and save commands through their menu items, the dialog answering File.
    void Open(const std::string& File);
    void SaveAs(const std::string& File);

    std::vector<std::string> Reports;
    std::string SaveDialogPreset;
    std::unique_ptr<TForms> Forms;
};

// A picture of Width × Height with pixel (x, y) = Pixel(x, y) as 0xRRGGBB, written as a bitmap file.
void WriteBitmapPicture(const std::string& FileName, int Width, int Height, std::uint32_t (*Pixel)(int X, int Y));
// A small picture with distinct colours in every pixel.
std::uint32_t Colourful(int X, int Y);
// Name in Dir, written as a bitmap file of Width × Height Colourful pixels; the file's path.
std::string ColourfulPictureFile(const test::TTempDir& Dir, const std::string& Name, int Width, int Height);

// A copy of the corpus photo CorpusName as Name in Dir; the copy's path.
std::string CorpusPhotoCopy(const test::TTempDir& Dir, const std::string& CorpusName, const std::string& Name);

// The 24-bit rows of a bitmap, for comparing pictures.
std::vector<std::uint8_t> PixelsOf(TBitmap& Bitmap);
std::vector<std::uint8_t> PixelsOf(TPicture& Picture);
// The grey picture that ConvertToGrey makes of Bitmap with the given weight texts.
std::vector<std::uint8_t> GreyOf(TBitmap& Bitmap, const std::string& R, const std::string& G, const std::string& B);

}  // namespace monoka::test
