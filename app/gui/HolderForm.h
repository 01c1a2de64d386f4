// HolderForm.h: the holder window, never shown: Image1 keeps the unconverted picture of the last
// file opened, Image2 is the scratch copy the "Mono" command works with.
#pragma once

#include "app/gui/PictureView.h"

#include <QWidget>

namespace monoka {

class TForm3 : public QWidget {
    Q_OBJECT

public:
    explicit TForm3(QWidget* Parent = nullptr);

    TPictureView* Image1;
    TPictureView* Image2;
};

extern TForm3* Form3;

}  // namespace monoka
