// FormSupport.h: what every window shares: the Japanese gothic font, the button-face background
// and placement by outer position and size.
#pragma once

#include <QByteArray>
#include <QFont>
#include <QStringList>

class QWidget;

namespace monoka {

// The gothic families tried in order; fontconfig fills any glyph they lack from another font.
QStringList FormFontFamilies();
// The windows' font: a proportional Japanese gothic 12 pixels high.
QFont FormFont();

// Font and background of a window.
void SetUpForm(QWidget& Form);

// Places a top-level window by its outer rectangle (frame included). The client size is
// chosen so that the frame fits inside Width × Height; when the window system reports its
// frame only after the window is shown, the client size is corrected then.
void SetOuterGeometry(QWidget& Form, int Left, int Top, int Width, int Height);
// Places a window as a geometry kept from an earlier run (QWidget::saveGeometry) says, in place
// of SetOuterGeometry's.
void RestoreGeometry(QWidget& Form, const QByteArray& Geometry);

}  // namespace monoka
