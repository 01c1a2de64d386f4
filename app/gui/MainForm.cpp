// MainForm.cpp: the main window's layout and its open, save and resize handlers.
#include "app/gui/MainForm.h"

#include "app/Commands.h"
#include "app/JpegCommands.h"
#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "app/gui/HolderForm.h"
#include "app/gui/ParamsForm.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>

namespace monoka {

TForm1* Form1 = nullptr;

namespace {

// The dialog filters as the user sees them. The save filter's first pattern list ends in a
// semicolon; the empty pattern after it is left out when Qt gets the patterns.
// The open filter's first list takes the photo formats read through their own libraries too.
inline constexpr const char* OpenFilter =
    "すべてのファイル (*.jpg;*.jpeg;*.heic;*.heif;*.avif;*.webp;*.tif;*.tiff)|*.jpg;*.jpeg;*.heic;*.heif;*.avif;*.webp;*.tif;*.tiff"
    "|JPEG イメージファイル (*.jpg)|*.jpg|JPEG イメージファイル (*.jpeg)|*.jpeg"
    "|HEIF イメージファイル (*.heic;*.heif;*.avif)|*.heic;*.heif;*.avif|WebP イメージファイル (*.webp)|*.webp"
    "|TIFF イメージファイル (*.tif;*.tiff)|*.tif;*.tiff";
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

// The scales the zoom steps through, from a sixteenth to sixteen times.
constexpr double ZoomScales[] = {1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,
                                 1.5,      2,        3,       4,       6,       8,       12,      16};

QAction* AddAction(QMenu* Menu, const char* Name, const char* Caption, const QList<QKeySequence>& Keys = {})
{
    QAction* Action = Menu->addAction(QString::fromUtf8(Caption));
    Action->setObjectName(QString::fromLatin1(Name));
    Action->setShortcuts(Keys);
    // The keys work from the parameters window too; a modal dialog still blocks them.
    Action->setShortcutContext(Qt::ApplicationShortcut);
    return Action;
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
    O1 = AddAction(F1, "O1", "開く(&O)", {QKeySequence(Qt::CTRL | Qt::Key_O)});
    S1 = AddAction(F1, "S1", "保存(&S)", {QKeySequence(Qt::CTRL | Qt::Key_S)});
    // Off at start: a JPEG save then writes the rebuilt EXIF block; checked, it carries the
    // photo's whole metadata (the command line's convert --keep-metadata).
    M1 = AddAction(F1, "M1", "メタデータをすべて保持(&M)");
    M1->setCheckable(true);
    M1->setChecked(false);
    F1->addSeparator();
    X1 = AddAction(F1, "X1", "終了(&X)", {QKeySequence(Qt::CTRL | Qt::Key_Q)});
    connect(O1, &QAction::triggered, this, [this] { Guarded([this] { O1Click(); }); });
    connect(S1, &QAction::triggered, this, [this] { Guarded([this] { S1Click(); }); });
    connect(X1, &QAction::triggered, this, &QWidget::close);

    V1 = MainMenu1->addMenu(QStringLiteral("表示(&V)"));
    V1->setObjectName(QStringLiteral("V1"));
    P1 = AddAction(V1, "P1", "パラメータ(&P)");
    V1->addSeparator();
    FitToWindow1 = AddAction(V1, "FitToWindow1", "全体表示", {QKeySequence(Qt::CTRL | Qt::Key_0)});
    ActualSize1 = AddAction(V1, "ActualSize1", "等倍", {QKeySequence(Qt::CTRL | Qt::Key_1)});
    FScaleGroup = new QActionGroup(this);
    FScaleGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction* Action : {FitToWindow1, ActualSize1}) {
        Action->setCheckable(true);
        FScaleGroup->addAction(Action);
    }
    V1->addSeparator();
    // Ctrl++ is Ctrl+Shift+= on many keyboards; Ctrl+= is the same key without Shift.
    ZoomIn1 = AddAction(V1, "ZoomIn1", "拡大", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOut1 = AddAction(V1, "ZoomOut1", "縮小", {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    connect(P1, &QAction::triggered, this, [] {
        Form2->show();
        Form2->raise();
        Form2->activateWindow();
    });
    connect(FitToWindow1, &QAction::triggered, this, [this] { FitToWindow(); });
    connect(ActualSize1, &QAction::triggered, this, [this] { ShowAtScale(1); });
    connect(ZoomIn1, &QAction::triggered, this, [this] { ZoomStep(1, ViewportCentre()); });
    connect(ZoomOut1, &QAction::triggered, this, [this] { ZoomStep(-1, ViewportCentre()); });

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
    FClientArea->viewport()->installEventFilter(this);
    connect(Image1, &TPictureView::PictureChanged, this, [this] {
        if (FFitToWindow) Image1->SetScale(FitScale());
        UpdateStatus();
    });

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
    // Stretched over the bar's free width, so that a new text needs no new layout either.
    StatusLabel1 = new QLabel;
    StatusLabel1->setObjectName(QStringLiteral("StatusLabel1"));
    StatusBar1->addWidget(StatusLabel1, 1);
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
    // The open dialog starts from the file last chosen, however it was chosen; the save dialog
    // proposes only a file that opened.
    OpenPictureDialog1->FileName = FileName;
    RepaintNow();
    // A HEIC, AVIF, WebP or TIFF photo by its first bytes, whatever its name: shown upright as its
    // metadata says (HEIF's decoder has already turned it).
    const TPhotoKind Photo = PhotoKindToOpen(FileName);
    if (Photo != TPhotoKind::pkUnknown) {
        OpenPhotoPicture(FileName, Photo, Image1->Picture().Bitmap(), &Form3->Image1->Picture().Bitmap(), ExifInfo1);
        PictureOpened(FileName, OrientationToExif(ExifInfo1.Orientation));
        return;
    }
    if (IsJpegFileName(FileName)) {
        OpenJpegFile(FileName);
        PictureOpened(FileName, OrientationToExif(ExifInfo1.Orientation));
        return;
    }
    // The file is read completely before the view's picture changes, so a file that fails to
    // load leaves both windows as they were.
    LoadPictureFile(FileName, Image1->Picture().Bitmap());
    Form3->Image1->Picture().Assign(Image1->Picture());
    PictureOpened(FileName, 1);
}

void TForm1::S1Click()
{
    // Never the name of a file that failed to open: accepting would replace it with another picture.
    SavePictureDialog1->FileName = FShownFileName;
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
    for (std::size_t I = 1; I < Warnings.size(); ++I) {
        Text += '\n';
        Text += WarningPrefix;
        Text += Warnings[I];
    }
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

void TForm1::RepaintNow()
{
    // A window's repaint paints only the widgets marked as changed, and what a dialog covered
    // is not marked until its expose event is handled, after the command: every widget is
    // marked first.
    for (QWidget* Window : {static_cast<QWidget*>(this), static_cast<QWidget*>(Form2)}) {
        if (!Window || !Window->isVisible()) continue;
        for (QWidget* Child : Window->findChildren<QWidget*>()) {
            if (Child->window() == Window) Child->update();
        }
        Window->repaint();
    }
}

void TForm1::PictureOpened(const std::string& FileName, int Orientation)
{
    FShownFileName = FileName;
    Image1->SetOrientation(Orientation);
    const QSize Upright = Image1->UprightSize();
    const QSize Room = FClientArea->maximumViewportSize();
    if (Upright.width() > Room.width() || Upright.height() > Room.height()) FitToWindow();
    else ShowAtScale(1);
    FClientArea->horizontalScrollBar()->setValue(0);
    FClientArea->verticalScrollBar()->setValue(0);
    UpdateStatus();
    RepaintNow();
}

double TForm1::FitScale() const
{
    const QSize Upright = Image1->UprightSize();
    if (Upright.isEmpty()) return 1;
    const QSize Room = FClientArea->maximumViewportSize();
    // Only ever shrunk: a small picture is whole at 100 %, and enlarging it would show blur.
    return std::clamp(std::min(double(Room.width()) / Upright.width(), double(Room.height()) / Upright.height()), 1e-6, 1.0);
}

QPoint TForm1::ViewportCentre() const
{
    const QWidget* Viewport = FClientArea->viewport();
    return Image1->mapFrom(Viewport, Viewport->rect().center());
}

void TForm1::FitToWindow()
{
    FFitToWindow = true;
    Image1->SetScale(FitScale());
    UpdateStatus();
}

void TForm1::ShowAtScale(double Scale)
{
    FFitToWindow = false;
    SetScale(Scale, ViewportCentre());
}

void TForm1::ZoomStep(int Steps, QPoint Anchor)
{
    double Scale = Image1->Scale();
    for (; Steps > 0; --Steps) {
        const auto* Next = std::find_if(std::begin(ZoomScales), std::end(ZoomScales), [&](double S) { return S > Scale * (1 + 1e-9); });
        if (Next != std::end(ZoomScales)) Scale = *Next;
    }
    for (; Steps < 0; ++Steps) {
        const auto Smaller = std::find_if(std::rbegin(ZoomScales), std::rend(ZoomScales), [&](double S) { return S < Scale * (1 - 1e-9); });
        if (Smaller != std::rend(ZoomScales)) Scale = *Smaller;
    }
    FFitToWindow = false;
    SetScale(Scale, Anchor);
}

void TForm1::SetScale(double Scale, QPoint Anchor)
{
    // The picture's point under Anchor stays at the same place in the window.
    const QSize Before = Image1->DrawnSize();
    const QPoint InViewport = Image1->mapTo(FClientArea->viewport(), Anchor);
    Image1->SetScale(Scale);
    const QSize After = Image1->DrawnSize();
    if (!Before.isEmpty()) {
        const double X = double(Anchor.x()) * After.width() / Before.width();
        const double Y = double(Anchor.y()) * After.height() / Before.height();
        FClientArea->horizontalScrollBar()->setValue(int(std::lround(X)) - InViewport.x());
        FClientArea->verticalScrollBar()->setValue(int(std::lround(Y)) - InViewport.y());
    }
    UpdateStatus();
}

void TForm1::UpdateStatus()
{
    FitToWindow1->setChecked(FFitToWindow);
    ActualSize1->setChecked(!FFitToWindow && Image1->Scale() == 1);
    if (Image1->Picture().Empty()) {
        StatusLabel1->clear();
        return;
    }
    const QSize Upright = Image1->UprightSize();
    const QString Name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(FShownFileName))).fileName();
    const QString Size = QStringLiteral("%1 × %2").arg(Upright.width()).arg(Upright.height());
    const QString Scale = QStringLiteral("%1%").arg(std::lround(Image1->Scale() * 100));
    StatusLabel1->setText((Name.isEmpty() ? QString() : Name + QStringLiteral("    ")) + Size + QStringLiteral("    ") + Scale);
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched != FClientArea->viewport()) return QMainWindow::eventFilter(Watched, Event);
    if (Event->type() == QEvent::Resize && FFitToWindow) {
        Image1->SetScale(FitScale());
        UpdateStatus();
    } else if (Event->type() == QEvent::Wheel) {
        auto* Wheel = static_cast<QWheelEvent*>(Event);
        if (!(Wheel->modifiers() & Qt::ControlModifier)) return false;
        // A notch is 120; finer wheels and touch pads add up to whole notches.
        FWheelDelta += Wheel->angleDelta().y();
        const int Steps = FWheelDelta / 120;
        FWheelDelta -= Steps * 120;
        if (Steps != 0) ZoomStep(Steps, Image1->mapFrom(FClientArea->viewport(), Wheel->position().toPoint()));
        return true;
    }
    return false;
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
