// HolderForm.cpp: the holder window's two picture views.
#include "app/gui/HolderForm.h"

#include "app/gui/FormSupport.h"

namespace monoka {

// Null until a holder window is assigned; other windows reach the holder's pictures through it.
TForm3* Form3 = nullptr;

TForm3::TForm3(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("Form3"));
    SetUpForm(*this);
    setWindowTitle(QStringLiteral("Form3"));
    // Left open or hidden, this window does not keep the program running once the last window that
    // quits on close is closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    Image1 = new TPictureView(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(24, 24, 145, 113);
    Image2 = new TPictureView(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(208, 72, 97, 89);
    // Width and height here include the window frame.
    SetOuterGeometry(*this, 192, 107, 376, 298);
}

}  // namespace monoka
