// LabeledEdit.h: an edit box with its label on its left, the label following the edit when it moves.
#pragma once

#include <QLineEdit>

class QLabel;

namespace monoka {

class TLabeledEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TLabeledEdit(QWidget* Parent);

    QLabel* EditLabel() const { return FEditLabel; }
    void SetLabelText(const QString& Text);

    // Pixels between the label's right edge and the edit.
    static constexpr int LabelSpacing = 3;

protected:
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void PlaceLabel();
    QLabel* FEditLabel;
};

}  // namespace monoka
