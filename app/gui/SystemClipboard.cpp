// SystemClipboard.cpp: bitmaps between the platform layer's clipboard and QClipboard's image.
#include "app/gui/SystemClipboard.h"

#include "platform/Graphics.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <cstring>

namespace monoka {

namespace {

void PutBitmap(TClipboardFormat Format, const TClipboardData& Data)
{
    QClipboard* Clipboard = QGuiApplication::clipboard();
    if (!Clipboard) return;
    if (Format != CF_BITMAP || !Data || const_cast<TBitmap&>(*Data).GetEmpty()) {
        Clipboard->clear();
        return;
    }
    TBitmap& Bitmap = const_cast<TBitmap&>(*Data);
    // Rows are packed blue, green, red; copy() detaches the image from the bitmap's pixels.
    const QImage View(Bitmap.ConstScanLine(0), Bitmap.GetWidth(), Bitmap.GetHeight(), qsizetype(Bitmap.RowBytes()),
                      QImage::Format_BGR888);
    Clipboard->setImage(View.copy());
}

TClipboardData TakeBitmap(TClipboardFormat Format)
{
    QClipboard* Clipboard = QGuiApplication::clipboard();
    if (Format != CF_BITMAP || !Clipboard) return nullptr;
    const QImage Image = Clipboard->image();
    if (Image.isNull()) return nullptr;
    // Any pixel format the desktop offers becomes 24 bits (alpha dropped).
    const QImage Bgr = Image.convertToFormat(QImage::Format_BGR888);
    auto Bitmap = std::make_shared<TBitmap>();
    Bitmap->SetSize(Bgr.width(), Bgr.height());
    for (int Y = 0; Y < Bgr.height(); ++Y)
        std::memcpy(Bitmap->ScanLine(Y), Bgr.constScanLine(Y), Bitmap->RowBytes());
    return Bitmap;
}

}  // namespace

void ConnectSystemClipboard()
{
    TClipboard& Clipboard = TClipboard::Instance();
    Clipboard.OnSet = PutBitmap;
    Clipboard.OnGet = TakeBitmap;
}

}  // namespace monoka
