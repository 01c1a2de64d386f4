// PictureView.cpp: painting a 24-bit bitmap, upright and scaled when asked, and following its changes.
#include "app/gui/PictureView.h"

#include "platform/BoxReduction.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace monoka {

namespace {

// Size of a picture drawn at Scale: whole pixels, at least one a side. The small allowance keeps
// a scale computed as a quotient of two sizes from losing a pixel to rounding.
int DrawnLength(int Length, double Scale) { return std::max(1, static_cast<int>(std::floor(Length * Scale + 1e-6))); }

// Rows of Image from Area's corner, without a copy: painting reads only what the exposed part needs.
QImage PartOf(const std::uint8_t* Corner, const QRect& Area, qsizetype RowBytes, QImage::Format Format)
{
    return QImage(Corner, Area.width(), Area.height(), RowBytes, Format);
}

}  // namespace

QTransform UprightTransform(int Orientation, int Width, int Height)
{
    // EXIF 2.3, Orientation: where the stored 0th row and 0th column appear. x' = m11 x + m21 y + dx,
    // y' = m12 x + m22 y + dy.
    const qreal W = Width, H = Height;
    switch (Orientation) {
    case 2: return QTransform(-1, 0, 0, 1, W, 0);    // mirrored left to right
    case 3: return QTransform(-1, 0, 0, -1, W, H);   // turned half round
    case 4: return QTransform(1, 0, 0, -1, 0, H);    // mirrored top to bottom
    case 5: return QTransform(0, 1, 1, 0, 0, 0);     // mirrored along the main diagonal
    case 6: return QTransform(0, 1, -1, 0, H, 0);    // stored turned a quarter anticlockwise: turn clockwise
    case 7: return QTransform(0, -1, -1, 0, H, W);   // mirrored along the other diagonal
    case 8: return QTransform(0, -1, 1, 0, 0, W);    // stored turned a quarter clockwise: turn anticlockwise
    default: return QTransform();
    }
}

TPictureView::TPictureView(QWidget* Parent) : QWidget(Parent)
{
    // A new graphic (assignment, conversion to a bitmap, a cleared picture) is watched for its
    // own changes: loading, a new handle or a new size.
    FPicture.OnChange = [this] {
        if (TGraphic* Graphic = FPicture.Graphic()) Graphic->OnChange = [this](TGraphic*) { Changed(); };
        Changed();
    };
}

void TPictureView::SetAutoSize(bool Value)
{
    FAutoSize = Value;
    if (FAutoSize) resize(DrawnSize());
}

void TPictureView::SetBounds(int Left, int Top, int Width, int Height)
{
    if (FAutoSize) setGeometry(QRect(QPoint(Left, Top), DrawnSize()));
    else setGeometry(Left, Top, Width, Height);
}

void TPictureView::SetOrientation(int ExifValue)
{
    const int Value = ExifValue >= 1 && ExifValue <= 8 ? ExifValue : 1;
    if (Value == FOrientation) return;
    FOrientation = Value;
    if (FAutoSize) resize(DrawnSize());
    updateGeometry();
    update();
}

void TPictureView::SetScale(double Value)
{
    if (!(Value > 0) || Value == FScale) return;
    FScale = Value;
    if (FAutoSize) resize(DrawnSize());
    updateGeometry();
    update();
}

QSize TPictureView::UprightSize() const
{
    const QSize Stored = PictureSize();
    return FOrientation >= 5 ? Stored.transposed() : Stored;
}

QSize TPictureView::DrawnSize() const
{
    const QSize Upright = UprightSize();
    if (Upright.isEmpty()) return QSize(0, 0);
    if (FScale == 1) return Upright;
    return QSize(DrawnLength(Upright.width(), FScale), DrawnLength(Upright.height(), FScale));
}

QSize TPictureView::sizeHint() const { return FAutoSize ? DrawnSize() : QWidget::sizeHint(); }

void TPictureView::Changed()
{
    FReduced = QImage();
    FReducedFactor = 0;
    if (FAutoSize) resize(DrawnSize());
    updateGeometry();
    update();
    emit PictureChanged();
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

    QPainter Painter(this);
    if (FScale != 1 || FOrientation != 1) {
        PaintTransformed(Painter, Event->rect(), *Bitmap);
        return;
    }
    // Only the exposed part is wrapped (rows packed, blue-green-red, no copy), so a large
    // picture costs no more per repaint than the window shows.
    const QRect Area = Event->rect().intersected(QRect(0, 0, Bitmap->GetWidth(), Bitmap->GetHeight()));
    if (Area.isEmpty()) return;
    const std::uint8_t* Corner = Bitmap->ConstScanLine(Area.top()) + 3 * std::size_t(Area.left());
    Painter.drawImage(Area.topLeft(), PartOf(Corner, Area, qsizetype(Bitmap->RowBytes()), QImage::Format_BGR888));
}

void TPictureView::PaintTransformed(QPainter& Painter, const QRect& Exposed, TBitmap& Bitmap)
{
    const QSize Upright = UprightSize();
    const QSize Shown = DrawnSize();
    const double ScaleX = double(Shown.width()) / Upright.width();
    const double ScaleY = double(Shown.height()) / Upright.height();
    const QTransform ToView = UprightTransform(FOrientation, Bitmap.GetWidth(), Bitmap.GetHeight()) *
                              QTransform::fromScale(ScaleX, ScaleY);

    // Reduced by whole blocks first, so that the smooth transform is left to shrink by at most half.
    // At most 4096, whose blocks' sums still fit 32 bits (a picture shown thousands of times
    // smaller is left to the smooth transform).
    const int Factor = std::clamp(static_cast<int>(1 / std::max(ScaleX, ScaleY)), 1, MaxBlockReductionFactor);
    QImage Source;
    QTransform FromSource = ToView;
    if (Factor > 1) {
        Source = Reduced(Bitmap, Factor);
        FromSource = QTransform::fromScale(Factor, Factor) * ToView;
    } else {
        Source = PartOf(Bitmap.ConstScanLine(0), QRect(0, 0, Bitmap.GetWidth(), Bitmap.GetHeight()),
                        qsizetype(Bitmap.RowBytes()), QImage::Format_BGR888);
    }
    // The source pixels under the exposed area, with a pixel more around for the smooth filter.
    const QRect Needed = FromSource.inverted().mapRect(QRectF(Exposed)).toAlignedRect().adjusted(-1, -1, 1, 1) &
                         Source.rect();
    if (Needed.isEmpty()) return;
    const std::uint8_t* Corner = Source.constScanLine(Needed.top()) + Needed.left() * (Source.depth() / 8);
    const QImage Part = PartOf(Corner, Needed, Source.bytesPerLine(), Source.format());

    Painter.setClipRect(QRect(QPoint(0, 0), Shown) & Exposed);
    Painter.setRenderHint(QPainter::SmoothPixmapTransform, ScaleX < 1 || ScaleY < 1);
    Painter.setTransform(QTransform::fromTranslate(Needed.left(), Needed.top()) * FromSource);
    Painter.drawImage(0, 0, Part);
}

const QImage& TPictureView::Reduced(TBitmap& Bitmap, int Factor)
{
    if (FReducedFactor == Factor) return FReduced;
    const int Width = Bitmap.GetWidth(), Height = Bitmap.GetHeight();
    FReduced = QImage((Width + Factor - 1) / Factor, (Height + Factor - 1) / Factor, QImage::Format_RGB32);
    // The writable rows are taken here: a QImage's are not to be asked for from two threads.
    ReduceByBlocks(Bitmap, Factor, FReduced.bits(), std::size_t(FReduced.bytesPerLine()));
    FReducedFactor = Factor;
    return FReduced;
}

}  // namespace monoka
