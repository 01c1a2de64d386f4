// MainForm.cpp: the main window's layout and its open, save and resize handlers.
#include "app/gui/MainForm.h"

#include "app/gui/BatchForm.h"

#include "app/Commands.h"
#include "app/JpegCommands.h"
#include "app/Presets.h"
#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "app/gui/HolderForm.h"
#include "app/gui/ParamsForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>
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

// About a screen's refresh: the progress bar is painted no more often than that.
constexpr std::chrono::milliseconds ProgressPaintInterval(16);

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
    B1 = AddAction(F1, "B1", "一括変換(&B)…");
    F1->addSeparator();
    X1 = AddAction(F1, "X1", "終了(&X)", {QKeySequence(Qt::CTRL | Qt::Key_Q)});
    connect(O1, &QAction::triggered, this, [this] { Guarded([this] { O1Click(); }); });
    connect(S1, &QAction::triggered, this, [this] { Guarded([this] { S1Click(); }); });
    connect(B1, &QAction::triggered, this, [this] { Guarded([this] { B1Click(); }); });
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
    V1->addSeparator();
    LivePreview1 = AddAction(V1, "LivePreview1", "ライブプレビュー(&L)");
    LivePreview1->setCheckable(true);
    LivePreview1->setChecked(false);
    connect(LivePreview1, &QAction::toggled, this, [this](bool On) {
        if (On) ScheduleLivePreview();
    });
    // The key is only named in the menu: as a shortcut it would toggle, and the comparison lasts
    // while the key is held (eventFilter).
    Compare1 = AddAction(V1, "Compare1", "元の写真と比較(&C)\t\\");
    Compare1->setCheckable(true);
    connect(Compare1, &QAction::toggled, this, [this](bool On) {
        if (On) BeginCompare();
        else EndCompare();
    });

    PresetMenu1 = MainMenu1->addMenu(QStringLiteral("プリセット(&P)"));
    PresetMenu1->setObjectName(QStringLiteral("PresetMenu1"));
    SavePreset1 = new QAction(QStringLiteral("現在の重みを保存(&S)..."), this);
    SavePreset1->setObjectName(QStringLiteral("SavePreset1"));
    connect(SavePreset1, &QAction::triggered, this, [this] {
        Guarded([this] {
            std::optional<QString> Name;
            if (OnAskPresetName) {
                Name = OnAskPresetName();
            } else {
                bool Ok = false;
                const QString Text = QInputDialog::getText(this, QStringLiteral("プリセットの保存"), QStringLiteral("プリセットの名前:"),
                                                           QLineEdit::Normal, QString(), &Ok);
                if (Ok) Name = Text;
            }
            if (Name && !Name->trimmed().isEmpty()) SaveUserPreset(Name->trimmed());
        });
    });
    DeletePreset1 = new QMenu(QStringLiteral("プリセットの削除(&D)"), this);
    DeletePreset1->setObjectName(QStringLiteral("DeletePreset1"));
    RebuildPresetMenu();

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
    // Narrow enough to leave the labels the name, size, scale and which picture is shown.
    ProgressBar1->setFixedWidth(150);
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
    StatusLabel2 = new QLabel;
    StatusLabel2->setObjectName(QStringLiteral("StatusLabel2"));
    // As wide as its longer text from the start: a text set during a command is painted before
    // the layout could widen the label, and came out cut.
    StatusLabel2->setMinimumWidth(StatusLabel2->fontMetrics().horizontalAdvance(QStringLiteral("元の写真")) + 8);
    StatusBar1->addWidget(StatusLabel2);
    // The comparison key, wherever the keyboard focus is in the program's windows.
    qApp->installEventFilter(this);
    ClearProgress();

    OpenPictureDialog1->Filter = OpenFilter;
    SavePictureDialog1->Filter = SaveFilter;
    SavePictureDialog1->DefaultExt = "jpg";

    SetOuterGeometry(*this, 310, 112, 507, 416);
    UpdateStatus();
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
}

void TForm1::RebuildPresetMenu()
{
    PresetMenu1->clear();
    DeletePreset1->clear();
    const auto AddChoice = [this](const QString& Label, int Red, int Green, int Blue) {
        // The weights in the shortcut column, so that the menu says what a choice sets.
        QAction* Action = PresetMenu1->addAction(Label + QStringLiteral("\t%1, %2, %3").arg(Red).arg(Green).arg(Blue));
        connect(Action, &QAction::triggered, this, [Red, Green, Blue] { Form2->SetWeights(Red, Green, Blue); });
        return Action;
    };
    for (const TWeightPreset& Preset : BuiltInPresets()) {
        AddChoice(QString::fromUtf8(Preset.Label), Preset.Red, Preset.Green, Preset.Blue)->setObjectName(QString::fromLatin1(Preset.Name));
        // Groups: the program's own weights, the video standards, the filter looks, the film looks.
        const std::string_view Name = Preset.Name;
        if (Name == "standard" || Name == "equal" || Name == "blue") PresetMenu1->addSeparator();
    }
    PresetMenu1->addSeparator();
    for (const TUserPreset& Preset : FUserPresets) {
        // "&" in a name is shown as written, not taken as a menu key.
        QString Label = Preset.Name;
        Label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        AddChoice(Label, Preset.Red, Preset.Green, Preset.Blue);
        const QString Name = Preset.Name;
        connect(DeletePreset1->addAction(Label), &QAction::triggered, this, [this, Name] { DeleteUserPreset(Name); });
    }
    if (!FUserPresets.empty()) PresetMenu1->addSeparator();
    PresetMenu1->addAction(SavePreset1);
    PresetMenu1->addMenu(DeletePreset1);
    DeletePreset1->setEnabled(!FUserPresets.empty());
}

void TForm1::SaveUserPreset(const QString& Name)
{
    const TWeightCheck Check = CheckWeights(*Form2);
    if (Check.Fault != TWeightFault::None) throw EConvertError(WeightCheckMessage(Check, *Form2));
    TUserPreset Preset{Name, ParseWeight(Form2->WeightText(0)), ParseWeight(Form2->WeightText(1)), ParseWeight(Form2->WeightText(2))};
    const auto Same = std::find_if(FUserPresets.begin(), FUserPresets.end(), [&](const TUserPreset& P) { return P.Name == Name; });
    if (Same != FUserPresets.end()) *Same = Preset;
    else FUserPresets.push_back(Preset);
    StoreUserPresets();
}

void TForm1::DeleteUserPreset(const QString& Name)
{
    std::erase_if(FUserPresets, [&](const TUserPreset& P) { return P.Name == Name; });
    StoreUserPresets();
}

void TForm1::StoreUserPresets()
{
    // Written at once: a preset saved is kept even if the program does not end normally.
    SaveUserPresets(*OpenSettings(), FUserPresets);
    RebuildPresetMenu();
}

void TForm1::LoadSettings(QSettings& Settings)
{
    // Nothing kept (a first start): every setting keeps the value the windows were built with.
    // The main window's place is restored before it is shown (TForms).
    if (Settings.contains(QString::fromLatin1(SettingKeys::ParamsWindow))) {
        RestoreGeometry(*Form2, Settings.value(QString::fromLatin1(SettingKeys::ParamsWindow)).toByteArray());
    }
    if (!Settings.value(QString::fromLatin1(SettingKeys::ParamsVisible), true).toBool()) Form2->hide();
    OpenPictureDialog1->Folder = Settings.value(QString::fromLatin1(SettingKeys::OpenFolder)).toString().toStdString();
    SavePictureDialog1->Folder = Settings.value(QString::fromLatin1(SettingKeys::SaveFolder)).toString().toStdString();
    M1->setChecked(Settings.value(QString::fromLatin1(SettingKeys::KeepMetadata), false).toBool());
    LivePreview1->setChecked(Settings.value(QString::fromLatin1(SettingKeys::LivePreview), false).toBool());
    FUserPresets = LoadUserPresets(Settings);
    RebuildPresetMenu();
}

void TForm1::SaveSettings(QSettings& Settings) const
{
    Settings.setValue(QString::fromLatin1(SettingKeys::MainWindow), saveGeometry());
    Settings.setValue(QString::fromLatin1(SettingKeys::ParamsWindow), Form2->saveGeometry());
    // Closing the main window hides the parameters window with it: its state before counts.
    Settings.setValue(QString::fromLatin1(SettingKeys::ParamsVisible), isVisible() ? Form2->isVisible() : FParamsVisible);
    Settings.setValue(QString::fromLatin1(SettingKeys::OpenFolder), QString::fromStdString(OpenPictureDialog1->Folder));
    Settings.setValue(QString::fromLatin1(SettingKeys::SaveFolder), QString::fromStdString(SavePictureDialog1->Folder));
    Settings.setValue(QString::fromLatin1(SettingKeys::KeepMetadata), M1->isChecked());
    Settings.setValue(QString::fromLatin1(SettingKeys::LivePreview), LivePreview1->isChecked());
}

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
    OpenPictureDialog1->Folder = QFile::encodeName(QFileInfo(QFile::decodeName(QByteArray::fromStdString(FileName))).absolutePath()).toStdString();
    EndCompare();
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
        const std::vector<std::string> Warnings = OpenJpegFile(FileName);
        PictureOpened(FileName, OrientationToExif(ExifInfo1.Orientation));
        // A damaged file that still gave a picture: the box says what was wrong over the new
        // picture, whose name, size and orientation the window already shows (one box per open).
        if (!Warnings.empty()) {
            std::string Text = Warnings.front();
            for (std::size_t I = 1; I < Warnings.size(); ++I) {
                Text += '\n';
                Text += WarningPrefix;
                Text += Warnings[I];
            }
            ShowWarning(Text);
        }
        return;
    }
    // The file is read completely before the view's picture changes, so a file that fails to
    // load leaves both windows as they were.
    LoadPictureFile(FileName, Image1->Picture().Bitmap());
    Form3->Image1->Picture().Assign(Image1->Picture());
    PictureOpened(FileName, 1);
}

// The batch conversion takes the weights standing in the parameters window and the metadata
// choice as they are when it opens; the picture shown is left alone.
void TForm1::B1Click()
{
    TBatchForm Dialog(this, *Form2, M1->isChecked());
    const std::unique_ptr<QSettings> Settings = OpenSettings();
    Dialog.LastFolder = Settings->value(QString::fromLatin1(SettingKeys::BatchFolder)).toString();
    Dialog.OutFolder1->setText(Settings->value(QString::fromLatin1(SettingKeys::BatchOutFolder)).toString());
    Dialog.exec();
    Settings->setValue(QString::fromLatin1(SettingKeys::BatchFolder), Dialog.LastFolder);
    Settings->setValue(QString::fromLatin1(SettingKeys::BatchOutFolder), Dialog.OutFolder1->text());
}

void TForm1::S1Click()
{
    // What Save writes is the grey picture, never the photo shown for comparison.
    EndCompare();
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

std::vector<std::string> TForm1::OpenJpegFile(const std::string& FileName)
{
    const TAtExit Rest{[this] { ClearProgress(); }};
    // The main window's picture and the holder's each become a bitmap that shares the one decode.
    return OpenJpegPicture(FileName, Image1->Picture().Bitmap(), &Form3->Image1->Picture().Bitmap(), ExifInfo1,
                           std::bind_front(&TForm1::TesselProgress, this));
}

void TForm1::SaveJpegFile(const std::string& FileName)
{
    const TAtExit Rest{[this] { ClearProgress(); }};
    const TProgressEvent Progress = std::bind_front(&TForm1::TesselProgress, this);
    if (!M1->isChecked()) {
        SaveJpegPicture(Image1->Picture().Bitmap(), FileName, ExifInfo1, JpegSaveQuality, Progress);
        return;
    }
    // Keeping the whole metadata keeps the shown picture's own: a bitmap or PNG opened after a
    // JPEG has none, and carries nothing of that JPEG's (as convert --keep-metadata of it).
    if (IsJpegFileName(FShownFileName)) {
        SaveJpegPicture(Image1->Picture().Bitmap(), FileName, ExifInfo1, JpegSaveQuality, Progress, true);
    } else {
        const TExifInfo None;
        SaveJpegPicture(Image1->Picture().Bitmap(), FileName, None, JpegSaveQuality, Progress, true);
    }
}

void TForm1::TesselProgress(TGraphic*, TProgressStage Stage, int PercentDone, bool, const TRect&, const std::string& Msg)
{
    // The encoder reports every MCU: only a new percentage or stage text is worth a repaint.
    const int Value = Stage == TProgressStage::psEnding ? 100 : std::clamp(PercentDone, 0, 100);
    const bool Showing = !ProgressBar1->isVisible();
    if (!Showing && ProgressBar1->value() == Value && FProgressText == Msg) return;
    // A new percentage not more often than a screen shows pictures: the bar repaints itself
    // whenever its value changes, a paint takes about a third of a millisecond, and a paint at
    // each percentage made a 12-megapixel photo's opening half as long again as its decode. A new
    // stage and the end are always shown.
    const auto Now = std::chrono::steady_clock::now();
    if (!Showing && FProgressText == Msg && Stage != TProgressStage::psEnding && Now - FProgressPainted < ProgressPaintInterval)
        return;
    FProgressPainted = Now;
    if (FProgressText != Msg || Showing) {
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
    FShowingGrey = false;
    Image1->SetOrientation(Orientation);
    const QSize Upright = Image1->UprightSize();
    const QSize Room = FClientArea->maximumViewportSize();
    if (Upright.width() > Room.width() || Upright.height() > Room.height()) FitToWindow();
    else ShowAtScale(1);
    FClientArea->horizontalScrollBar()->setValue(0);
    FClientArea->verticalScrollBar()->setValue(0);
    UpdateStatus();
    RepaintNow();
    if (LivePreview1->isChecked()) ScheduleLivePreview();
}

void TForm1::PictureConverted()
{
    FShowingGrey = true;
    UpdateStatus();
}

void TForm1::ScheduleLivePreview()
{
    if (FLivePending) return;
    FLivePending = true;
    // Queued behind the events already waiting (further keys among them): changes that come
    // while a picture is being made are taken together by the one conversion that follows.
    QTimer::singleShot(0, this, [this] {
        FLivePending = false;
        Guarded([this] { RunLivePreview(); });
    });
}

void TForm1::RunLivePreview()
{
    if (!LivePreview1->isChecked()) return;
    // Weights that cannot convert (an edit emptied while typing) leave the picture, silently.
    if (Form2->ConvertShown(true)) Image1->repaint();
}

void TForm1::BeginCompare()
{
    if (FComparing || Form3->Image1->Picture().Empty() || Image1->Picture().Empty()) {
        const QSignalBlocker Quiet(Compare1);
        Compare1->setChecked(FComparing);
        return;
    }
    FComparing = true;
    {
        const QSignalBlocker Quiet(Compare1);
        Compare1->setChecked(true);
    }
    // The grey picture waits here (sharing its pixels) while the view shows the holder's photo.
    FBeforeCompare.Assign(Image1->Picture());
    Image1->Picture().Assign(Form3->Image1->Picture());
    UpdateStatus();
    Image1->repaint();
}

void TForm1::EndCompare()
{
    if (!FComparing) return;
    FComparing = false;
    {
        const QSignalBlocker Quiet(Compare1);
        Compare1->setChecked(false);
    }
    Image1->Picture().Assign(FBeforeCompare);
    FBeforeCompare.SetGraphic(nullptr);
    UpdateStatus();
    Image1->repaint();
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
    // Save needs a picture to write.
    S1->setEnabled(!Image1->Picture().Empty() || FComparing);
    if (Image1->Picture().Empty()) {
        StatusLabel1->clear();
        StatusLabel2->clear();
        return;
    }
    StatusLabel2->setText(FComparing || !FShowingGrey ? QStringLiteral("元の写真") : QStringLiteral("グレー"));
    const QSize Upright = Image1->UprightSize();
    const QString Name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(FShownFileName))).fileName();
    const QString Size = QStringLiteral("%1 × %2").arg(Upright.width()).arg(Upright.height());
    const QString Scale = QStringLiteral("%1%").arg(std::lround(Image1->Scale() * 100));
    StatusLabel1->setText((Name.isEmpty() ? QString() : Name + QStringLiteral("    ")) + Size + QStringLiteral("    ") + Scale);
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease) {
        // The comparison key held down in either window; its repeats change nothing.
        const auto* Key = static_cast<QKeyEvent*>(Event);
        auto* Widget = qobject_cast<QWidget*>(Watched);
        if (Key->key() != CompareKey || !Widget || (Widget->window() != this && Widget->window() != Form2)) return false;
        if (!Key->isAutoRepeat()) {
            if (Event->type() == QEvent::KeyPress) BeginCompare();
            else EndCompare();
        }
        return true;
    }
    // Leaving the program's windows with the key still down must not leave the photo shown.
    if (Event->type() == QEvent::ApplicationDeactivate) EndCompare();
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

void TForm1::closeEvent(QCloseEvent* Event)
{
    FParamsVisible = Form2 && Form2->isVisible();
    QMainWindow::closeEvent(Event);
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
