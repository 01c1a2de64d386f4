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

// Keeps a window's outer size at start, when the window system adds its frame only after the
// window is shown: the client size is corrected once, for the first frame reported. Later frame
// changes are the window manager's own (a maximized window loses its borders, a restored one
// gets them back) and must not resize the window, nor may anything after the window's state
// first changed.
class TOuterSizeKeeper : public QObject {
public:
    TOuterSizeKeeper(QWidget& Form, QSize Frame) : QObject(&Form), FForm(Form), FFrame(Frame)
    {
        setObjectName(QString::fromLatin1(KeeperName));
    }
    static constexpr const char* KeeperName = "OuterSizeKeeper";

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Watched != &FForm || FDone) return false;
        const QEvent::Type Type = Event->type();
        if (Type == QEvent::WindowStateChange || FForm.windowState() != Qt::WindowNoState) {
            Finish();
        } else if (Type == QEvent::Show || Type == QEvent::Move || Type == QEvent::Resize || Type == QEvent::WindowActivate) {
            const QSize Frame = FForm.frameGeometry().size() - FForm.size();
            if (Frame != FFrame) {
                Finish();  // first: the resize sends its own events
                FForm.resize(FForm.size() - (Frame - FFrame));
            } else if (!Frame.isNull() && FForm.isVisible()) {
                Finish();  // the frame was known before the window was shown
            }
        }
        return false;
    }

private:
    void Finish()
    {
        FDone = true;
        FForm.removeEventFilter(this);
        deleteLater();
    }

    QWidget& FForm;
    QSize FFrame;  // the frame the client size was chosen for
    bool FDone = false;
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

void RestoreGeometry(QWidget& Form, const QByteArray& Geometry)
{
    // A kept geometry has its frame accounted for already: the start's size keeper must not
    // correct it again once the frame is reported.
    for (QObject* Keeper : Form.findChildren<QObject*>(QString::fromLatin1(TOuterSizeKeeper::KeeperName), Qt::FindDirectChildrenOnly)) {
        Form.removeEventFilter(Keeper);
        delete Keeper;
    }
    Form.restoreGeometry(Geometry);
}

}  // namespace monoka
