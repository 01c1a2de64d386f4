// LabeledEdit.cpp: placing the label left of the edit, centred on its height.
#include "app/gui/LabeledEdit.h"

#include <QLabel>

namespace monoka {

// The label is a child of Parent, so it is a sibling of the edit and can sit outside the edit's
// own area.
TLabeledEdit::TLabeledEdit(QWidget* Parent) : QLineEdit(Parent), FEditLabel(new QLabel(Parent))
{
    FEditLabel->setBuddy(this);
}

void TLabeledEdit::SetLabelText(const QString& Text)
{
    FEditLabel->setText(Text);
    // Resized to its new text first, so PlaceLabel centres it by its real height.
    FEditLabel->adjustSize();
    PlaceLabel();
}

void TLabeledEdit::moveEvent(QMoveEvent* Event)
{
    QLineEdit::moveEvent(Event);
    PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* Event)
{
    QLineEdit::resizeEvent(Event);
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel()
{
    const QSize Size = FEditLabel->size();
    // Example: an edit at (100, 50) that is 21 high, with a 40×13 label, puts the label at (57,
    // 54).
    FEditLabel->move(x() - Size.width() - LabelSpacing, y() + (height() - Size.height()) / 2);
}

}  // namespace monoka
