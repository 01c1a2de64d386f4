// MainForm.h: the main window "Mono化": shows the current picture and carries the file menu.
#pragma once

#include "app/gui/PictureDialog.h"
#include "app/gui/PictureView.h"
#include "app/gui/Settings.h"
#include "exif/ExifInfo.h"

#include <QMainWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QScrollArea;
class QSettings;
class QStatusBar;

namespace monoka {

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    TPictureView* Image1;
    QMenuBar* MainMenu1;
    QMenu* F1;
    QAction* O1;
    QAction* S1;
    QAction* M1;  // checkable: JPEG saves keep the photo's whole metadata
    QAction* B1;  // 一括変換: many photos into a folder with the standing weights
    QAction* X1;  // 終了: closes the main window, which ends the program
    // The view menu: the parameters window again after it was closed, and the picture's scale.
    QMenu* V1;
    QAction* P1;
    QAction* FitToWindow1;  // 全体表示: the whole picture in the window
    QAction* ActualSize1;   // 等倍: a screen pixel for each picture pixel
    QAction* ZoomIn1;
    QAction* ZoomOut1;
    // Checkable, off at start: every usable weight change does what "Mono" does.
    QAction* LivePreview1;
    // Checkable: the photo as opened in place of its grey picture while checked; the key
    // CompareKey held down checks it for as long as it is held.
    QAction* Compare1;
    static constexpr int CompareKey = Qt::Key_Backslash;
    // The presets: the built-in ones, the user's own, saving the standing weights as one and
    // deleting one.
    QMenu* PresetMenu1;
    QAction* SavePreset1;
    QMenu* DeletePreset1;
    std::unique_ptr<TOpenPictureDialog> OpenPictureDialog1;
    std::unique_ptr<TSavePictureDialog> SavePictureDialog1;
    // The metadata of the last JPEG file opened, written into every JPEG save. Its read-error
    // event stays unattached: a file without metadata is not a failure.
    TExifInfo ExifInfo1;
    // The codec's progress during the JPEG branches: the stage text and percentage, repainted at
    // once, since no event is handled while a command runs.
    QStatusBar* StatusBar1;
    QProgressBar* ProgressBar1;
    // The shown picture's file name, its upright size and the view's scale.
    QLabel* StatusLabel1;
    // Which picture is shown: the photo as opened or its grey picture.
    QLabel* StatusLabel2;

    // Asks for the name of a new preset (nullopt: cancelled); a dialog unless a test sets it.
    std::function<std::optional<QString>()> OnAskPresetName;
    const std::vector<TUserPreset>& UserPresets() const { return FUserPresets; }
    // Saves the standing weights under Name (replacing a preset of that name); refuses, with the
    // conversion's message, weights that cannot convert. Deletes the user's preset of that name.
    void SaveUserPreset(const QString& Name);
    void DeleteUserPreset(const QString& Name);

    // The comparison with the photo as opened; ending it shows the grey picture again.
    void BeginCompare();
    void EndCompare();
    bool Comparing() const { return FComparing; }
    // "Mono" has replaced the shown picture by a grey one.
    void PictureConverted();
    // A weight edit changed: with the live preview on, "Mono" follows.
    void WeightsEdited()
    {
        if (LivePreview1->isChecked()) ScheduleLivePreview();
    }

    // The kept settings: read once both windows exist, written when the program ends.
    void LoadSettings(QSettings& Settings);
    void SaveSettings(QSettings& Settings) const;

    // The handlers. They catch nothing: a failure ends the command and the connection that
    // called it reports it.
    void O1Click();
    void S1Click();
    void B1Click();
    void FormResize();

    // The open command after its dialog, also used for a name given at start and a dropped file.
    void OpenFile(const std::string& FileName);

    QScrollArea* ClientArea() const { return FClientArea; }
    // The file the shown picture was opened from: what the save dialog proposes ("" while no
    // picture is shown).
    const std::string& ShownFileName() const { return FShownFileName; }

    // The view's scale: the whole picture fitted into the window (aspect kept, never enlarged; followed when the
    // window or the picture changes size), a given scale, or the next step up or down the scales
    // (Anchor, in the view's client area, stays over the same point of the picture).
    bool FitsToWindow() const { return FFitToWindow; }
    void FitToWindow();
    void ShowAtScale(double Scale);
    void ZoomStep(int Steps, QPoint Anchor);

protected:
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    // Returns the decoder's warnings, shown once the window shows the new picture.
    std::vector<std::string> OpenJpegFile(const std::string& FileName);
    void RebuildPresetMenu();
    void StoreUserPresets();
    // The live preview: changes coalesce into one conversion, run once the events that came
    // while the last one ran have been handled, with the weights that stand then.
    void ScheduleLivePreview();
    void RunLivePreview();
    void SaveJpegFile(const std::string& FileName);
    // The codec's progress notification, shown in ProgressBar1.
    void TesselProgress(TGraphic* Sender, TProgressStage Stage, int PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg);
    void ClearProgress();
    // Paints both windows now, while the command holds the thread: what a dialog left behind
    // before a decode, the new picture after it.
    void RepaintNow();
    // After a successful open: the view upright and fitted when larger than the window.
    void PictureOpened(const std::string& FileName, int Orientation);
    void SetScale(double Scale, QPoint Anchor);
    double FitScale() const;
    QPoint ViewportCentre() const;
    void UpdateStatus();

    QScrollArea* FClientArea;
    QActionGroup* FScaleGroup;
    std::string FShownFileName;
    bool FFitToWindow = false;
    int FWheelDelta = 0;  // Ctrl+wheel turns short of a notch
    std::string FProgressText;  // the stage text ProgressBar1 shows
    std::chrono::steady_clock::time_point FProgressPainted;  // when ProgressBar1 was last painted
    std::vector<TUserPreset> FUserPresets;
    bool FLivePending = false;
    bool FShowingGrey = false;   // the shown picture came from "Mono"
    bool FComparing = false;
    bool FParamsVisible = true;  // the parameters window's state when the main window closed
    TPicture FBeforeCompare;     // the grey picture while the photo is shown in its place
};

extern TForm1* Form1;

}  // namespace monoka
