// PictureDialog.cpp: Qt's file dialog with the filter texts shown as written and a preview pane.
#include "app/gui/PictureDialog.h"

#include "app/Preview.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <cstring>
#include <memory>

namespace monoka {

QStringList QtNameFilters(const std::string& Filter)
{
    const QStringList Parts = QString::fromStdString(Filter).split(QLatin1Char('|'));
    QStringList Filters;
    for (qsizetype I = 0; I + 1 < Parts.size(); I += 2) {
        const QStringList Patterns = Parts[I + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        Filters << Parts[I] + QStringLiteral(" (") + Patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return Filters;
}

namespace {

inline constexpr int PreviewSide = 160;

// The preview pane: the chosen file's preview (MakePreview) with the picture's size. It is made on
// a pool thread, so that a large photo or a file that claims a huge size never holds up the
// dialog; a preview that is still being made when the selection moves on (or the dialog closes) is
// abandoned at its next row and never shown.
class TPreviewPane : public QWidget {
public:
    explicit TPreviewPane(QWidget* Parent) : QWidget(Parent), FImage(new QLabel(this)), FSize(new QLabel(this))
    {
        FImage->setFixedSize(PreviewSide, PreviewSide);
        FImage->setAlignment(Qt::AlignCenter);
        FImage->setFrameShape(QFrame::StyledPanel);
        FSize->setAlignment(Qt::AlignCenter);
        auto* Layout = new QVBoxLayout(this);
        Layout->setContentsMargins(0, 0, 0, 0);
        Layout->addWidget(FSize);
        Layout->addWidget(FImage);
        Layout->addStretch();
    }
    ~TPreviewPane() override { Abandon(); }

    void Show(const QString& Path)
    {
        Abandon();
        FImage->clear();
        FSize->clear();
        if (Path.isEmpty() || !QFileInfo(Path).isFile()) return;
        auto Job = std::make_shared<std::atomic<bool>>(false);
        FJob = Job;
        const std::string FileName = QFile::encodeName(Path).toStdString();
        const QPointer<TPreviewPane> Pane(this);
        QThreadPool::globalInstance()->start([Job, Pane, FileName] {
            TPreview Preview;
            if (!MakePreview(FileName, PreviewSide, Preview, Job.get()) || Job->load()) return;
            QImage Shown(Preview.PreviewWidth, Preview.PreviewHeight, QImage::Format_BGR888);
            const std::size_t RowBytes = std::size_t(Preview.PreviewWidth) * 3;
            for (int Y = 0; Y < Preview.PreviewHeight; ++Y)
                std::memcpy(Shown.scanLine(Y), Preview.Bgr.data() + std::size_t(Y) * RowBytes, RowBytes);
            // Back on the dialog's thread, where the pane may be gone or on another file by now.
            QMetaObject::invokeMethod(
                qApp,
                [Job, Pane, Shown, Width = Preview.Width, Height = Preview.Height] {
                    if (!Pane || Job->load()) return;
                    Pane->FImage->setPixmap(QPixmap::fromImage(Shown));
                    Pane->FSize->setText(QStringLiteral("(%1 x %2)").arg(Width).arg(Height));
                },
                Qt::QueuedConnection);
        });
    }

private:
    void Abandon()
    {
        if (FJob) FJob->store(true);
        FJob.reset();
    }

    QLabel* FImage;
    QLabel* FSize;
    std::shared_ptr<std::atomic<bool>> FJob;  // the preview being made, set when it is abandoned
};

}  // namespace

std::unique_ptr<QFileDialog> TPictureDialog::CreateDialog(QWidget* Parent) const
{
    auto Dialog = std::make_unique<QFileDialog>(Parent);
    // Qt's own dialog, so that the preview pane can be placed beside the file list.
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setOption(QFileDialog::HideNameFilterDetails);
    if (FKind == TKind::Open) {
        Dialog->setAcceptMode(QFileDialog::AcceptOpen);
        Dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        // Qt asks before overwriting unless told not to.
        Dialog->setAcceptMode(QFileDialog::AcceptSave);
        Dialog->setFileMode(QFileDialog::AnyFile);
    }
    Dialog->setSizeGripEnabled(true);
    Dialog->setNameFilters(QtNameFilters(Filter));
    if (!DefaultExt.empty()) Dialog->setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (!FileName.empty()) Dialog->selectFile(QFile::decodeName(FileName.c_str()));
    else if (!Folder.empty()) Dialog->setDirectory(QFile::decodeName(Folder.c_str()));

    if (auto* Grid = qobject_cast<QGridLayout*>(Dialog->layout())) {
        auto* Preview = new TPreviewPane(Dialog.get());
        Grid->addWidget(Preview, 0, Grid->columnCount(), Grid->rowCount(), 1);
        QObject::connect(Dialog.get(), &QFileDialog::currentChanged, Preview,
                         [Preview](const QString& Path) { Preview->Show(Path); });
    }
    return Dialog;
}

bool TPictureDialog::Execute(QWidget* Parent)
{
    if (!ExecuteDialog(Parent)) return false;
    Folder = QFile::encodeName(QFileInfo(QFile::decodeName(FileName.c_str())).absolutePath()).toStdString();
    return true;
}

bool TPictureDialog::ExecuteDialog(QWidget* Parent)
{
    if (OnExecute) return OnExecute(*this);
    const std::unique_ptr<QFileDialog> Dialog = CreateDialog(Parent);
    if (Dialog->exec() != QDialog::Accepted) return false;
    const QStringList Chosen = Dialog->selectedFiles();
    if (Chosen.isEmpty()) return false;
    FileName = QFile::encodeName(Chosen.first()).toStdString();
    return true;
}

}  // namespace monoka
