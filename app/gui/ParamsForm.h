// ParamsForm.h: the parameters window "Monoパラメータ": the three channel weights and the
// "Mono" and "defult" buttons. Its edits are where the grey conversion reads its weights.
#pragma once

#include "app/Grey.h"
#include "app/gui/LabeledEdit.h"
#include "app/gui/UpDown.h"

#include <QWidget>

class QPushButton;

namespace monoka {

class TForm2 : public QWidget, public TWeightSource {
    Q_OBJECT

public:
    explicit TForm2(QWidget* Parent = nullptr);

    TLabeledEdit* LabeledEdit1;
    TLabeledEdit* LabeledEdit2;
    TLabeledEdit* LabeledEdit3;
    TUpDown* UpDown1;
    TUpDown* UpDown2;
    TUpDown* UpDown3;
    QPushButton* Button1;
    QPushButton* Button2;

    // The handlers; they catch nothing (see TForm1).
    void Button1Click();
    void Button2Click();

    // "Mono" itself. Weights on which the conversion would fall back to the unconverted picture
    // are refused: Quiet leaves the shown picture without a word (the live preview while a
    // number is half typed), otherwise a message box names the edit, which then has the focus.
    // True when a new grey picture is shown.
    bool ConvertShown(bool Quiet);

    // Puts three weights into the edits (a preset), as plain decimal digits.
    void SetWeights(int Red, int Green, int Blue);

    // Channel 0 is LabeledEdit1 (red), 1 LabeledEdit2 (green), 2 LabeledEdit3 (blue).
    std::string WeightText(int Channel) const override;

signals:
    // A weight edit's text changed, by typing, the arrows, "defult" or a preset.
    void WeightsEdited();
    // A grey picture was made and shown.
    void Converted();
};

extern TForm2* Form2;

}  // namespace monoka
