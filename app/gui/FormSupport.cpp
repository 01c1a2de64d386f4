// FormSupport.cpp: font, background and outer geometry of the windows.
#include "app/gui/FormSupport.h"

#include <QEvent>
#include <QPalette>
#include <QWidget>

namespace monoka {

QStringList FormFontFamilies()
{
    // IPAPGothic is the proportional gothic of fonts-ipafont-gothic; the others are the
    // proportional gothics of the other common Japanese font packages.
    return {QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
            QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic"), QStringLiteral("Droid Sans Fallback")};
}

QFont FormFont()
{
    QFont Font;
    Font.setFamilies(FormFontFamilies());
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(12);
    return Font;
}

void SetUpForm(QWidget& Form)
{
    Form.setFont(FormFont());
    Form.setBackgroundRole(QPalette::Button);
    Form.setAutoFillBackground(true);
}

namespace {

// Keeps a window's outer size when the window system adds or changes its frame.
class TOuterSizeKeeper : public QObject {
public:
    TOuterSizeKeeper(QWidget& Form, QSize Frame) : QObject(&Form), FForm(Form), FFrame(Frame) {}

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched == &FForm && (Event->type() == QEvent::Show || Event->type() == QEvent::Move ||
                                  Event->type() == QEvent::Resize || Event->type() == QEvent::WindowActivate)) {
            const QSize Frame = FForm.frameGeometry().size() - FForm.size();
            if (Frame != FFrame) {
                const QSize Change = Frame - FFrame;
                FFrame = Frame;
                FForm.resize(FForm.size() - Change);
            }
        }
        return false;
    }

private:
    QWidget& FForm;
    QSize FFrame;  // the frame the client size was last chosen for
};

}  // namespace

void SetOuterGeometry(QWidget& Form, int Left, int Top, int Width, int Height)
{
    const QSize Frame = Form.frameGeometry().size() - Form.size();
    // For a top-level window, move() places the frame's corner and resize() sets the client area.
    Form.move(Left, Top);
    Form.resize(Width - Frame.width(), Height - Frame.height());
    auto* Keeper = new TOuterSizeKeeper(Form, Frame);
    Form.installEventFilter(Keeper);
}

}  // namespace monoka
