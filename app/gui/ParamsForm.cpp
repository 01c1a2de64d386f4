// ParamsForm.cpp: the parameters window's layout and its "Mono" and "defult" handlers.
#include "app/gui/ParamsForm.h"

#include "app/gui/ErrorReport.h"
#include "app/gui/FormSupport.h"
#include "app/gui/HolderForm.h"
#include "app/gui/MainForm.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace monoka {

TForm2* Form2 = nullptr;

namespace {

TLabeledEdit* MakeEdit(QWidget* Form, const char* Name, const char* Label, const char* Text, int Top)
{
    auto* Edit = new TLabeledEdit(Form);
    Edit->setObjectName(QString::fromLatin1(Name));
    Edit->setGeometry(32, Top, 97, 20);
    Edit->SetLabelText(QString::fromUtf8(Label));
    Edit->setText(QString::fromLatin1(Text));
    return Edit;
}

TUpDown* MakeUpDown(QWidget* Form, const char* Name, TLabeledEdit* Edit, int Position)
{
    auto* UpDown = new TUpDown(Form);
    UpDown->setObjectName(QString::fromLatin1(Name));
    UpDown->setGeometry(Edit->x() + Edit->width(), Edit->y(), 15, 20);
    UpDown->SetRange(0, 1000);
    UpDown->SetAssociate(Edit);
    UpDown->SetPosition(Position);
    return UpDown;
}

QPushButton* MakeButton(QWidget* Form, const char* Name, const char* Caption, int Left, int Width)
{
    auto* Button = new QPushButton(QString::fromUtf8(Caption), Form);
    Button->setObjectName(QString::fromLatin1(Name));
    Button->setGeometry(Left, 144, Width, 25);
    Button->setAutoDefault(false);
    return Button;
}

}  // namespace

// A tool window: owned by the main window, it stays above it (also when the main window is
// activated or maximized) and is minimized with it.
TForm2::TForm2(QWidget* Parent) : QWidget(Parent, Qt::Tool)
{
    setObjectName(QStringLiteral("Form2"));
    SetUpForm(*this);
    setWindowTitle(QStringLiteral("Monoパラメータ"));
    // Closing the main window ends the program even while this window is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    LabeledEdit1 = MakeEdit(this, "LabeledEdit1", "R=", DefaultRedWeight, 24);
    LabeledEdit2 = MakeEdit(this, "LabeledEdit2", "G=", DefaultGreenWeight, 64);
    LabeledEdit3 = MakeEdit(this, "LabeledEdit3", "B=", DefaultBlueWeight, 104);
    UpDown1 = MakeUpDown(this, "UpDown1", LabeledEdit1, 289);
    UpDown2 = MakeUpDown(this, "UpDown2", LabeledEdit2, 586);
    UpDown3 = MakeUpDown(this, "UpDown3", LabeledEdit3, 114);
    Button1 = MakeButton(this, "Button1", "Mono", 16, 73);
    Button2 = MakeButton(this, "Button2", "defult", 96, 65);
    connect(Button1, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
    // Return in a weight edit presses "Mono".
    for (TLabeledEdit* Edit : {LabeledEdit1, LabeledEdit2, LabeledEdit3}) {
        connect(Edit, &QLineEdit::returnPressed, Button1, &QPushButton::click);
        connect(Edit, &QLineEdit::textChanged, this, &TForm2::WeightsEdited);
    }

    // The up-down buttons take no focus, so Tab goes from edit to edit and on to the buttons.
    setTabOrder(LabeledEdit1, LabeledEdit2);
    setTabOrder(LabeledEdit2, LabeledEdit3);
    setTabOrder(LabeledEdit3, Button1);
    setTabOrder(Button1, Button2);

    // Never smaller than its controls: the buttons stay whole however the window is resized.
    setMinimumSize(Button2->geometry().right() + 4, Button1->geometry().bottom() + 4);
    // Beside the main window's picture, but below its title bar, which stays free for moving it
    // (when the main window's frame is not yet known, a title bar of the style's height is assumed).
    int Top = 91;
    if (Parent) {
        const int Frame = Parent->geometry().top() - Parent->frameGeometry().top();
        const int TitleBar = Frame > 0 ? Frame : style()->pixelMetric(QStyle::PM_TitleBarHeight) + 8;
        Top = std::max(Top, Parent->frameGeometry().top() + TitleBar);
    }
    SetOuterGeometry(*this, 510, Top, 172, 207);
    show();
}

std::string TForm2::WeightText(int Channel) const
{
    const TLabeledEdit* Edits[] = {LabeledEdit1, LabeledEdit2, LabeledEdit3};
    return Edits[Channel]->text().toStdString();
}

void TForm2::Button1Click() { ConvertShown(false); }

bool TForm2::ConvertShown(bool Quiet)
{
    // The holder's Image1 keeps the unconverted picture; Image2 shares its pixels while the
    // handle is taken out of Image1 (a private copy, as the pixels are shared) and converted.
    TPicture& Unconverted = Form3->Image1->Picture();
    TPicture& Scratch = Form3->Image2->Picture();
    // Weights on which the conversion would fall back to the unconverted picture are refused
    // with the reason, and the shown picture stays: a silent fall-back looks like a conversion.
    if (!Unconverted.Empty()) {
        const TWeightCheck Check = CheckWeights(*this);
        if (Check.Fault != TWeightFault::None) {
            if (Quiet) return false;
            ShowException(WeightCheckMessage(Check, *this));
            // After the box: the box gave the activation back to whichever window it chose, so
            // this window takes it, and the named edit the keys, so that typing corrects it.
            if (Check.Channel >= 0) {
                TLabeledEdit* Edits[] = {LabeledEdit1, LabeledEdit2, LabeledEdit3};
                activateWindow();
                raise();
                Edits[Check.Channel]->setFocus(Qt::OtherFocusReason);
                Edits[Check.Channel]->selectAll();
            }
            return false;
        }
    } else if (Quiet) {
        return false;
    }
    // The photo as opened is about to be replaced by its grey picture: a comparison ends first.
    Form1->EndCompare();
    Scratch.Assign(Unconverted);
    TBitmapHandle Grey;
    try {
        Grey = ConvertToGrey(Unconverted.Bitmap().ReleaseHandle(), *this);
    } catch (...) {
        // A failure before the conversion pass must not lose the unconverted picture.
        Unconverted.Assign(Scratch);
        throw;
    }
    Form1->Image1->Picture().Bitmap().SetHandle(std::move(Grey));
    Unconverted.Assign(Scratch);
    Form1->PictureConverted();
    emit Converted();
    return true;
}

void TForm2::SetWeights(int Red, int Green, int Blue)
{
    LabeledEdit1->setText(QString::number(Red));
    LabeledEdit2->setText(QString::number(Green));
    LabeledEdit3->setText(QString::number(Blue));
}

void TForm2::Button2Click()
{
    LabeledEdit1->setText(QString::fromLatin1(DefaultRedWeight));
    LabeledEdit2->setText(QString::fromLatin1(DefaultGreenWeight));
    LabeledEdit3->setText(QString::fromLatin1(DefaultBlueWeight));
}

}  // namespace monoka
