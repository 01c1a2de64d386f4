// PictureDialog.h: the open and save dialogs with a picture preview, set up by a filter text
// of "name|patterns|name|patterns…" pairs.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QFileDialog;
class QWidget;

namespace monoka {

// Qt's name filters for a filter text. The user sees each name exactly as written; Qt reads
// the patterns from the last parentheses, separated by spaces, so each name
// gets a parenthesised list of its patterns appended (empty patterns left out).
QStringList QtNameFilters(const std::string& Filter);

class TPictureDialog {
public:
    enum class TKind { Open, Save };
    explicit TPictureDialog(TKind Kind) : FKind(Kind) {}
    virtual ~TPictureDialog() = default;

    std::string Filter;
    std::string FileName;    // preset before Execute; the chosen name (UTF-8) after it
    std::string DefaultExt;  // appended, after a dot, to a name typed without extension
    // The folder of the last name chosen (UTF-8), kept across runs: where the dialog starts when
    // no name is preset.
    std::string Folder;

    // Stands in for the dialog when set: receives the dialog with its presets, sets FileName
    // and returns true as the user's choice or false as a cancel. Tests supply names this way.
    std::function<bool(TPictureDialog& Dialog)> OnExecute;

    // Shows the dialog modally; false when the user cancelled (FileName and Folder are then
    // unchanged). A choice also sets Folder, however it was made.
    bool Execute(QWidget* Parent);

    // The Qt dialog as Execute shows it, with its preview pane.
    std::unique_ptr<QFileDialog> CreateDialog(QWidget* Parent) const;

private:
    bool ExecuteDialog(QWidget* Parent);
    TKind FKind;
};

class TOpenPictureDialog : public TPictureDialog {
public:
    TOpenPictureDialog() : TPictureDialog(TKind::Open) {}
};

// Asks before replacing an existing file; the dialog is resizable.
class TSavePictureDialog : public TPictureDialog {
public:
    TSavePictureDialog() : TPictureDialog(TKind::Save) {}
};

}  // namespace monoka
