// UpDown.cpp: stepping the edit's number.
#include "app/gui/UpDown.h"

#include "app/Grey.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace monoka {

// Steps a number between a minimum and a maximum with two auto-repeating arrow buttons, or with
// the Up and Down keys pressed in an associated line edit, and writes the result back into that
// edit. Each step starts from the number typed in the edit, read as the weight parser reads it, or
// from the last position when the text holds no number.
TUpDown::TUpDown(QWidget* Parent) : QWidget(Parent), FUp(new QToolButton(this)), FDown(new QToolButton(this))
{
    for (QToolButton* Button : {FUp, FDown}) {
        Button->setFocusPolicy(Qt::NoFocus);
        Button->setAutoRepeat(true);
    }
    FUp->setArrowType(Qt::UpArrow);
    FDown->setArrowType(Qt::DownArrow);
    connect(FUp, &QToolButton::clicked, this, [this] { Step(1); });
    connect(FDown, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetAssociate(QLineEdit* Edit)
{
    // Moving the filter off the previous edit keeps its arrow keys from stepping this control.
    if (FAssociate) FAssociate->removeEventFilter(this);
    FAssociate = Edit;
    if (FAssociate) FAssociate->installEventFilter(this);
}

void TUpDown::SetRange(int Min, int Max)
{
    FMin = Min;
    // A maximum below the minimum collapses the range: SetRange(5, 2) allows only 5.
    FMax = std::max(Min, Max);
    FPosition = std::clamp(FPosition, FMin, FMax);
}

void TUpDown::SetPosition(int Value)
{
    FPosition = std::clamp(Value, FMin, FMax);
    if (FAssociate) FAssociate->setText(QString::number(FPosition));
}

void TUpDown::Step(int Delta)
{
    std::int32_t Typed = 0;
    // The number as the conversion reads it: also full-width digits and signs, spaces around.
    const bool HasNumber = FAssociate && TryParseWeight(FAssociate->text().toStdString(), Typed);
    // Widened to 64 bits so a typed 2147483647 plus 1 cannot overflow before the clamp to FMax.
    const std::int64_t From = HasNumber ? Typed : FPosition;
    SetPosition(static_cast<int>(std::clamp<std::int64_t>(From + Delta, FMin, FMax)));
}

bool TUpDown::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FAssociate && Event->type() == QEvent::KeyPress) {
        const auto* Key = static_cast<QKeyEvent*>(Event);
        // Arrows with Shift or Ctrl pass through to the edit untouched.
        if (Key->modifiers() == Qt::NoModifier || Key->modifiers() == Qt::KeypadModifier) {
            if (Key->key() == Qt::Key_Up) {
                Step(1);
                return true;
            }
            if (Key->key() == Qt::Key_Down) {
                Step(-1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

void TUpDown::resizeEvent(QResizeEvent*)
{
    // With an odd height the down button gets the extra pixel: at 21, up is 10 and down is 11.
    const int Half = height() / 2;
    FUp->setGeometry(0, 0, width(), Half);
    FDown->setGeometry(0, Half, width(), height() - Half);
}

}  // namespace monoka
