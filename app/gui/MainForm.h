// MainForm.h: the main window "Mono化": shows the current picture and carries the file menu.
#pragma once

#include "app/gui/PictureDialog.h"
#include "app/gui/PictureView.h"
#include "exif/ExifInfo.h"

#include <QMainWindow>

#include <memory>
#include <string>

class QAction;
class QMenu;
class QMenuBar;
class QProgressBar;
class QScrollArea;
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
    std::unique_ptr<TOpenPictureDialog> OpenPictureDialog1;
    std::unique_ptr<TSavePictureDialog> SavePictureDialog1;
    // The metadata of the last JPEG file opened, written into every JPEG save. Its read-error
    // event stays unattached: a file without metadata is not a failure.
    TExifInfo ExifInfo1;
    // The codec's progress during the JPEG branches: the stage text and percentage, repainted at
    // once, since no event is handled while a command runs.
    QStatusBar* StatusBar1;
    QProgressBar* ProgressBar1;

    // The handlers. They catch nothing: a failure ends the command and the connection that
    // called it reports it.
    void O1Click();
    void S1Click();
    void FormResize();

    // The open command after its dialog, also used for a name given at start and a dropped file.
    void OpenFile(const std::string& FileName);

    QScrollArea* ClientArea() const { return FClientArea; }

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;

private:
    void OpenJpegFile(const std::string& FileName);
    void SaveJpegFile(const std::string& FileName);
    // The codec's progress notification, shown in ProgressBar1.
    void TesselProgress(TGraphic* Sender, TProgressStage Stage, int PercentDone, bool RedrawNow, const TRect& R,
                        const std::string& Msg);
    void ClearProgress();

    QScrollArea* FClientArea;
    std::string FProgressText;  // the stage text ProgressBar1 shows
};

extern TForm1* Form1;

}  // namespace monoka
