// PictureView.h: a picture view: owns a picture and paints its bitmap at its top-left corner,
// unscaled unless a scale or an upright turn is asked for.
#pragma once

#include "platform/Graphics.h"

#include <QImage>
#include <QTransform>
#include <QWidget>

namespace monoka {

class TPictureView : public QWidget {
    Q_OBJECT

public:
    explicit TPictureView(QWidget* Parent = nullptr);

    TPicture& Picture() { return FPicture; }

    // With auto-size on, the view always takes the size of its picture as drawn (0 × 0 when empty).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    // Asks for a position and size; auto-size overrides the size.
    void SetBounds(int Left, int Top, int Width, int Height);

    // How the picture is drawn, never its pixels: the EXIF orientation value (1 to 8; any other
    // value draws it as stored) that turns or mirrors it upright, and the scale of the upright
    // picture (1: a screen pixel for each picture pixel).
    int Orientation() const { return FOrientation; }
    void SetOrientation(int ExifValue);
    double Scale() const { return FScale; }
    void SetScale(double Value);
    // The picture's size upright at scale 1 (width and height swapped by a quarter turn), and
    // drawn at the view's scale (at least a pixel a side).
    QSize UprightSize() const;
    QSize DrawnSize() const;

    QSize sizeHint() const override;

signals:
    // The picture changed: a new graphic, new pixels or a new size.
    void PictureChanged();

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void Changed();
    void PaintTransformed(QPainter& Painter, const QRect& Exposed, TBitmap& Bitmap);
    // The stored picture's rows averaged over Factor × Factor blocks, kept until the picture or
    // the factor changes: drawn smoothly, a picture reduced this way shows no aliasing, and a
    // repaint costs no more than the reduced picture's exposed part.
    const QImage& Reduced(TBitmap& Bitmap, int Factor);
    QSize PictureSize() const { return QSize(FPicture.Width(), FPicture.Height()); }

    TPicture FPicture;
    bool FAutoSize = false;
    int FOrientation = 1;
    double FScale = 1;
    QImage FReduced;
    int FReducedFactor = 0;  // 0: FReduced is out of date
};

// Maps a stored picture of Width × Height onto its upright form for an EXIF orientation value.
QTransform UprightTransform(int Orientation, int Width, int Height);

}  // namespace monoka
