// PictureDialog.cpp: Qt's file dialog with the filter texts shown as written and a preview pane.
#include "app/gui/PictureDialog.h"

#include "platform/Graphics.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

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

// The preview pane: the chosen file read by the picture registry, shrunk to fit, with its size.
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

    void Show(const QString& Path)
    {
        FImage->clear();
        FSize->clear();
        if (Path.isEmpty() || !QFileInfo(Path).isFile()) return;
        try {
            TPicture Picture;
            Picture.LoadFromFile(QFile::encodeName(Path).toStdString());
            TBitmap Bitmap;
            Bitmap.Assign(Picture.Graphic());
            if (Bitmap.GetEmpty()) return;
            const QImage View(Bitmap.ConstScanLine(0), Bitmap.GetWidth(), Bitmap.GetHeight(),
                              qsizetype(Bitmap.RowBytes()), QImage::Format_BGR888);
            // scaled() makes a copy, so the pixels may go with Bitmap.
            const QImage Shown = Bitmap.GetWidth() > PreviewSide || Bitmap.GetHeight() > PreviewSide
                                     ? View.scaled(PreviewSide, PreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                     : View.copy();
            FImage->setPixmap(QPixmap::fromImage(Shown));
            FSize->setText(QStringLiteral("(%1 x %2)").arg(Bitmap.GetWidth()).arg(Bitmap.GetHeight()));
        } catch (...) {
            // A file the registry cannot read simply has no preview.
        }
    }

private:
    QLabel* FImage;
    QLabel* FSize;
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
