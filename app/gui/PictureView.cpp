// PictureView.cpp: painting a 24-bit bitmap and following its changes.
#include "app/gui/PictureView.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

namespace monoka {

TPictureView::TPictureView(QWidget* Parent) : QWidget(Parent)
{
    // A new graphic (assignment, conversion to a bitmap, a cleared picture) is watched for its
    // own changes: loading, a new handle or a new size.
    FPicture.OnChange = [this] {
        if (TGraphic* Graphic = FPicture.Graphic()) Graphic->OnChange = [this](TGraphic*) { PictureChanged(); };
        PictureChanged();
    };
}

void TPictureView::SetAutoSize(bool Value)
{
    FAutoSize = Value;
    if (FAutoSize) resize(PictureSize());
}

void TPictureView::SetBounds(int Left, int Top, int Width, int Height)
{
    if (FAutoSize) setGeometry(QRect(QPoint(Left, Top), PictureSize()));
    else setGeometry(Left, Top, Width, Height);
}

QSize TPictureView::sizeHint() const { return FAutoSize ? PictureSize() : QWidget::sizeHint(); }

void TPictureView::PictureChanged()
{
    if (FAutoSize) resize(PictureSize());
    updateGeometry();
    update();
}

void TPictureView::paintEvent(QPaintEvent* Event)
{
    TGraphic* Graphic = FPicture.Graphic();
    if (!Graphic || Graphic->GetEmpty()) return;

    // Pictures of other classes are drawn into a bitmap first.
    TBitmap Drawn;
    TBitmap* Bitmap = dynamic_cast<TBitmap*>(Graphic);
    if (!Bitmap) {
        Drawn.SetSize(Graphic->GetWidth(), Graphic->GetHeight());
        TCanvas Canvas(Drawn);
        Canvas.Draw(0, 0, *Graphic);
        Bitmap = &Drawn;
    }

    // Only the exposed part is wrapped (rows packed, blue-green-red, no copy), so a large
    // picture costs no more per repaint than the window shows.
    const QRect Area = Event->rect().intersected(QRect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
    if (Area.isEmpty()) return;
    const std::uint8_t* Corner = Bitmap->ConstScanLine(Area.top()) + 3 * std::size_t(Area.left());
    const QImage Part(Corner, Area.width(), Area.height(), qsizetype(Bitmap->RowBytes()), QImage::Format_BGR888);
    QPainter Painter(this);
    Painter.drawImage(Area.topLeft(), Part);
}

}  // namespace monoka
