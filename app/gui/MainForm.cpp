// MainForm.cpp: the main window's layout and its open, save and resize handlers.
#include "app/gui/MainForm.h"

#include "app/Commands.h"
#include "app/JpegCommands.h"
#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "app/gui/HolderForm.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace monoka {

TForm1* Form1 = nullptr;

namespace {

// The dialog filters as the user sees them. The save filter's first pattern list ends in a
// semicolon; the empty pattern after it is left out when Qt gets the patterns.
inline constexpr const char* OpenFilter =
    "すべてのファイル (*.jpg;*.jpeg)|*.jpg;*.jpeg|JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg";
inline constexpr const char* SaveFilter =
    "すべてのファイル (*.jpg;*.jpeg)|*.jpg;*.jpeg;|JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg";

// The first local file among dropped data, "" when there is none.
QString DroppedFile(const QMimeData* Data)
{
    if (!Data || !Data->hasUrls()) return QString();
    for (const QUrl& Url : Data->urls()) {
        if (Url.isLocalFile()) return Url.toLocalFile();
    }
    return QString();
}

}  // namespace

TForm1::TForm1(QWidget* Parent)
    : QMainWindow(Parent),
      OpenPictureDialog1(std::make_unique<TOpenPictureDialog>()),
      SavePictureDialog1(std::make_unique<TSavePictureDialog>())
{
    setObjectName(QStringLiteral("Form1"));
    SetUpForm(*this);
    setWindowTitle(QStringLiteral("Mono化"));
    // The icon the installation puts into the icon theme; none when running from the build.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("monoka")));
    setAcceptDrops(true);

    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    F1 = MainMenu1->addMenu(QStringLiteral("ファイル(&F)"));
    F1->setObjectName(QStringLiteral("F1"));
    O1 = F1->addAction(QStringLiteral("開く(&O)"));
    O1->setObjectName(QStringLiteral("O1"));
    S1 = F1->addAction(QStringLiteral("保存(&S)"));
    S1->setObjectName(QStringLiteral("S1"));
    // Off at start: a JPEG save then writes the rebuilt EXIF block; checked, it carries the
    // photo's whole metadata (the command line's convert --keep-metadata).
    M1 = F1->addAction(QStringLiteral("メタデータをすべて保持(&M)"));
    M1->setObjectName(QStringLiteral("M1"));
    M1->setCheckable(true);
    M1->setChecked(false);
    connect(O1, &QAction::triggered, this, [this] { Guarded([this] { O1Click(); }); });
    connect(S1, &QAction::triggered, this, [this] { Guarded([this] { S1Click(); }); });

    // The picture sits at the client area's corner and scrolls when it is larger.
    FClientArea = new QScrollArea(this);
    FClientArea->setFrameShape(QFrame::NoFrame);
    FClientArea->setBackgroundRole(QPalette::Button);
    FClientArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FClientArea->setWidgetResizable(false);
    Image1 = new TPictureView;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->SetAutoSize(true);
    FClientArea->setWidget(Image1);
    setCentralWidget(FClientArea);

    StatusBar1 = statusBar();
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFixedWidth(200);
    // Hidden at rest but laid out all the same, so that showing it during a command needs no new
    // layout, which would wait for the event loop.
    QSizePolicy Policy = ProgressBar1->sizePolicy();
    Policy.setRetainSizeWhenHidden(true);
    ProgressBar1->setSizePolicy(Policy);
    StatusBar1->addPermanentWidget(ProgressBar1);
    ClearProgress();

    OpenPictureDialog1->Filter = OpenFilter;
    SavePictureDialog1->Filter = SaveFilter;
    SavePictureDialog1->DefaultExt = "jpg";

    SetOuterGeometry(*this, 310, 112, 507, 416);
}

TForm1::~TForm1() = default;

void TForm1::O1Click()
{
    if (!OpenPictureDialog1->Execute(this)) return;
    OpenFile(OpenPictureDialog1->FileName);
}

void TForm1::OpenFile(const std::string& FileName)
{
    // The save dialog proposes the file last chosen for opening, however it was chosen.
    OpenPictureDialog1->FileName = FileName;
    if (IsJpegFileName(FileName)) {
        OpenJpegFile(FileName);
        return;
    }
    // The file is read completely before the view's picture changes, so a file that fails to
    // load leaves both windows as they were.
    LoadPictureFile(FileName, Image1->Picture().Bitmap());
    Form3->Image1->Picture().Assign(Image1->Picture());
}

void TForm1::S1Click()
{
    SavePictureDialog1->FileName = OpenPictureDialog1->FileName;
    if (!SavePictureDialog1->Execute(this)) return;
    const std::string FileName = SavePictureDialog1->FileName;
    if (IsJpegFileName(FileName)) {
        SaveJpegFile(FileName);
        return;
    }
    // Nothing is written while the window has no picture.
    if (!Image1->Picture().Graphic()) return;
    SavePictureFile(Image1->Picture().Bitmap(), FileName);
}

namespace {

// Puts the progress display back to rest when a command ends, however it ends.
template <class F>
struct TAtExit {
    F Action;
    ~TAtExit() { Action(); }
};
template <class F>
TAtExit(F) -> TAtExit<F>;

}  // namespace

void TForm1::OpenJpegFile(const std::string& FileName)
{
    std::vector<std::string> Warnings;
    {
        const TAtExit Rest{[this] { ClearProgress(); }};
        // The main window's picture and the holder's each become a bitmap that shares the one decode.
        Warnings = OpenJpegPicture(FileName, Image1->Picture().Bitmap(), &Form3->Image1->Picture().Bitmap(),
                                   ExifInfo1, std::bind_front(&TForm1::TesselProgress, this));
    }
    // A damaged file that still gave a picture: the picture stays, and the box says what was
    // wrong over it (one box per open).
    if (Warnings.empty()) return;
    std::string Text = Warnings.front();
    for (std::size_t I = 1; I < Warnings.size(); ++I) Text += "\n" + std::string(WarningPrefix) + Warnings[I];
    ShowWarning(Text);
}

void TForm1::SaveJpegFile(const std::string& FileName)
{
    const TAtExit Rest{[this] { ClearProgress(); }};
    SaveJpegPicture(Image1->Picture().Bitmap(), FileName, ExifInfo1, JpegSaveQuality, std::bind_front(&TForm1::TesselProgress, this),
                    M1->isChecked());
}

void TForm1::TesselProgress(TGraphic*, TProgressStage Stage, int PercentDone, bool, const TRect&, const std::string& Msg)
{
    // The encoder reports every MCU: only a new percentage or stage text is worth a repaint.
    const int Value = Stage == TProgressStage::psEnding ? 100 : std::clamp(PercentDone, 0, 100);
    if (ProgressBar1->isVisible() && ProgressBar1->value() == Value && FProgressText == Msg) return;
    if (FProgressText != Msg || !ProgressBar1->isVisible()) {
        FProgressText = Msg;
        ProgressBar1->setFormat(Msg.empty() ? QStringLiteral("%p%") : QString::fromStdString(Msg) + QStringLiteral(" %p%"));
    }
    ProgressBar1->show();
    ProgressBar1->setValue(Value);
    // Painted now: the command holds the thread, and handling events here could start another.
    ProgressBar1->repaint();
}

void TForm1::ClearProgress()
{
    ProgressBar1->hide();
    ProgressBar1->reset();
    FProgressText.clear();
}

void TForm1::FormResize()
{
    // Auto-size overrides the requested size: the view keeps its picture's size.
    const QSize Outer = frameGeometry().size();
    Image1->SetBounds(Image1->x(), Image1->y(), Outer.width() - 10, Outer.height() - 48);
}

void TForm1::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    Guarded([this] { FormResize(); });
}

void TForm1::dragEnterEvent(QDragEnterEvent* Event)
{
    if (!DroppedFile(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* Event)
{
    const QString File = DroppedFile(Event->mimeData());
    if (File.isEmpty()) return;
    Event->acceptProposedAction();
    Guarded([&] { OpenFile(QFile::encodeName(File).toStdString()); });
}

}  // namespace monoka
