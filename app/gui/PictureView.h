// PictureView.h: a picture view: owns a picture and paints its bitmap unscaled at its top-left corner.
#pragma once

#include "platform/Graphics.h"

#include <QWidget>

namespace monoka {

class TPictureView : public QWidget {
    Q_OBJECT

public:
    explicit TPictureView(QWidget* Parent = nullptr);

    TPicture& Picture() { return FPicture; }

    // With auto-size on, the view always takes the size of its picture (0 × 0 when empty).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool Value);
    // Asks for a position and size; auto-size overrides the size.
    void SetBounds(int Left, int Top, int Width, int Height);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    void PictureChanged();
    QSize PictureSize() const { return QSize(FPicture.Width(), FPicture.Height()); }

    TPicture FPicture;
    bool FAutoSize = false;
};

}  // namespace monoka
