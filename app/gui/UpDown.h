// UpDown.h: up-down buttons bound to an edit: each click, and the up and down arrow keys in the
// edit, steps the number standing in the edit by one within a range.
#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace monoka {

class TUpDown : public QWidget {
    Q_OBJECT

public:
    explicit TUpDown(QWidget* Parent = nullptr);

    // The edit whose number the buttons step; its up and down arrow keys step it too.
    void SetAssociate(QLineEdit* Edit);
    QLineEdit* Associate() const { return FAssociate; }

    void SetRange(int Min, int Max);
    int Min() const { return FMin; }
    int Max() const { return FMax; }
    // The last value set; writing it puts its plain decimal digits into the edit.
    int Position() const { return FPosition; }
    void SetPosition(int Value);

    // Steps from the number standing in the edit (from Position when the edit holds no
    // integer), clamped to the range.
    void Step(int Delta);

    QToolButton* UpButton() const { return FUp; }
    QToolButton* DownButton() const { return FDown; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    QLineEdit* FAssociate = nullptr;
    QToolButton* FUp;
    QToolButton* FDown;
    int FMin = 0;
    int FMax = 100;
    int FPosition = 0;
};

}  // namespace monoka
