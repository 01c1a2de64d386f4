// BatchForm.cpp: the batch conversion dialog (BatchForm.h). The conversion runs on the batch's own
// threads (TBatchRun); the dialog's thread only reads its count and, once it has finished, its
// results.
#include "app/gui/BatchForm.h"

#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace monoka {

namespace {

// Converts the UTF-8 literals, including the Japanese captions and messages, into QString.
QString Text(const char* Utf8) { return QString::fromUtf8(Utf8); }
// Turns a path from the list or the edit into the file system's local 8-bit encoding, which is the
// form the batch run and the messages take; QFile::decodeName reverses it for the summary.
std::string Local(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

}  // namespace

TBatchForm::TBatchForm(QWidget* Parent, const TWeightSource& Weights, bool KeepMetadata)
    : QDialog(Parent), FWeights(Weights.WeightText(0), Weights.WeightText(1), Weights.WeightText(2)), FKeepMetadata(KeepMetadata)
{
    SetUpForm(*this);
    setWindowTitle(Text(BatchCaption));
    setObjectName(QStringLiteral("BatchForm"));
    FileList1 = new QListWidget(this);
    FileList1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    AddFiles1 = new QPushButton(Text("ファイルを追加(&A)…"), this);
    AddFolder1 = new QPushButton(Text("フォルダを追加(&F)…"), this);
    Remove1 = new QPushButton(Text("削除(&R)"), this);
    OutFolder1 = new QLineEdit(this);
    Browse1 = new QPushButton(Text("参照(&B)…"), this);
    Overwrite1 = new QCheckBox(Text("出力フォルダにある同じ名前のファイルを上書きする(&O)"), this);
    Convert1 = new QPushButton(Text("変換(&C)"), this);
    Close1 = new QPushButton(Text("閉じる"), this);
    // The label shows the copied weights and metadata choice, which stay fixed for this dialog's
    // lifetime.
    auto* Settings = new QLabel(
        Text("R=%1  G=%2  B=%3    メタデータをすべて保持: %4")
            .arg(QString::fromStdString(FWeights.WeightText(0)), QString::fromStdString(FWeights.WeightText(1)),
                 QString::fromStdString(FWeights.WeightText(2)), Text(FKeepMetadata ? "する" : "しない")),
        this);

    auto* FileButtons = new QVBoxLayout;
    for (QPushButton* B : {AddFiles1, AddFolder1, Remove1}) FileButtons->addWidget(B);
    FileButtons->addStretch();
    auto* Files = new QHBoxLayout;
    Files->addWidget(FileList1, 1);
    Files->addLayout(FileButtons);
    auto* Out = new QHBoxLayout;
    Out->addWidget(new QLabel(Text("出力フォルダ:"), this));
    Out->addWidget(OutFolder1, 1);
    Out->addWidget(Browse1);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(Convert1);
    Buttons->addWidget(Close1);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(new QLabel(Text("変換する写真:"), this));
    Layout->addLayout(Files, 1);
    Layout->addLayout(Out);
    Layout->addWidget(Overwrite1);
    Layout->addWidget(Settings);
    Layout->addLayout(Buttons);
    resize(560, 400);

    // Each default chooser starts in LastFolder; a cancelled dialog gives an empty list or string,
    // which the handlers below treat as doing nothing.
    ChooseFiles = [this] {
        return QFileDialog::getOpenFileNames(this, Text(BatchCaption), LastFolder,
                                             Text("画像ファイル (*.jpg *.jpeg *.png *.bmp *.heic *.heif *.avif *.webp *.tif *.tiff);;すべてのファイル (*)"));
    };
    ChooseFolder = [this] { return QFileDialog::getExistingDirectory(this, Text(BatchCaption), LastFolder); };
    ChooseOutFolder = [this] { return QFileDialog::getExistingDirectory(this, Text("出力フォルダ"), LastFolder); };
    connect(AddFiles1, &QPushButton::clicked, this, [this] { AddFiles(ChooseFiles()); });
    connect(AddFolder1, &QPushButton::clicked, this, [this] {
        const QString Folder = ChooseFolder();
        if (!Folder.isEmpty()) AddFolder(Folder);
    });
    connect(Remove1, &QPushButton::clicked, this, [this] {
        // Deleting the items removes them from the list; UpdateButtons then disables Convert once
        // the list is empty.
        qDeleteAll(FileList1->selectedItems());
        UpdateButtons();
    });
    connect(Browse1, &QPushButton::clicked, this, [this] {
        const QString Folder = ChooseOutFolder();
        if (Folder.isEmpty()) return;
        OutFolder1->setText(Folder);
        LastFolder = Folder;
    });
    connect(FileList1, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    // Guarded turns any exception from the run into a message box instead of letting it reach Qt's
    // event loop.
    connect(Convert1, &QPushButton::clicked, this, [this] { Guarded([this] { ConvertAll(); }); });
    connect(Close1, &QPushButton::clicked, this, &QDialog::reject);
    // The list starts empty, so Remove and Convert both start disabled.
    UpdateButtons();
}

TBatchForm::~TBatchForm() = default;

void TBatchForm::UpdateButtons()
{
    Remove1->setEnabled(!FileList1->selectedItems().isEmpty());
    Convert1->setEnabled(FileList1->count() > 0);
}

void TBatchForm::AddFiles(const QStringList& Files)
{
    for (const QString& File : Files) {
        // Absolute paths make duplicates exact matches: adding "a.jpg" and then "./a.jpg" from the
        // same folder lists the file once.
        const QString Path = QFileInfo(File).absoluteFilePath();
        if (FileList1->findItems(Path, Qt::MatchExactly).isEmpty()) FileList1->addItem(Path);
    }
    // LastFolder follows the last file given, even when every file was already listed.
    if (!Files.isEmpty()) LastFolder = QFileInfo(Files.last()).absolutePath();
    UpdateButtons();
}

void TBatchForm::AddFolder(const QString& Folder)
{
    QStringList Files;
    // Only the folder's own readable files are taken (no subfolders), sorted by name regardless of
    // case; lowercasing the suffix lets "IMG_1.JPG" match "jpg".
    for (const QFileInfo& Entry : QDir(Folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase))
        if (BatchPictureTypes.contains(Entry.suffix().toLower())) Files << Entry.absoluteFilePath();
    AddFiles(Files);
    // Set after AddFiles so an empty folder still becomes the folder the next dialog opens in.
    LastFolder = Folder;
}

const std::vector<TBatchResult>& TBatchForm::Results() const
{
    // A static empty vector keeps the returned reference valid before any run has been made.
    static const std::vector<TBatchResult> None;
    return FRun ? FRun->Results() : None;
}

bool TBatchForm::ConvertAll()
{
    // Every check below shows a message box and returns false without starting anything, so the
    // previous run and its results remain.
    const TWeightCheck Check = CheckWeights(FWeights);
    if (Check.Fault != TWeightFault::None) {
        ShowException(WeightCheckMessage(Check, FWeights));
        return false;
    }
    const QString Folder = OutFolder1->text().trimmed();
    if (Folder.isEmpty()) {
        ShowException(BatchNoOutFolder);
        OutFolder1->setFocus();
        return false;
    }
    // The output folder must already exist as a directory; it is not created here.
    if (!QFileInfo(Folder).isDir()) {
        ShowException(FormatMessage(BatchOutFolderMissing, {Local(Folder)}));
        OutFolder1->setFocus();
        return false;
    }
    std::vector<std::string> Inputs;
    for (int I = 0; I < FileList1->count(); ++I) Inputs.push_back(Local(FileList1->item(I)->text()));
    TConvertSettings Settings;
    Settings.Weights = FWeights;
    Settings.KeepMetadata = FKeepMetadata;
    Settings.Overwrite = Overwrite1->isChecked();
    // The earlier run is destroyed before the new one is built, so if construction throws,
    // Results() returns the empty list.
    FRun.reset();
    FRun = std::make_unique<TBatchRun>(Inputs, Local(Folder), Settings);

    // The range runs from 0 to the file count, and the label starts at "0 / N".
    QProgressDialog Progress(Text(FormatMessage(BatchProgressText, {"0", std::to_string(Inputs.size())}).c_str()), Text("中止"), 0,
                             int(Inputs.size()), this);
    Progress.setWindowTitle(Text(BatchCaption));
    Progress.setWindowModality(Qt::WindowModal);
    // A minimum duration of 0 shows the dialog at once. With auto-close and auto-reset off,
    // reaching the maximum neither hides nor resets it; only the close after the run does.
    Progress.setMinimumDuration(0);
    Progress.setAutoClose(false);
    Progress.setAutoReset(false);
    // A local event loop keeps windows painting while the run's threads work; the timer reads the
    // run's count every 50 ms.
    QEventLoop Loop;
    QTimer Poll;
    // Cancel asks the run to stop and removes the button so it cannot be pressed twice; show()
    // keeps the dialog up with the stopping text.
    connect(&Progress, &QProgressDialog::canceled, this, [this, &Progress] {
        FRun->Stop();
        Progress.setLabelText(Text(BatchStoppingText));
        Progress.setCancelButton(nullptr);
        Progress.show();
    });
    connect(&Poll, &QTimer::timeout, this, [this, &Progress, &Loop, Count = Inputs.size()] {
        const std::size_t Done = FRun->Done();
        Progress.setValue(int(Done));
        // While stopping, the count text is not restored, so the stopping message stays until the
        // loop ends.
        if (!FRun->Stopping())
            Progress.setLabelText(Text(FormatMessage(BatchProgressText, {std::to_string(Done), std::to_string(Count)}).c_str()));
        if (FRun->Finished()) Loop.quit();
    });
    Progress.show();
    FRun->Start();
    Poll.start(50);
    Loop.exec();
    Poll.stop();
    // Wait runs after the loop, so the threads are done before their results are read.
    FRun->Wait();
    Progress.close();

    // Example: five results of which three were converted, one failed and one was stopped give "変換
    // 3 件、失敗 1 件、中止 1 件", followed by the one failure line.
    std::size_t Converted = 0, Failed = 0, Stopped = 0;
    QString Failures;
    for (const TBatchResult& R : FRun->Results()) {
        if (R.Status == TBatchResult::TStatus::Converted) ++Converted;
        if (R.Status == TBatchResult::TStatus::Stopped) ++Stopped;
        if (R.Status != TBatchResult::TStatus::Failed) continue;
        ++Failed;
        // Each failure becomes a "path: message" line; the trim on the next line drops the final
        // newline.
        Failures += QFile::decodeName(R.Input.c_str()) + QStringLiteral(": ") + QString::fromStdString(R.Message) + QLatin1Char('\n');
    }
    Summary = Text(FormatMessage(BatchSummary, {std::to_string(Converted), std::to_string(Failed), std::to_string(Stopped)}).c_str());
    if (!Failures.isEmpty()) Summary += QStringLiteral("\n\n") + Failures.trimmed();

    QDialog Box(this);
    Box.setWindowTitle(Text(BatchCaption));
    SetUpForm(Box);
    auto* View = new QPlainTextEdit(Summary, &Box);
    View->setReadOnly(true);
    auto* Ok = new QDialogButtonBox(QDialogButtonBox::Ok, &Box);
    connect(Ok, &QDialogButtonBox::accepted, &Box, &QDialog::accept);
    auto* BoxLayout = new QVBoxLayout(&Box);
    BoxLayout->addWidget(View);
    BoxLayout->addWidget(Ok);
    // The box is taller only when there is a list of failures to show.
    Box.resize(520, Failures.isEmpty() ? 140 : 320);
    if (ShowSummary)
        ShowSummary(Box);
    else
        Box.exec();
    // True whenever the run started, even if every file failed or the run was stopped.
    return true;
}

}  // namespace monoka
