// ViewTest.cpp: the main window's view: fitted to the window or at a scale, zoomed by keys and
// the wheel, turned upright by the photo's EXIF orientation (on screen only), the status bar,
// and painting at once after an open, as no event is handled while a command runs.
#include "GuiTestSupport.h"

#include "app/gui/ErrorReport.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>

using namespace monoka;
using namespace monoka::test;

namespace {

class View : public TWindowsTest {
protected:
    std::string Picture(const std::string& Name, int Width, int Height)
    {
        return ColourfulPictureFile(Temp, Name, Width, Height);
    }
    void Open(const std::string& File)
    {
        AnswerOpen(File);
        ClickOpen();
        ASSERT_TRUE(Reports.empty()) << Reports.front();
    }
    QSize Room() const { return Form1->ClientArea()->maximumViewportSize(); }
    QString Status() const { return Form1->StatusLabel1->text(); }
    void CtrlWheel(int Delta)
    {
        QWidget* Viewport = Form1->ClientArea()->viewport();
        const QPointF At(20, 20);
        QWheelEvent Wheel(At, Viewport->mapToGlobal(At), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(Viewport, &Wheel);
    }

    TTempDir Temp;
};

// The colour painted at (X, Y) of the view.
QRgb PaintedAt(int X, int Y) { return Form1->Image1->grab(QRect(X, Y, 1, 1)).toImage().pixel(0, 0) & 0xFFFFFF; }

}  // namespace

TEST_F(View, LargePicturesOpenFittedSmallOnesAtFullSize)
{
    Open(Picture("large.bmp", 900, 700));
    EXPECT_TRUE(Form1->FitsToWindow());
    EXPECT_TRUE(Form1->FitToWindow1->isChecked());
    const QSize Shown = Form1->Image1->size();
    // The whole picture in the window, aspect kept, touching the window on one side.
    EXPECT_TRUE(Shown.width() <= Room().width() && Shown.height() <= Room().height()) << Shown.width() << "x" << Shown.height();
    EXPECT_TRUE(Shown.width() == Room().width() || Shown.height() == Room().height());
    EXPECT_NEAR(double(Shown.width()) / Shown.height(), 900.0 / 700.0, 0.01);
    EXPECT_FALSE(Form1->ClientArea()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(Form1->ClientArea()->verticalScrollBar()->isVisible());
    EXPECT_TRUE(Status().contains(QStringLiteral("large.bmp")) && Status().contains(QStringLiteral("900 × 700"))) << Status().toStdString();
    // The pixels are the picture's own: only the view is scaled.
    EXPECT_EQ(Form1->Image1->Picture().Width(), 900);

    // A larger window fits again, up to full size and never beyond.
    Form1->resize(700, 500);
    EXPECT_GT(Form1->Image1->width(), Shown.width());
    Form1->resize(1200, 1000);
    EXPECT_EQ(Form1->Image1->size(), QSize(900, 700));

    Form1->resize(500, 400);
    Open(Picture("small.bmp", 60, 40));
    EXPECT_FALSE(Form1->FitsToWindow());
    EXPECT_TRUE(Form1->ActualSize1->isChecked());
    EXPECT_EQ(Form1->Image1->size(), QSize(60, 40));
    EXPECT_TRUE(Status().contains(QStringLiteral("100%"))) << Status().toStdString();
}

TEST_F(View, KeysWheelAndMenuItemsChangeTheScale)
{
    Open(Picture("large.bmp", 900, 700));
    const int Fitted = Form1->Image1->width();
    Form1->ActualSize1->trigger();
    EXPECT_EQ(Form1->Image1->size(), QSize(900, 700));
    EXPECT_GT(Form1->ClientArea()->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(Form1->FitsToWindow());

    // Ctrl++ and Ctrl+- through the shortcuts, from the main window and from the parameters window.
    Form1->activateWindow();
    QApplication::setActiveWindow(Form1);
    QTest::keyClick(Form1, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(Form1->Image1->size(), QSize(1350, 1050));
    EXPECT_TRUE(Status().contains(QStringLiteral("150%"))) << Status().toStdString();
    QTest::keyClick(Form1, Qt::Key_Minus, Qt::ControlModifier);
    QApplication::setActiveWindow(Form2);
    QTest::keyClick(Form2->LabeledEdit1, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(Form1->Image1->size(), QSize(600, 466));
    EXPECT_EQ(Form2->LabeledEdit1->text(), QStringLiteral("289"));

    // Ctrl+wheel: a notch a step; a wheel without Ctrl scrolls as before.
    CtrlWheel(120);
    EXPECT_EQ(Form1->Image1->size(), QSize(900, 700));
    CtrlWheel(-60);
    EXPECT_EQ(Form1->Image1->size(), QSize(900, 700));
    CtrlWheel(-60);
    EXPECT_EQ(Form1->Image1->size(), QSize(600, 466));

    Form1->FitToWindow1->trigger();
    EXPECT_TRUE(Form1->FitsToWindow());
    EXPECT_EQ(Form1->Image1->width(), Fitted);
    // "Mono" keeps the view as it is.
    ClickMono();
    EXPECT_TRUE(Form1->FitsToWindow());
    EXPECT_EQ(Form1->Image1->width(), Fitted);
}

// Noise over the whole byte range, bright pixels among it, so that a sum that overflowed or a
// row or column left out of a block would show.
std::uint32_t Noise(int X, int Y)
{
    std::uint32_t H = std::uint32_t(X) * 0x9E3779B1u ^ std::uint32_t(Y) * 0x85EBCA77u;
    H ^= H >> 15;
    H *= 0x2C1B3C6Du;
    H ^= H >> 13;
    return (H & 7) == 0 ? 0xFFFFFF : H & 0xFFFFFF;
}

TEST_F(View, AReducedPictureShowsEachBlocksRoundedMean)
{
    // Scales at which each reduced pixel is drawn onto exactly one screen pixel: a quarter (16-bit
    // column sums) and 1/512 (32-bit); both pictures large enough to be reduced on two threads.
    struct TCase {
        int Width, Height, Factor;
    };
    for (const TCase C : {TCase{1200, 1000, 4}, TCase{1536, 1024, 512}}) {
        SCOPED_TRACE(C.Factor);
        TBitmap Picture;
        FillBitmap(Picture, C.Width, C.Height, Noise);
        Form1->Image1->Picture().Bitmap().Assign(&Picture);
        Form1->Image1->SetOrientation(1);
        Form1->Image1->SetScale(1.0 / C.Factor);
        ASSERT_EQ(Form1->Image1->size(), QSize(C.Width / C.Factor, C.Height / C.Factor));
        const QImage Shown = Form1->Image1->grab().toImage();
        for (int V = 0; V < C.Height / C.Factor; ++V) {
            for (int U = 0; U < C.Width / C.Factor; ++U) {
                std::uint64_t Sums[3] = {};
                for (int Y = V * C.Factor; Y < (V + 1) * C.Factor; ++Y) {
                    for (int X = U * C.Factor; X < (U + 1) * C.Factor; ++X) {
                        for (int Channel = 0; Channel < 3; ++Channel) Sums[Channel] += Noise(X, Y) >> (16 - 8 * Channel) & 0xFF;
                    }
                }
                const std::uint64_t Count = std::uint64_t(C.Factor) * C.Factor;
                const QRgb Expected = qRgb(int((Sums[0] + Count / 2) / Count), int((Sums[1] + Count / 2) / Count),
                                           int((Sums[2] + Count / 2) / Count));
                ASSERT_EQ(Shown.pixel(U, V) & 0xFFFFFF, Expected & 0xFFFFFF) << U << "," << V;
            }
        }
    }
}

TEST_F(View, EveryExifOrientationIsShownUpright)
{
    TBitmap Picture;
    FillBitmap(Picture, 6, 5, Colourful);
    Form1->Image1->Picture().Bitmap().Assign(&Picture);
    // Stored (X, Y) of the pixel shown at upright (U, V), for a stored picture of W × H.
    constexpr int W = 6, H = 5;
    struct TCase {
        int Orientation;
        QSize Upright;
        QPoint (*Stored)(int U, int V);
    };
    const TCase Cases[] = {
        {1, {W, H}, [](int U, int V) { return QPoint(U, V); }},
        {2, {W, H}, [](int U, int V) { return QPoint(W - 1 - U, V); }},
        {3, {W, H}, [](int U, int V) { return QPoint(W - 1 - U, H - 1 - V); }},
        {4, {W, H}, [](int U, int V) { return QPoint(U, H - 1 - V); }},
        {5, {H, W}, [](int U, int V) { return QPoint(V, U); }},
        {6, {H, W}, [](int U, int V) { return QPoint(V, H - 1 - U); }},
        {7, {H, W}, [](int U, int V) { return QPoint(W - 1 - V, H - 1 - U); }},
        {8, {H, W}, [](int U, int V) { return QPoint(W - 1 - V, U); }},
        {9, {W, H}, [](int U, int V) { return QPoint(U, V); }},  // not an orientation: as stored
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Orientation);
        Form1->Image1->SetOrientation(C.Orientation);
        ASSERT_EQ(Form1->Image1->size(), C.Upright);
        const QImage Shown = Form1->Image1->grab().toImage();
        for (int V = 0; V < C.Upright.height(); ++V) {
            for (int U = 0; U < C.Upright.width(); ++U) {
                const QPoint S = C.Stored(U, V);
                EXPECT_EQ(Shown.pixel(U, V) & 0xFFFFFF, Colourful(S.x(), S.y())) << U << "," << V;
            }
        }
    }
}

TEST_F(View, TurnedPhotoIsShownUprightAndSavedAsStored)
{
    // The corpus photo marked as turned a quarter: stored 640 × 480, to be shown 480 × 640.
    const std::string Photo = Temp.File("turned.jpg");
    std::filesystem::copy_file(CorpusDir() + "/exif-org/canon-ixus.jpg", Photo);
    ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -Orientation#=6 " + ShellQuote(Photo)), 0);
    Open(Photo);
    EXPECT_EQ(Form1->Image1->Orientation(), 6);
    EXPECT_EQ(Form1->Image1->UprightSize(), QSize(480, 640));
    EXPECT_TRUE(Status().contains(QStringLiteral("480 × 640"))) << Status().toStdString();
    Form1->ActualSize1->trigger();
    TBitmap& Stored = Form1->Image1->Picture().Bitmap();
    ASSERT_EQ(Stored.GetWidth(), 640);
    // The stored top-left pixel is shown at the top right.
    const std::uint8_t* Corner = Stored.ConstScanLine(0);
    EXPECT_EQ(PaintedAt(479, 0), qRgb(Corner[2], Corner[1], Corner[0]) & 0xFFFFFF);

    // Saved as stored, with the orientation carried over, so other viewers turn it as well.
    ClickMono();
    const std::string Saved = Temp.File("grey.jpg");
    AnswerSave(Saved);
    ClickSave();
    ASSERT_TRUE(Reports.empty()) << Reports.front();
    std::string Out;
    ASSERT_EQ(RunCommand("exiftool -s3 -n -Orientation -ImageWidth -ImageHeight " + ShellQuote(Saved), &Out), 0);
    EXPECT_EQ(Out, "6\n640\n480\n");

    // A bitmap opened next has no orientation of its own.
    std::string Bitmap = Temp.File("flat.bmp");
    WriteBitmapPicture(Bitmap, 6, 5, Colourful);
    Open(Bitmap);
    EXPECT_EQ(Form1->Image1->Orientation(), 1);
}

TEST_F(View, OpenPaintsTheWindowsBeforeAndAfterTheDecodeWithoutHandlingEvents)
{
    // Paint events of the main window, in order with the picture's change, as they happen
    // inside the command.
    struct TRecorder : QObject {
        std::vector<std::string> Events;
        bool eventFilter(QObject*, QEvent* Event) override
        {
            if (Event->type() == QEvent::Paint) Events.push_back("paint");
            return false;
        }
    } Recorder;
    Form1->Image1->installEventFilter(&Recorder);
    QObject::connect(Form1->Image1, &TPictureView::PictureChanged, &Recorder, [&] { Recorder.Events.push_back("picture"); });
    TBitmap Old;
    FillBitmap(Old, 30, 20, Colourful);
    Form1->Image1->Picture().Bitmap().Assign(&Old);
    QApplication::processEvents();
    Recorder.Events.clear();

    Guarded([&] { Form1->OpenFile(Temp.File("missing.bmp")); });  // nothing changes, but the window was painted
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Recorder.Events, std::vector<std::string>{"paint"});
    Recorder.Events.clear();
    WriteBitmapPicture(Temp.File("new.bmp"), 40, 30, Colourful);
    Form1->OpenFile(Temp.File("new.bmp"));
    // Painted before the picture changed (what the dialog left behind) and after it, in the
    // command itself: no event was handled in between.
    ASSERT_GE(Recorder.Events.size(), 3u);
    EXPECT_EQ(Recorder.Events.front(), "paint");
    EXPECT_EQ(Recorder.Events.back(), "paint");
    EXPECT_NE(std::find(Recorder.Events.begin(), Recorder.Events.end(), "picture"), Recorder.Events.end());
}

TEST_F(View, FileNamedAtStartOpensOnceTheMainWindowWasPainted)
{
    Forms.reset();
    struct TRecorder : QObject {
        bool Painted = false;
        bool PaintedBeforeOpen = false;
        bool eventFilter(QObject*, QEvent* Event) override
        {
            if (Event->type() == QEvent::Paint) Painted = true;
            return false;
        }
    } Recorder;
    Forms = std::make_unique<TForms>();
    AnswerOpen(std::nullopt);
    Form1->installEventFilter(&Recorder);
    QObject::connect(Form1->Image1, &TPictureView::PictureChanged, &Recorder, [&] { Recorder.PaintedBeforeOpen = Recorder.Painted; });
    const std::string File = Temp.File("start.bmp");
    WriteBitmapPicture(File, 5, 4, Colourful);
    OpenFileFromArgumentsWhenShown({QStringLiteral("monoka"), QString::fromStdString(File)});
    EXPECT_TRUE(Form1->Image1->Picture().Empty());  // not yet: the event loop runs first
    ASSERT_TRUE(QTest::qWaitFor([] { return !Form1->Image1->Picture().Empty(); }, 2000));
    EXPECT_TRUE(Recorder.PaintedBeforeOpen);
    EXPECT_EQ(Form1->ShownFileName(), File);
}
