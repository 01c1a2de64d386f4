// ScreenshotTest.cpp: renders the windows as a person sees them: the main window with a colour
// picture, after "Mono", with its file, view and preset menus open, the parameters window, the
// live preview (both windows after a preset was chosen) and the batch conversion dialog. The PNGs are written
// to the folder named by MONOKA_SCREENSHOT_DIR (scripts/screenshots fills docs/screenshots);
// MONOKA_SCREENSHOT_PICTURE names a bitmap or PNG file to show instead of the drawn test card.
#include "GuiTestSupport.h"

#include "app/gui/BatchForm.h"
#include "app/gui/FormSupport.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTest>

using namespace monoka;
using namespace monoka::test;

namespace {

// A test card: hues from left to right, light to dark from top to bottom, with bars of pure colours.
std::uint32_t TestCard(int X, int Y)
{
    constexpr int Width = 480, Height = 360, BarsTop = 300;
    QColor C;
    if (Y >= BarsTop) {
        static const QRgb Bars[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF, 0x000000};
        C = QColor(Bars[X * 8 / Width]);
    } else {
        C = QColor::fromHsv(X * 359 / Width, 255, 255 - (Y * 200 / BarsTop));
    }
    (void)Height;
    return C.rgb() & 0xFFFFFF;
}

// The window system's frame is not drawn offscreen: a plain title bar with the caption stands in for it.
QImage WithTitleBar(QWidget& Form, const QPixmap& Client)
{
    constexpr int Title = 22, Border = 3;
    QImage Framed(Client.width() + 2 * Border, Client.height() + Title + Border, QImage::Format_RGB32);
    Framed.fill(QColor(0x3A, 0x6E, 0xA5));
    QPainter Painter(&Framed);
    Painter.drawPixmap(Border, Title, Client);
    Painter.setPen(Qt::white);
    QFont Font = FormFont();
    Font.setBold(true);
    Painter.setFont(Font);
    Painter.drawText(QRect(Border + 4, 0, Framed.width() - 8, Title), Qt::AlignVCenter | Qt::AlignLeft, Form.windowTitle());
    return Framed;
}

class Screenshots : public TWindowsTest {
protected:
    void Save(const QImage& Image, const char* Name)
    {
        const QByteArray Folder = qgetenv("MONOKA_SCREENSHOT_DIR");
        if (Folder.isEmpty()) return;
        QDir().mkpath(QString::fromLocal8Bit(Folder));
        const QString File = QString::fromLocal8Bit(Folder) + QLatin1Char('/') + QLatin1String(Name);
        EXPECT_TRUE(Image.save(File, "PNG")) << File.toStdString();
    }

    TTempDir Temp;
};

}  // namespace

TEST_F(Screenshots, MainWindowWithAPictureAndTheParametersWindow)
{
    std::string Picture = qEnvironmentVariable("MONOKA_SCREENSHOT_PICTURE").toStdString();
    if (Picture.empty()) {
        Picture = Temp.File("test-card.bmp");
        WriteBitmapPicture(Picture, 480, 360, TestCard);
    }
    AnswerOpen(Picture);
    ClickOpen();
    ASSERT_TRUE(Reports.empty()) << Reports.front();

    // The picture is painted at the client area's corner, under the menu bar.
    const QPoint Corner = Form1->Image1->mapTo(Form1, QPoint(0, 0));
    EXPECT_EQ(Corner, QPoint(0, Form1->menuBar()->height()));
    const QImage Colour = Form1->grab().toImage();
    TBitmap& Shown = Form1->Image1->Picture().Bitmap();
    for (const QPoint P : {QPoint(0, 0), QPoint(5, 3), QPoint(200, 100)}) {
        if (P.x() >= Shown.GetWidth() || P.y() >= Shown.GetHeight()) continue;
        const std::uint8_t* Pixel = Shown.ConstScanLine(P.y()) + 3 * P.x();
        EXPECT_EQ(Colour.pixel(Corner + P) & 0xFFFFFF, QColor(Pixel[2], Pixel[1], Pixel[0]).rgb() & 0xFFFFFF);
    }
    Save(WithTitleBar(*Form1, Form1->grab()), "main-window.png");

    ClickMono();
    Save(WithTitleBar(*Form1, Form1->grab()), "main-window-mono.png");

    // The file menu and the view menu, each opened under its title and painted over the window.
    for (const auto& [Menu, Name] : {std::pair{Form1->F1, "main-window-menu.png"}, std::pair{Form1->V1, "main-window-view-menu.png"},
                                     std::pair{Form1->PresetMenu1, "main-window-presets-menu.png"}}) {
        QMenu* const Shown = Menu;
        Shown->popup(Form1->mapToGlobal(Form1->menuBar()->actionGeometry(Shown->menuAction()).bottomLeft()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Shown->isVisible(); }, 2000));
        // A menu longer than the window reaches below it, as on a screen.
        const QPixmap Window = Form1->grab();
        const QPixmap MenuPixels = Shown->grab();
        const QPoint MenuAt = Form1->mapFromGlobal(Shown->pos());
        QPixmap WithMenu(Window.width(), std::max(Window.height(), MenuAt.y() + MenuPixels.height()));
        WithMenu.fill(Qt::white);
        {
            QPainter Painter(&WithMenu);
            Painter.drawPixmap(0, 0, Window);
            Painter.drawPixmap(MenuAt, MenuPixels);
        }
        Shown->hide();
        Save(WithTitleBar(*Form1, WithMenu), Name);
    }

    const QPixmap Parameters = Form2->grab();
    EXPECT_EQ(Parameters.size(), Form2->size());
    Save(WithTitleBar(*Form2, Parameters), "parameters-window.png");

    // The live preview: on, a red filter's look chosen, and both windows side by side.
    Form1->LivePreview1->setChecked(true);
    for (QAction* Action : Form1->PresetMenu1->actions()) {
        if (Action->objectName() == QStringLiteral("red")) Action->trigger();
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return Form2->LabeledEdit1->text() == QStringLiteral("1000"); }, 2000));
    QApplication::processEvents();
    const QImage Main = WithTitleBar(*Form1, Form1->grab());
    const QImage Params = WithTitleBar(*Form2, Form2->grab());
    QImage Both(Main.width() + 12 + Params.width(), std::max(Main.height(), Params.height()), QImage::Format_RGB32);
    Both.fill(Qt::white);
    {
        QPainter Painter(&Both);
        Painter.drawImage(0, 0, Main);
        Painter.drawImage(Main.width() + 12, 0, Params);
    }
    Save(Both, "live-preview.png");
}

TEST_F(Screenshots, BatchConversionDialog)
{
    TBatchForm Dialog(Form1, *Form2, false);
    QStringList Files;
    for (const char* Name : {"IMG_0412.jpg", "IMG_0413.jpg", "IMG_0415.jpg", "IMG_0420.jpg", "scan-003.png"}) {
        Files << QString::fromStdString(Temp.File(Name));
        WriteWholeFile(Files.back().toStdString(), {0});
    }
    Dialog.AddFiles(Files);
    Dialog.OutFolder1->setText(QString::fromStdString(Temp.File("mono")));
    Dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog));
    Save(WithTitleBar(Dialog, Dialog.grab()), "batch-dialog.png");
}
